#include "fixture.hpp"

#include <date/tz.h>

#include "quorvane/core/instruments.hpp"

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
    if (rec->effect) rec->effect(text);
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
  c.create = [rec] {
    auto op = std::make_unique<RecordingOp>();
    op->rec = rec;
    return op;
  };
  return c;
}

std::chrono::system_clock::time_point eastern(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  auto local = date::local_days{date::year(y) / date::month(m) / date::day(d)} + std::chrono::hours(hh) +
               std::chrono::minutes(mm) + std::chrono::seconds(ss);
  return date::zoned_time<std::chrono::seconds>("America/New_York", local).get_sys_time();
}

void CmdTest::SetUp() {
  clock = std::make_shared<velkit::FixedClock>(eastern(2026, 4, 10, 10, 0));
  velkit::setClock(clock);
  sink = std::make_shared<CaptureSink>();
  auto logger = std::make_shared<spdlog::logger>("test", sink);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  auto b = std::make_unique<ScriptedBroker>();
  broker = b.get();
  core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{7, ":memory:"});
  dispatch = std::make_unique<cmds::Dispatch>(cmds::CMDTABLE());
  cmds::attach(*core, *dispatch);
}

void CmdTest::TearDown() {
  velkit::setClock(nullptr);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("null"));
}

void CmdTest::useStandIns(const std::vector<std::string>& names) {
  std::set<std::string> replaced(names.begin(), names.end());
  registry.clear();
  for (const auto& cls : _COMMAND_REGISTRY()) {
    velkit::CommandClass copy = cls;
    std::vector<std::string> keep;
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
  dispatch = std::make_unique<cmds::Dispatch>(cmds::build_cmdtable(registry));
  cmds::attach(*core, *dispatch);
}

Value CmdTest::run(const std::string& line) { return await(core->buildAndRun(line)); }

Contract CmdTest::stock(const std::string& sym, long long conId) {
  Contract c = Stock(sym);
  c.conId = conId;
  c.localSymbol = sym;
  broker->known.push_back(c);
  return c;
}

Contract CmdTest::option(const std::string& sym, const std::string& date, double strike, const std::string& right,
                         long long conId, const std::string& tradingClass) {
  Contract c = Option(sym, date, strike, right, "SMART", tradingClass.empty() ? sym : tradingClass);
  c.conId = conId;
  c.multiplier = "100";
  std::string root = tradingClass.empty() ? sym : tradingClass;
  std::string padded = root + std::string(root.size() < 6 ? 6 - root.size() : 0, ' ');
  c.localSymbol = padded + occName("", date, right, strike);
  broker->known.push_back(c);
  ContractDetails d;
  d.contract = c;
  broker->details.push_back(d);
  return c;
}

}  // namespace qtest
