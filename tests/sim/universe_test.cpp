// Instrument universe of the simulated broker: chains, strike grids, qualification.
#include <algorithm>
#include <cmath>
#include <set>

#include "fixture.hpp"
#include "velkit/errors.hpp"

using namespace simtest;

namespace {

std::vector<double> strikes(const std::vector<ContractDetails>& ds) {
  std::set<double> out;
  for (const auto& d : ds) out.insert(d.contract.strike);
  return {out.begin(), out.end()};
}

}  // namespace

// Around Good Friday (2026-04-03) daily chains skip the holiday and weekly ones move to Thursday.
TEST_F(SimTest, ExpirationsFollowTheTradingCalendar) {
  clock->set(eastern(2026_y / 3 / 30, 11));
  connected();
  auto spy = dates(details(Option("SPY", "202604", 600, "C")));
  for (const char* d : {"20260401", "20260402", "20260406", "20260417", "20260430"}) EXPECT_TRUE(spy.count(d)) << d;
  EXPECT_FALSE(spy.count("20260403"));
  EXPECT_FALSE(spy.count("20260404"));

  auto aapl = dates(details(Option("AAPL", "202604", 230, "C")));
  EXPECT_EQ(aapl, (std::set<std::string>{"20260402", "20260410", "20260417", "20260424"}));

  // Monthly expirations reach a year out; daily ones about six weeks.
  auto spyAll = dates(details(Option("SPY", "", 600, "C")));
  EXPECT_TRUE(spyAll.count("20260330"));
  EXPECT_FALSE(spyAll.count("20260327"));
  EXPECT_TRUE(spyAll.count("20270319"));
  EXPECT_FALSE(spyAll.count("20260521"));
  EXPECT_TRUE(spyAll.count("20260508"));
}

TEST_F(SimTest, IndexAndFuturesOptionClasses) {
  connected();
  // SPX: PM-settled SPXW every trading day, and the AM-settled SPX monthly on the third Friday.
  auto spx = details(Option("SPX", "20260417", 6000, "C"));
  std::set<std::string> classes;
  for (const auto& d : spx) classes.insert(d.contract.tradingClass);
  EXPECT_EQ(classes, (std::set<std::string>{"SPX", "SPXW"}));
  EXPECT_EQ(details(Option("SPX", "20260413", 6000, "C", "SMART", "SPXW")).size(), 1u);
  EXPECT_EQ(spx.front().contract.exchange, "CBOE");

  // VIX: the monthly class on the Wednesday 30 days before the next month's third Friday, and
  // the weekly class VIXW every Wednesday, that one included.
  std::set<std::pair<std::string, std::string>> vix;
  for (const auto& d : details(Option("VIX", "202604", 17, "C")))
    vix.emplace(d.contract.lastTradeDateOrContractMonth, d.contract.tradingClass);
  EXPECT_EQ(vix, (std::set<std::pair<std::string, std::string>>{
                     {"20260415", "VIX"}, {"20260415", "VIXW"}, {"20260422", "VIXW"}, {"20260429", "VIXW"}}));
  EXPECT_EQ(q(Option("VIX", "20260422", 17, "P", "SMART", "VIXW")).localSymbol, "VIXW  260422P00017000");

  // ES options: the monthly class on the third Friday, weekly classes by week of the month.
  auto es = details(FuturesOption("ES", "202604", 6000, "C"));
  std::map<std::string, std::string> classByDate;
  for (const auto& d : es) classByDate[d.contract.lastTradeDateOrContractMonth] = d.contract.tradingClass;
  EXPECT_EQ(classByDate["20260417"], "ES");
  EXPECT_EQ(classByDate["20260410"], "EW2");
  EXPECT_EQ(classByDate["20260424"], "EW4");
  const auto& fop = es.front().contract;
  EXPECT_EQ(fop.kind, ContractKind::FuturesOption);
  EXPECT_EQ(fop.secType, "FOP");
  EXPECT_EQ(fop.multiplier, "50");
  EXPECT_EQ(fop.exchange, "CME");
  EXPECT_EQ(fop.localSymbol, "EW2J6 C6000");
  // The option exercises into the June future.
  auto june = q(Future("ES", "202606"));
  EXPECT_EQ(es.front().underConId, june.conId);
}

