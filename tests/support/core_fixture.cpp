/*
 * Sets up what a core test runs on: a real AppCore over a scripted broker, under a fixed clock and
 * a captured log. SetUp() installs clock and logger before it builds the core, whose factories
 * hand one shared script to the contract part and the quote view. Those two record each call, then
 * give the scripted answer or fall back to the base class. Contracts and rows are added through
 * the broker pointer and the core, so SetUp() must come first.
 */
#include "support/core_fixture.hpp"

#include <date/tz.h>

namespace qtest {

asio::awaitable<Scripted::Answers> ScriptedQuotes::addQuotes(std::vector<std::string> names) {
  script_.addQuotesCalls.push_back(names);
  if (script_.addQuotesFailure) script_.addQuotesFailure();
  if (!script_.addQuotesAnswer) co_return co_await LiveQuoteView::addQuotes(std::move(names));
  // An unresolved entry makes no row but keeps its place: {A, none, B} adds two rows and returns
  // three entries. A scripted empty list is an answer too.
  for (const auto& c : *script_.addQuotesAnswer)
    if (c) addQuoteFromContract(*c);
  co_return *script_.addQuotesAnswer;
}

asio::awaitable<Scripted::Answers> ScriptedContracts::qualify(std::vector<Contract> contracts, bool overwrite) {
  script_.qualifyCalls.emplace_back(contracts, overwrite);
  // Runs before the answer is looked at, so the hook can still set qualifyAnswer for this very
  // call.
  if (script_.onQualify) script_.onQualify();
  if (script_.qualifyAnswer) co_return *script_.qualifyAnswer;
  co_return co_await ContractBook::qualify(std::move(contracts), overwrite);
}

asio::awaitable<Value> ScriptedContracts::fetchContractExpirations(Contract tmpl, std::vector<std::string> months) {
  script_.fetchCalls.emplace_back(tmpl, months);
  if (!script_.fetch) co_return co_await ContractBook::fetchContractExpirations(std::move(tmpl), std::move(months));
  // A lambda coroutine's captures live in the function object, so script_.fetch must not be
  // replaced while this answer is pending.
  auto answer = script_.fetch(std::move(tmpl), std::move(months));
  co_return co_await std::move(answer);
}

AppCore::Options scriptedOptions(int clientId, Scripted& script) {
  AppCore::Options opts{clientId, ":memory:"};
  // The script is held by reference: what a test sets later counts from the next call, and it must
  // outlive those calls.
  opts.contracts = [&script](Broker* ib) { return std::make_unique<ScriptedContracts>(ib, script); };
  opts.quotes = [&script](Broker* ib, Contracts& contracts, Cache& cache, int id) {
    return std::make_unique<ScriptedQuotes>(ib, contracts, cache, id, script);
  };
  return opts;
}

std::chrono::system_clock::time_point eastern(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  auto local = date::local_days{date::year(y) / date::month(m) / date::day(d)} + std::chrono::hours(hh) +
               std::chrono::minutes(mm) + std::chrono::seconds(ss);
  // Daylight saving applies: 10:00 on 10 April 2026 becomes 14:00 UTC. A local time skipped or
  // repeated by a clock change throws.
  return date::zoned_time<std::chrono::seconds>("America/New_York", local).get_sys_time();
}

void CoreTest::SetUp() {
  clock = std::make_shared<velkit::FixedClock>(eastern(2026, 4, 10, 10, 0));
  velkit::setClock(clock);
  sink = std::make_shared<CaptureSink>();
  auto logger = std::make_shared<spdlog::logger>("test", sink);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  auto b = std::make_unique<ScriptedBroker>();
  // The core takes ownership, so this pointer is valid only while that core lives.
  broker = b.get();
  core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), scriptedOptions(7, script));
}

void CoreTest::TearDown() {
  velkit::setClock(nullptr);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("null"));
}

Contract CoreTest::stock(const std::string& sym, long long conId) {
  Contract c = Stock(sym);
  c.conId = conId;
  c.localSymbol = sym;
  broker->known.push_back(c);
  return c;
}

Contract CoreTest::option(const std::string& sym, const std::string& date, double strike, const std::string& right,
                         long long conId, const std::string& tradingClass) {
  Contract c = Option(sym, date, strike, right, "SMART", tradingClass.empty() ? sym : tradingClass);
  c.conId = conId;
  c.multiplier = "100";
  std::string root = tradingClass.empty() ? sym : tradingClass;
  // Pads the root to six characters: SPXW gets two spaces. The size check keeps the unsigned
  // subtraction from wrapping on longer roots.
  std::string padded = root + std::string(root.size() < 6 ? 6 - root.size() : 0, ' ');
  c.localSymbol = padded + occName("", date, right, strike);
  broker->known.push_back(c);
  // Listed in details as well, so that reqContractDetailsAsync finds it; stock() fills only known.
  ContractDetails d;
  d.contract = c;
  broker->details.push_back(d);
  return c;
}

Contract CoreTest::spread(const std::vector<Contract>& legs) {
  std::vector<ComboLeg> combo;
  for (std::size_t i = 0; i < legs.size(); ++i) combo.push_back(ComboLeg{legs[i].conId, 1, i ? "SELL" : "BUY", "SMART"});
  return Bag(legs.empty() ? "" : legs[0].symbol, combo);
}

std::shared_ptr<Trade> openTrade(const Contract& c, long long orderId, const std::string& action, double qty,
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

std::shared_ptr<QuoteRecord> CoreTest::addRow(const Contract& c, std::optional<double> bid, std::optional<double> ask) {
  auto& rec = core->quotes().quoteState[core->quotes().addQuoteFromContract(c)];
  rec->ticker->bid = bid;
  rec->ticker->ask = ask;
  return rec;
}

std::vector<std::string> CoreTest::rowKeys() const {
  std::vector<std::string> keys;
  for (const auto& [k, rec] : core->quotes().quoteState) keys.push_back(k);
  return keys;
}

std::optional<Value> CoreTest::snapshot() const { return core->cache().get(core->quotes().clientSnapshotKey()); }

}  // namespace qtest
