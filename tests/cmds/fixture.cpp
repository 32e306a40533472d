#include "fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <set>

#include "velkit/errors.hpp"


namespace qtest {

namespace {
struct RecordingOp : IOp {
  static constexpr const char* doc = "Recording stand-in.";
  std::shared_ptr<Recorder> rec;
  std::vector<std::string> words;
  std::string raw;
  std::vector<DArg> argmap() override { return {velkit::arg("*words", words)}; }
  asio::awaitable<Value> run() override {
    std::string text = velkit::joinWords(words);
    rec->calls.push_back(text);
    // The call is recorded before the effect runs, so a throwing effect leaves its text in calls
    // but not in finished.
    if (rec->effect) rec->effect(text);
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < rec->yields; ++i) co_await asio::post(ex, asio::use_awaitable);
    rec->finished.push_back(text);
    co_return rec->answer;
  }
};
}  // namespace

velkit::CommandClass recordingCommand(const std::string& name, std::shared_ptr<Recorder> rec) {
  velkit::CommandClass c;
  c.className = "StandIn_" + name;
  c.names = {name};
  c.category = "Test";
  c.doc = RecordingOp::doc;
  // The shared recorder is captured here, so each operation this class creates reports to the same
  // one.
  c.create = [rec] {
    auto op = std::make_unique<RecordingOp>();
    op->rec = rec;
    return op;
  };
  return c;
}

void CmdTest::SetUp() {
  CoreTest::SetUp();
  dispatch = std::make_unique<cmds::Dispatch>(cmds::loadCommandPackage());
  cmds::attach(*core, *dispatch);
}

void CmdTest::useStandIns(const std::vector<std::string>& names) {
  std::set<std::string> replaced(names.begin(), names.end());
  registry.clear();
  for (const auto& cls : commandRegistry()) {
    velkit::CommandClass copy = cls;
    std::vector<std::string> keep;
    // Only the replaced words are removed: a command with several names stays reachable under the
    // others, and is left out when none remain.
    for (const auto& n : cls.names)
      if (!replaced.count(n)) keep.push_back(n);
    if (keep.empty()) continue;
    copy.names = keep;
    registry.push_back(copy);
  }
  for (const auto& n : names) {
    auto rec = std::make_shared<Recorder>();
    recorders[n] = rec;
    registry.push_back(recordingCommand(n, rec));
  }
  // The table points into the registry, so it is built only after the last push_back, which could
  // move the classes.
  dispatch = std::make_unique<cmds::Dispatch>(cmds::build_cmdtable(registry));
  cmds::attach(*core, *dispatch);
}

Value CmdTest::run(const std::string& line) { return await(core->buildAndRun(line)); }

void CmdTest::runTasksToEnd() {
  EXPECT_TRUE(runUntil([this] { return core->tasks().tasks().empty(); })) << "tasks still running";
}

CmdTest::Refusal CmdTest::refusal(const std::string& line) {
  try {
    runNet(line);
    ADD_FAILURE() << "not refused: " << line;
  } catch (const velkit::ArgumentError& e) {
    return {e.what(), !e.usage.empty()};
  }
  return {};
}

void CmdTest::expectRefused(const std::string& line, const std::string& message) {
  SCOPED_TRACE(line);
  auto r = refusal(line);
  EXPECT_EQ(r.message, message);
  EXPECT_TRUE(r.withUsage);
}

Value CmdTest::runNet(const std::string& line) {
  // The guard keeps the loop from running out of work while the command waits on another thread;
  // the completion handler releases it.
  auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(ioc.get_executor());
  std::promise<Value> done;
  auto fut = done.get_future();
  asio::co_spawn(ioc, core->buildAndRun(line), [&done, guard](std::exception_ptr e, Value v) {
    guard->reset();
    if (e) done.set_exception(e);
    else done.set_value(std::move(v));
  });
  if (!runUntil([&fut] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
    throw std::runtime_error("command did not finish: " + line);
  return fut.get();
}

}  // namespace qtest