// Past the daily and weekly windows only monthly dates are listed, and on each of them an index
// lists its weekly class beside its monthly one, a year out.
TEST_F(SimTest, IndexMonthlyDatesListTheWeeklyClassToo) {
  clock->set(eastern(2026_y / 7 / 16, 10, 30));
  connected();
  struct Case {
    const char* symbol;
    const char* date;
    std::set<std::string> classes;
  } cases[] = {
      {"SPX", "20260918", {"SPX", "SPXW"}},   {"SPX", "20270319", {"SPX", "SPXW"}},
      {"NDX", "20260918", {"NDX", "NDXP"}},   {"RUT", "20270319", {"RUT", "RUTW"}},
      {"VIX", "20260916", {"VIX", "VIXW"}},   {"VIX", "20270317", {"VIX", "VIXW"}},
      {"SPY", "20260918", {"SPY"}},  // a stock's weekly and monthly series are one class
  };
  for (const auto& c : cases) {
    std::set<std::string> classes;
    for (const auto& d : details(Option(c.symbol, c.date, 0, "C"))) classes.insert(d.contract.tradingClass);
    EXPECT_EQ(classes, c.classes) << c.symbol << " " << c.date;
  }
  // Both classes of a date qualify by name, each its own contract.
  auto weekly = q(Option("SPX", "20260918", 6550, "C", "SMART", "SPXW"));
  auto monthly = q(Option("SPX", "20260918", 6550, "C", "SMART", "SPX"));
  EXPECT_EQ(weekly.localSymbol, "SPXW  260918C06550000");
  EXPECT_EQ(monthly.localSymbol, "SPX   260918C06550000");
  EXPECT_NE(weekly.conId, monthly.conId);
}

TEST_F(SimTest, StrikeGrids) {
  connected();
  struct Case {
    Contract tmpl;
    double lo, hi;  // roughly ±20% of the close of the day before
    std::vector<double> sample, absent;
  } cases[] = {
      {Option("SPY", "20260417", 0, "C"), 480, 720, {599, 600, 601}, {600.5}},
      {Option("SPX", "20260417", 0, "C", "SMART", "SPXW"), 4800, 7200, {5995, 6000, 6005}, {6001}},
      // AAPL: 2.5 points within 10% of its close of the day before (229.02), 5 points beyond.
      {Option("AAPL", "20260417", 0, "C"), 185, 270, {230, 232.5, 250, 260}, {257.5, 202.5}},
      // NQ: around its close of the day before (about 20,740), not its reference price.
      {FuturesOption("NQ", "20260417", 0, "C"), 16600, 24875, {21000, 21010, 19000, 23025}, {21005, 19010, 23010}},
      {FuturesOption("CL", "20260417", 0, "C"), 52, 78, {64.5, 65, 65.5}, {65.25}},
  };
  for (const auto& c : cases) {
    auto ks = strikes(details(c.tmpl));
    ASSERT_FALSE(ks.empty()) << c.tmpl.symbol;
    EXPECT_NEAR(ks.front(), c.lo, c.lo * 0.01) << c.tmpl.symbol;
    EXPECT_NEAR(ks.back(), c.hi, c.hi * 0.01) << c.tmpl.symbol;
    for (double k : c.sample) EXPECT_TRUE(std::binary_search(ks.begin(), ks.end(), k)) << c.tmpl.symbol << " " << k;
    for (double k : c.absent) EXPECT_FALSE(std::binary_search(ks.begin(), ks.end(), k)) << c.tmpl.symbol << " " << k;
  }
}

