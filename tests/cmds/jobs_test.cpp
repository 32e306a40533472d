// Background task commands: jobshow and jobstop over the core's task list.
#include <future>

#include "fixture.hpp"
#include "quorvane/cmds/tasks/jobstop.hpp"
#include "support/local_http.hpp"
#include "velkit/bgtask/bgtask.hpp"

namespace qtest {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// Exercises listing and stopping of background tasks by running command lines on the same event
// loop the tasks wait on. Tasks sleep for a day, so the loop never runs dry and is advanced in
// short turns instead of being run to its end. A test creates tasks, turns the loop so they start,
// runs a command through line, and turns again so that cancelled tasks can finish and leave the
// list.
class JobsTest : public CmdTest {
 protected:
  // Poll runs only the handlers that are ready and does not block. The restart is needed because
  // an io_context that ran out of work stays stopped until then.
  void turn() {
    ioc.restart();
    ioc.poll();
  }
  // A task that waits a day of the clock.
  void waitingTask(const std::string& name) {
    core->tasks().task_create(name, []() -> asio::awaitable<void> {
      co_await velkit::sleepUntil(velkit::clock().now() + 24h);
    });
  }
  // Runs a line while tasks keep waiting on the loop.
  Value line(const std::string& text) {
    // The command runs as a coroutine on the loop and must finish within the 100 turns.
    auto done = asio::co_spawn(ioc, core->buildAndRun(text), asio::use_future);
    for (int i = 0; i < 100 && done.wait_for(0s) != std::future_status::ready; ++i) turn();
    return done.get();
  }
  Texts listed() const {
    Texts out;
    for (const auto& t : core->tasks().tasks()) out.push_back(t->name);
    return out;
  }
};

TEST_F(JobsTest, JobshowListsEveryRunningTaskByNameAndId) {
  EXPECT_EQ(line("jobshow").dump(), R"({"tasks":[]})");
  waitingTask("[AAPL] Scale-In Automation");
  waitingTask("hello");
  turn();
  EXPECT_EQ(line("jobshow").dump(), R"({"tasks":[{"name":"[AAPL] Scale-In Automation","id":1},{"name":"hello","id":2}]})");
  EXPECT_TRUE(sink->lines.empty());
}

TEST_F(JobsTest, JobstopStopsTheIdsItFindsAndListsTheRestAsFailed) {
  // Ids are read as numbers but echoed as typed, so 002 stops task 2 and is answered as 002. A
  // repeated id is reported as cancelled each time.
  struct Case {
    const char* args;
    const char* answer;
    Texts left;
  } cases[] = {
      {"", R"({"cancelled":[],"failed":[]})", {"one", "two"}},
      {"1 bogus", R"({"cancelled":["1"],"failed":["bogus"]})", {"two"}},
      {"002 7", R"({"cancelled":["002"],"failed":["7"]})", {"one"}},
      {"2 2 1", R"({"cancelled":["2","2","1"],"failed":[]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // A fresh core restarts the ids at 1 for each case, and the dispatch has to be attached to it
    // again.
    core = std::make_unique<AppCore>(ioc.get_executor(), nullptr, AppCore::Options{});
    cmds::attach(*core, *dispatch);
    waitingTask("one");
    waitingTask("two");
    turn();
    sink->lines.clear();
    EXPECT_EQ(line(std::string("jobstop ") + c.args).dump(), c.answer);
    Texts logs;
    // The log line is written before the outcome is known, so unknown and repeated ids get one
    // too.
    for (const auto& w : velkit::splitWords(c.args)) logs.push_back("info|[" + w + "] Stopping task...");
    EXPECT_EQ(sink->lines, logs);
    turn();
    EXPECT_EQ(listed(), c.left);
  }
}

// jobstop whose stopping of task 1 fails.
struct FailingStop : IOpJobstop {
  bool stopTask(const std::string& id) override {
    if (id == "1") throw std::runtime_error("will not stop");
    return IOpJobstop::stopTask(id);
  }
};

TEST_F(JobsTest, AFailureStoppingOneIdListsItAsFailedAndTheOthersAreStillStopped) {
  useStandIns({"jobstop"});
  // Swaps the factory of the last registry entry, the jobstop just put there. The dispatch is
  // rebuilt afterwards because its table is made from the registry.
  registry.back().create = [] { return std::make_unique<FailingStop>(); };
  dispatch = std::make_unique<cmds::Dispatch>(cmds::build_cmdtable(registry));
  cmds::attach(*core, *dispatch);
  waitingTask("first");
  waitingTask("second");
  waitingTask("third");
  turn();
  EXPECT_EQ(line("jobstop 1 2 3").dump(), R"({"cancelled":["2","3"],"failed":["1"]})");
  EXPECT_TRUE(sink->contains("error|[1] Stopping task failed: will not stop"));
  turn();
  // The task whose stop threw keeps running and stays listed.
  EXPECT_EQ(listed(), Texts{"first"});
}

// The acceptance road: a phrase spoken through a local speech service is a listed task that
// jobstop stops by its id.
TEST_F(JobsTest, ATaskStartedBySayIsListedAndStoppedById) {
  testsupport::LocalHttpServer server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holding the reply back keeps the speech task running while it is listed and stopped.
  server.Get("/say", [released](const testsupport::Request&, testsupport::Response& res) {
    released.wait();
    res.setContent("ok", "text/plain");
  });
  server.start();
  core->speak.url = server.url();
  EXPECT_EQ(line("say hello there"), Value());
  EXPECT_EQ(line("jobshow").dump(), R"({"tasks":[{"name":"hello there","id":1}]})");
  EXPECT_EQ(line("jobstop 1 bogus").dump(), R"({"cancelled":["1"],"failed":["bogus"]})");
  // The handler must be let go before the wait, or its request would stay open.
  release.set_value();
  EXPECT_TRUE(runUntil([this] { return listed().empty(); }));
}

}  // namespace
}  // namespace qtest
