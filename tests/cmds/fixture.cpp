#include "fixture.hpp"

#include <date/tz.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < rec->yields; ++i) co_await asio::post(ex, asio::use_awaitable);
    rec->finished.push_back(text);
    co_return rec->answer;
  }
};
}  // namespace

asio::awaitable<Scripted::Answers> ScriptedQuotes::addQuotes(std::vector<std::string> names) {
  script_.addQuotesCalls.push_back(names);
  if (script_.addQuotesFailure) script_.addQuotesFailure();
  if (!script_.addQuotesAnswer) co_return co_await LiveQuoteView::addQuotes(std::move(names));
  for (const auto& c : *script_.addQuotesAnswer)
    if (c) addQuoteFromContract(*c);
  co_return *script_.addQuotesAnswer;
}

asio::awaitable<Scripted::Answers> ScriptedContracts::qualify(std::vector<Contract> contracts, bool overwrite) {
  script_.qualifyCalls.emplace_back(contracts, overwrite);
  if (script_.onQualify) script_.onQualify();
  co_return co_await ContractBook::qualify(std::move(contracts), overwrite);
}

asio::awaitable<Value> ScriptedContracts::fetchContractExpirations(Contract tmpl, std::vector<std::string> months) {
  script_.fetchCalls.emplace_back(tmpl, months);
  if (!script_.fetch) co_return co_await ContractBook::fetchContractExpirations(std::move(tmpl), std::move(months));
  auto answer = script_.fetch(std::move(tmpl), std::move(months));
  co_return co_await std::move(answer);
}

AppCore::Options scriptedOptions(int clientId, Scripted& script) {
  AppCore::Options opts{clientId, ":memory:"};
  opts.contracts = [&script](Broker* ib) { return std::make_unique<ScriptedContracts>(ib, script); };
  opts.quotes = [&script](Broker* ib, Contracts& contracts, Cache& cache, int id) {
    return std::make_unique<ScriptedQuotes>(ib, contracts, cache, id, script);
  };
  return opts;
}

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
  core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), scriptedOptions(7, script));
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
  for (const auto& cls : commandRegistry()) {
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

Contract CmdTest::spread(const std::vector<Contract>& legs) {
  std::vector<ComboLeg> combo;
  for (std::size_t i = 0; i < legs.size(); ++i) combo.push_back(ComboLeg{legs[i].conId, 1, i ? "SELL" : "BUY", "SMART"});
  return Bag(legs.empty() ? "" : legs[0].symbol, combo);
}

std::shared_ptr<Trade> CmdTest::openTrade(const Contract& c, long long orderId, const std::string& action, double qty,
                                          const std::string& type, std::optional<double> lmt, int clientId) {
  auto t = std::make_shared<Trade>();
  t->contract = c;
  t->order.orderId = orderId;
  t->order.clientId = clientId;
  t->order.action = action;
  t->order.totalQuantity = qty;
  t->order.orderType = type;
  t->order.lmtPrice = lmt;
  t->orderStatus.orderId = orderId;
  t->orderStatus.clientId = clientId;
  t->orderStatus.status = "Submitted";
  return t;
}

std::shared_ptr<QuoteRecord> CmdTest::addRow(const Contract& c, std::optional<double> bid, std::optional<double> ask) {
  auto& rec = core->quotes().quoteState[core->quotes().addQuoteFromContract(c)];
  rec->ticker->bid = bid;
  rec->ticker->ask = ask;
  return rec;
}

std::vector<std::string> CmdTest::rowKeys() const {
  std::vector<std::string> keys;
  for (const auto& [k, rec] : core->quotes().quoteState) keys.push_back(k);
  return keys;
}

std::optional<Value> CmdTest::snapshot() const { return core->cache().get(core->quotes().clientSnapshotKey()); }

}  // namespace qtest