TEST_F(SimTest, OptionNamesAndMultipliers) {
  connected();
  auto spy = q(Option("SPY", "20260417", 600, "C"));
  EXPECT_EQ(spy.localSymbol, "SPY   260417C00600000");
  EXPECT_EQ(spy.localSymbol.size(), 21u);
  EXPECT_EQ(spy.multiplier, "100");
  EXPECT_EQ(spy.tradingClass, "SPY");
  EXPECT_EQ(spy.exchange, "SMART");
  EXPECT_EQ(q(Option("SPX", "20260413", 5995, "P", "SMART", "SPXW")).localSymbol, "SPXW  260413P05995000");
  EXPECT_EQ(q(Option("AAPL", "20260417", 232.5, "P")).localSymbol, "AAPL  260417P00232500");
  EXPECT_EQ(q(FuturesOption("CL", "20260417", 65.5, "P")).localSymbol, "LOJ6 P65.5");
  EXPECT_EQ(q(FuturesOption("GC", "20260417", 3400, "C")).multiplier, "100");
}

TEST_F(SimTest, Qualification) {
  connected();
  auto spyOpt = q(Option("SPY", "20260417", 600, "C"));
  auto aapl = q(Stock("AAPL"));
  // An id in an option's form whose day is one past a listed weekly expiry: no listed option.
  auto weekly = q(Option("SPY", "20260424", 600, "C")), nextWeekly = q(Option("SPY", "20260501", 600, "C"));
  const long long oneDay = (nextWeekly.conId - weekly.conId) / 7;
  struct Case {
    const char* name;
    Contract tmpl;
    std::optional<std::string> localSymbol;  // nullopt: does not qualify
    ContractKind kind = ContractKind::Plain;
  } cases[] = {
      {"stock", Stock("AAPL"), "AAPL", ContractKind::Stock},
      {"lower-case stock", Stock("aapl"), std::nullopt},
      {"unknown stock", Stock("NOPE"), std::nullopt},
      {"index", Index("SPX"), "SPX", ContractKind::Index},
      {"conId only: stock", makeContract(aapl.conId), "AAPL", ContractKind::Stock},
      {"conId only: option", makeContract(spyOpt.conId), "SPY   260417C00600000", ContractKind::Option},
      {"unknown conId", makeContract(12345), std::nullopt},
      {"option id off the listed expiries", makeContract(weekly.conId + oneDay), std::nullopt},
      {"front-month future", Future("ES"), "ESM6", ContractKind::Future},
      {"future by month", Future("ES", "202609"), "ESU6", ContractKind::Future},
      {"expired future month", Future("ES", "202603"), std::nullopt},
      {"monthly crude", Future("CL"), "CLK6", ContractKind::Future},
      {"gold front", Future("GC"), "GCJ6", ContractKind::Future},
      {"continuous future", ContFuture("NQ"), "NQM6", ContractKind::ContFuture},
      {"option by OCC name", [] { Contract c; c.secType = "OPT"; c.localSymbol = "SPY260417C00600000"; return c; }(),
       "SPY   260417C00600000", ContractKind::Option},
      {"ambiguous SPX date", Option("SPX", "20260417", 6000, "C"), std::nullopt},
      {"SPX monthly class", Option("SPX", "20260417", 6000, "C", "SMART", "SPX"), "SPX   260417C06000000",
       ContractKind::Option},
      {"strike off the grid", Option("SPY", "20260417", 600.5, "C"), std::nullopt},
      {"no such expiry", Option("SPY", "20260418", 600, "C"), std::nullopt},
      {"right missing", Option("SPY", "20260417", 600, ""), std::nullopt},
      {"warrant", Warrant("AAPL"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = qualify(c.tmpl);
    ASSERT_EQ(r.has_value(), c.localSymbol.has_value()) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->localSymbol, *c.localSymbol) << c.name;
    EXPECT_EQ(r->kind, c.kind) << c.name;
    EXPECT_GT(r->conId, 0) << c.name;
    EXPECT_EQ(r->currency, "USD") << c.name;
  }
  EXPECT_EQ(aapl.primaryExchange, "NASDAQ");
  EXPECT_EQ(q(Future("CL")).exchange, "NYMEX");
  EXPECT_EQ(q(Future("GC")).exchange, "COMEX");
  EXPECT_EQ(q(Future("ES")).lastTradeDateOrContractMonth, "20260618");
  EXPECT_EQ(q(Future("CL")).lastTradeDateOrContractMonth, "20260421");

  // A spread qualifies when its legs are known.
  auto put = q(Option("SPY", "20260417", 590, "P"));
  auto bag = qualify(Bag("", {{spyOpt.conId, 1, "BUY", ""}, {put.conId, 1, "SELL", ""}}));
  ASSERT_TRUE(bag);
  EXPECT_EQ(bag->symbol, "SPY");
  EXPECT_EQ(bag->secType, "BAG");
  EXPECT_EQ(bag->comboLegs[1].exchange, "SMART");
  EXPECT_FALSE(qualify(Bag("SPY", {{spyOpt.conId, 1, "BUY", "SMART"}, {999, 1, "SELL", "SMART"}})));

  // The async road answers the same, aligned with the inputs.
  auto many = runSync(io, broker->qualifyContractsAsync({Stock("AAPL"), Stock("NOPE"), Future("ES")}));
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[0], aapl);
  EXPECT_FALSE(many[1]);
  EXPECT_EQ(many[2]->localSymbol, "ESM6");
}

// Contract ids depend on the contract alone: not on the seed, not on the day the chain was listed.
TEST_F(SimTest, ContractIdsAreStable) {
  auto ids = [&](std::uint64_t seed) {
    connected(seed);
    return std::vector<long long>{q(Stock("SPY")).conId, q(Future("ES", "202606")).conId,
                                  q(Option("SPY", "20260515", 600, "P")).conId,
                                  q(FuturesOption("ES", "20260515", 6000, "P")).conId};
  };
  auto a = ids(1);
  EXPECT_EQ(ids(2), a);
  clock->set(eastern(2026_y / 4 / 14, 10));
  EXPECT_EQ(ids(1), a);
  std::set<long long> distinct(a.begin(), a.end());
  EXPECT_EQ(distinct.size(), a.size());
  // Small enough to pass through a double unchanged.
  for (long long id : a) EXPECT_LT(id, 1LL << 53);
}

// A template whose secType says OPT selects options even when built as a stock (how chains are fetched).
TEST_F(SimTest, DetailsByTemplate) {
  connected();
  Contract tmpl = Stock("SPY");
  tmpl.secType = "OPT";
  tmpl.lastTradeDateOrContractMonth = "20260417";
  auto ds = details(tmpl);
  ASSERT_FALSE(ds.empty());
  for (const auto& d : ds) {
    EXPECT_EQ(d.contract.kind, ContractKind::Option);
    EXPECT_EQ(d.contract.lastTradeDateOrContractMonth, "20260417");
  }
  EXPECT_EQ(ds.size(), 2 * strikes(ds).size());
  EXPECT_EQ(ds.front().underSymbol, "SPY");
  EXPECT_EQ(ds.front().underConId, q(Stock("SPY")).conId);
  EXPECT_EQ(ds.front().longName, "SPDR S&P 500 ETF TRUST");

  auto futs = details(Future("ES"));
  ASSERT_EQ(futs.size(), 5u);  // five quarterly months listed
  EXPECT_EQ(futs.front().contract.localSymbol, "ESM6");
  EXPECT_EQ(futs.back().contract.localSymbol, "ESM7");
  EXPECT_EQ(details(Future("GC")).size(), 6u);
  EXPECT_EQ(details(Future("CL")).size(), 12u);
  EXPECT_EQ(details(Index("VIX")).front().contract.exchange, "CBOE");
  EXPECT_TRUE(details(Option("", "", 0, "")).empty());

  auto stock = details(Stock("AAPL")).front();
  // One rule id per valid exchange.
  EXPECT_EQ(stock.validExchanges, "SMART,AMEX,NYSE,CBOE,ARCA,ISLAND,BATS,IEX,MEMX");
  EXPECT_EQ(stock.marketRuleIds, "26,26,26,26,26,26,26,26,26");
  EXPECT_EQ(futs.front().validExchanges, "CME,QBALGO");
  EXPECT_EQ(futs.front().marketRuleIds, "67,67");
  EXPECT_EQ(stock.tradingHours.substr(0, 27), "20260410:0930-20260410:1600");
  EXPECT_NE(stock.tradingHours.find("20260411:CLOSED"), std::string::npos);
  auto sessions = stock.tradingSessions();
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(sessions.front().start, "2026-04-10T09:30:00");
  EXPECT_EQ(sessions.front().end, "2026-04-10T16:00:00");
  ContractDetails broken;
  broken.tradingHours = "20260410:0400";
  EXPECT_THROW(broken.tradingSessions(), velkit::ValueError);
}

// Far from the reference date each expiration's strikes centre on the underlying's price of the
// day, at the instrument's spacing: a vertical of two strikes ten points apart is two strikes.
TEST_F(SimTest, StrikesFollowThePrice) {
  clock->set(eastern(2026_y / 7 / 15, 11));
  connected(42, {.seedOrders = false});
  struct Case {
    Contract underlying, chain;
    double step;  // spacing near the money
  } cases[] = {
      {Stock("AAPL"), Option("AAPL", "20260724", 0, "C"), 2.5},
      {Stock("SPY"), Option("SPY", "20260724", 0, "C"), 1},
      {Index("NDX", "NASDAQ"), Option("NDX", "20260724", 0, "C", "SMART", "NDXP"), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.underlying.symbol);
    const double price = *broker->referencePrice(q(c.underlying));
    auto ks = strikes(details(c.chain));
    ASSERT_FALSE(ks.empty());
    EXPECT_LT(ks.front(), price * 0.85);
    EXPECT_GT(ks.back(), price * 1.15);
    auto above = std::lower_bound(ks.begin(), ks.end(), price);
    ASSERT_NE(above, ks.end());
    ASSERT_NE(above, ks.begin());
    EXPECT_NEAR(*above - *std::prev(above), c.step, 1e-9);
    auto nearest = [&](double x) {
      return *std::min_element(ks.begin(), ks.end(),
                               [x](double a, double b) { return std::fabs(a - x) < std::fabs(b - x); });
    };
    const double out = price + 10 * c.step;
    EXPECT_LE(std::fabs(nearest(price) - price), c.step / 2 + 1e-9);
    EXPECT_LE(std::fabs(nearest(out) - out), c.step + 1e-9);  // the outer step may be wider
  }
}

// An expiration is over after its last close (13:00 on an early close): the chain leaves it out
// and an undated future names the next contract month.
TEST_F(SimTest, ExpirationsEndAtTheirClose) {
  struct Case {
    TimePoint before, after;
    Contract tmpl;
    std::string expiry;
  } cases[] = {
      {eastern(2026_y / 7 / 17, 15, 55), eastern(2026_y / 7 / 17, 16, 5), Option("SPY", "202607", 0, "C"), "20260717"},
      {eastern(2026_y / 11 / 27, 12, 55), eastern(2026_y / 11 / 27, 13, 5), Option("SPY", "202611", 0, "C"), "20261127"},
      {eastern(2026_y / 9 / 18, 15, 55), eastern(2026_y / 9 / 18, 16, 5), FuturesOption("ES", "202609", 0, "C"),
       "20260918"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiry);
    clock->set(c.before);
    connected(42, {.seedOrders = false});
    EXPECT_TRUE(dates(details(c.tmpl)).count(c.expiry));
    clock->set(c.after);
    auto listed = dates(details(c.tmpl));
    EXPECT_FALSE(listed.count(c.expiry));
    EXPECT_FALSE(listed.empty());
  }
  clock->set(eastern(2026_y / 9 / 18, 15, 55));
  connected(42, {.seedOrders = false});
  EXPECT_EQ(q(Future("ES")).lastTradeDateOrContractMonth, "20260918");
  clock->set(eastern(2026_y / 9 / 18, 16, 5));
  EXPECT_EQ(q(Future("ES")).lastTradeDateOrContractMonth, "20261218");
}

