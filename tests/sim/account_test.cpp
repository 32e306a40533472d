// The simulated account's money: the margin rule of each kind, orders refused past the
// available funds, a round trip's net liquidation against its realized P&L, and settlement at
// expiry.
#include <fmt/format.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "fixture.hpp"
#include "account_lines.hpp"

using namespace simtest;
using K = ContractKind;

namespace {

double heldQty(SimBroker& b, long long conId) {
  for (const auto& p : b.portfolio())
    if (p.contract.conId == conId) return p.position;
  return 0;
}

// The listed contract whose strike lies nearest `level`.
Contract nearestStrike(const std::vector<ContractDetails>& ds, double level) {
  if (ds.empty()) throw std::runtime_error("no contracts");
  return std::min_element(ds.begin(), ds.end(), [&](const auto& a, const auto& b) {
           return std::fabs(a.contract.strike - level) < std::fabs(b.contract.strike - level);
         })->contract;
}

}  // namespace

TEST(MarginRules, EachKindByItsPublishedRule) {
  struct Case {
    const char* name;
    std::vector<sim::MarginLine> lines;
    double initial, maintenance;
  } cases[] = {
      {"long stock: half its value, a quarter to keep", {plainLine(K::Stock, "AAPL", 100, 200)}, 10'000, 5'000},
      {"short stock: half, 30% to keep", {plainLine(K::Stock, "AAPL", -100, 200)}, 10'000, 6'000},
      // 2 + 20% of 230 less 20 out of the money = 28 a share.
      {"short call out of the money", {optionLine(K::Option, "AAPL", -1, 2, 250, true, 230)}, 2'800, 2'800},
      // 20% of 230 less 80 out of the money is below the least, 10% of the strike 150.
      {"short put far out of the money: the least", {optionLine(K::Option, "AAPL", -2, 0.1, 150, false, 230)}, 3'020, 3'020},
      {"short call in the money", {optionLine(K::Option, "AAPL", -1, 31, 200, true, 230)}, 7'700, 7'700},
      // A broad-based index takes 15%: 20 + 975 - 100 = 895 a unit.
      {"short index put", {optionLine(K::Option, "SPX", -1, 20, 6400, false, 6500)}, 89'500, 89'500},
      {"short VIX call: not broad-based, the least", {optionLine(K::Option, "VIX", -1, 1, 20, true, 17)}, 270, 270},
      {"credit put spread: its maximum loss",
       {optionLine(K::Option, "SPX", -1, 20, 6400, false, 6500), optionLine(K::Option, "SPX", 1, 15, 6350, false, 6500)},
       5'000, 5'000},
      {"debit put spread: paid in full",
       {optionLine(K::Option, "SPX", 1, 20, 6400, false, 6500), optionLine(K::Option, "SPX", -1, 15, 6350, false, 6500)},
       0, 0},
      {"wide spread: no more than naked",
       {optionLine(K::Option, "AAPL", -1, 0.5, 150, false, 230), optionLine(K::Option, "AAPL", 1, 0.01, 10, false, 230)},
       1'550, 1'550},
      {"long option", {optionLine(K::Option, "AAPL", 3, 5, 230, true, 230)}, 0, 0},
      // 150 shares cover one call: the other is naked (28 a share); the shares keep their own.
      {"covered call",
       {plainLine(K::Stock, "AAPL", 150, 230), optionLine(K::Option, "AAPL", -2, 2, 250, true, 230)},
       17'250 + 2'800, 8'625 + 2'800},
      {"covered put", {plainLine(K::Stock, "AAPL", -100, 230), optionLine(K::Option, "AAPL", -1, 3, 210, false, 230)},
       11'500, 6'900},
      {"shares of another name cover nothing",
       {plainLine(K::Stock, "MSFT", 100, 230), optionLine(K::Option, "AAPL", -1, 2, 250, true, 230)},
       11'500 + 2'800, 5'750 + 2'800},
      {"long shares cover no put",
       {plainLine(K::Stock, "AAPL", 100, 230), optionLine(K::Option, "AAPL", -1, 0.1, 150, false, 230)},
       11'500 + 1'510, 5'750 + 1'510},
      {"futures", {plainLine(K::Future, "ES", 2, 6500, 50), plainLine(K::Future, "NQ", -1, 23000, 20)}, 84'700, 77'000},
      {"short futures option", {optionLine(K::FuturesOption, "ES", -2, 80, 6500, true, 6500, 50)}, 24'200, 22'000},
      {"futures call spread", {optionLine(K::FuturesOption, "ES", -1, 80, 6500, true, 6500, 50),
                               optionLine(K::FuturesOption, "ES", 1, 60, 6550, true, 6500, 50)},
       2'500, 2'500},
  };
  for (const auto& c : cases) {
    auto m = sim::marginOf(c.lines);
    EXPECT_NEAR(m.initial, c.initial, 1e-6) << c.name;
    EXPECT_NEAR(m.maintenance, c.maintenance, 1e-6) << c.name;
  }
}

// Every kind is checked against the available funds: a small order fills, one past them is
// refused with 201 and changes nothing.
TEST_F(SimTest, OrdersPastTheAvailableFundsAreRefused) {
  connected(42, {.seedOrders = false});
  auto spot = *broker->referencePrice(Index("SPX"));
  Contract put = nearestStrike(details(Option("SPX", "20260515", 0, "P", "SMART", "SPXW")), spot);
  struct Case {
    const char* name;
    Contract c;
    Order small, large;
  } cases[] = {
      {"short index puts", put, marketOrder("SELL", 1), marketOrder("SELL", 150)},
      {"futures", q(Future("ES", "202606")), marketOrder("BUY", 1), marketOrder("BUY", 150)},
      {"stock", q(Stock("AAPL")), marketOrder("BUY", 100), marketOrder("BUY", 20'000)},
  };
  for (const auto& c : cases) {
    auto t = broker->placeOrder(c.c, c.small);
    ASSERT_EQ(t->orderStatus.status, "Filled") << c.name;
    auto before = accountOf(*broker);
    EXPECT_GT(before["AvailableFunds"], 0) << c.name;
    auto refused = broker->placeOrder(c.c, c.large);
    EXPECT_EQ(refused->orderStatus.status, "Cancelled") << c.name;
    EXPECT_EQ(refused->log.back().errorCode, 201) << c.name;
    EXPECT_NE(refused->log.back().message.find("INITIAL MARGIN"), std::string::npos) << c.name;
    EXPECT_EQ(accountOf(*broker)["AvailableFunds"], before["AvailableFunds"]) << c.name;
    // Closing what the account holds is taken whatever the funds.
    Order close = c.small;
    close.action = close.action == "BUY" ? "SELL" : "BUY";
    EXPECT_EQ(broker->placeOrder(c.c, close)->orderStatus.status, "Filled") << c.name;
  }
  EXPECT_NEAR(accountOf(*broker)["FullInitMarginReq"], 0, 1e-6);
}

// Options lend nothing: a long one is paid in full and a short one's proceeds stand in its
// requirement, so an account of options alone has as funds its cash less its requirement.
TEST_F(SimTest, AnOptionsValueIsNoLoanValue) {
  connected(42, {.seedOrders = false});
  auto spot = *broker->referencePrice(Index("SPX"));
  const auto strikes = details(Option("SPX", "20260515", 0, "P", "SMART", "SPXW"));
  const Contract put = nearestStrike(strikes, spot), farPut = nearestStrike(strikes, spot * 0.9);
  const double cash0 = accountOf(*broker)["TotalCashValue"];
  ASSERT_EQ(broker->placeOrder(put, marketOrder("BUY", 2))->orderStatus.status, "Filled");
  ASSERT_EQ(broker->placeOrder(farPut, marketOrder("SELL", 3))->orderStatus.status, "Filled");
  auto a = accountOf(*broker);
  EXPECT_LT(a["TotalCashValue"], cash0);
  EXPECT_GT(a["FullInitMarginReq"], 0);
  EXPECT_NEAR(a["EquityWithLoanValue"], a["TotalCashValue"], 0.011);
  EXPECT_NEAR(a["AvailableFunds"], a["TotalCashValue"] - a["FullInitMarginReq"], 0.011);
  // More long puts than the cash pays for are refused, though the net liquidation would hold.
  const double each = put.multiplierValue() * *broker->referencePrice(put);
  auto refused = broker->placeOrder(put, marketOrder("BUY", std::ceil(1.2 * a["AvailableFunds"] / each)));
  EXPECT_EQ(refused->orderStatus.status, "Cancelled");
  EXPECT_TRUE(std::any_of(refused->log.begin(), refused->log.end(), [](const auto& e) { return e.errorCode == 201; }));
  EXPECT_NEAR(accountOf(*broker)["AvailableFunds"], a["AvailableFunds"], 1e-6);
}

// The modified order is checked as a new one with its terms.
TEST_F(SimTest, AChangePastTheAvailableFundsIsRefused) {
  connected(42, {.seedOrders = false});
  Order o;
  o.action = "BUY";
  o.totalQuantity = 1;
  o.orderType = "LMT";
  o.lmtPrice = 1000;
  auto es = q(Future("ES", "202606"));
  auto t = broker->placeOrder(es, o);
  ASSERT_EQ(t->orderStatus.status, "Submitted");
  o.orderId = t->order.orderId;
  o.totalQuantity = 100;
  broker->placeOrder(es, o);
  EXPECT_EQ(t->order.totalQuantity, 1);
  EXPECT_EQ(t->log.back().errorCode, 201);
}

// Buying and selling back at once changes the net liquidation by the round trip's realized
// P&L, whatever the kind.
TEST_F(SimTest, ARoundTripsNetLiquidationChangeIsItsRealizedPnl) {
  connected(42, {.seedOrders = false});
  auto nearest = [&](const Contract& tmpl, double level) { return nearestStrike(details(tmpl), level); };
  const double spy = *broker->referencePrice(Stock("SPY"));
  const double es = *broker->referencePrice(Future("ES", "202606"));
  auto hiPut = nearest(Option("SPY", "20260515", 0, "P"), spy);
  auto loPut = nearest(Option("SPY", "20260515", 0, "P"), spy * 0.95);
  struct Case {
    const char* name;
    Contract c;
    double qty;
  } cases[] = {
      {"stock", q(Stock("AAPL")), 100},
      {"option", nearest(Option("SPY", "20260515", 0, "C"), spy), 3},
      {"future", q(Future("ES", "202606")), 1},
      {"futures option", nearest(FuturesOption("ES", "20260515", 0, "C", "", "ES"), es), 2},
      {"spread", Bag("SPY", {{hiPut.conId, 1, "BUY", "SMART"}, {loPut.conId, 1, "SELL", "SMART"}}), 2},
  };
  for (const auto& c : cases) {
    auto before = accountOf(*broker);
    auto buy = broker->placeOrder(c.c, marketOrder("BUY", c.qty));
    auto sell = broker->placeOrder(c.c, marketOrder("SELL", c.qty));
    ASSERT_EQ(buy->orderStatus.status, "Filled") << c.name;
    ASSERT_EQ(sell->orderStatus.status, "Filled") << c.name;
    double realized = 0;
    for (const auto& f : sell->fills) realized += f.commissionReport.realizedPNL;
    auto after = accountOf(*broker);
    EXPECT_LT(realized, 0) << c.name;  // the spread and the commissions
    EXPECT_NEAR(after["RealizedPnL"] - before["RealizedPnL"], realized, 0.011) << c.name;
    EXPECT_NEAR(after["NetLiquidation"] - before["NetLiquidation"], realized, 0.011) << c.name;
    EXPECT_NEAR(after["TotalCashValue"] - before["TotalCashValue"], realized, 0.011) << c.name;
  }
}

namespace {

class Settlement : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    logged = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    spdlog::default_logger()->sinks().push_back(logged);
  }
  void TearDown() override {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), logged), sinks.end());
    SimTest::TearDown();
  }
  // Whether an info line logged names a settlement of `c` with its word.
  bool loggedSettlement(const Contract& c, const std::string& word) {
    for (const auto& line : logged->last_formatted())
      if (line.find("[info] [" + c.localSymbol + "] " + word + ": ") != std::string::npos) return true;
    return false;
  }
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> logged;
  // The listed option of `tmpl`'s expiration and right whose strike is nearest `level`.
  Contract nearest(const Contract& tmpl, double level) { return nearestStrike(details(tmpl), level); }
  std::vector<Fill> fillsOf(long long conId) {
    std::vector<Fill> out;
    for (const auto& f : broker->fills())
      if (f.contract.conId == conId) out.push_back(f);
    return out;
  }
  void at(date::year_month_day d, int hour, int minute, int second = 0) {
    clock->set(eastern(d, hour, minute) + std::chrono::seconds(second));
  }
};

}  // namespace

// On the expiration day: an index option pays its intrinsic value at the close; a stock or ETF
// option in the money turns into 100 shares a contract at the strike, bought or sold as its
// right and side ask; one out of the money expires; a futures option turns into its future.
TEST_F(Settlement, OptionsSettleAtTheirExpirationsClose) {
  const auto day = 2026_y / 4 / 10;
  // The day before, while the options out of the money still have a bid to sell at.
  at(2026_y / 4 / 9, 15, 30);
  connected(42, {.seedOrders = false});
  const double spx = *broker->referencePrice(Index("SPX"));
  const double spy = *broker->referencePrice(Stock("SPY"));
  const double aapl = *broker->referencePrice(Stock("AAPL"));
  const double es = *broker->referencePrice(Future("ES", "202606"));
  auto spySharesC = q(Stock("SPY"));
  auto aaplShares = q(Stock("AAPL"));
  auto esm6 = q(Future("ES", "202606"));
  struct Case {
    const char* name;
    Contract option;
    double qty;                // signed
    std::optional<Contract> delivered;
    double deliveredPerContract;  // signed units of the deliverable a long contract brings
  } cases[] = {
      {"index call in the money", nearest(Option("SPX", "20260410", 0, "C", "SMART", "SPXW"), spx * 0.97), 1,
       std::nullopt, 0},
      {"index put out of the money, short", nearest(Option("SPX", "20260410", 0, "P", "SMART", "SPXW"), spx * 0.985),
       -1, std::nullopt, 0},
      {"ETF call in the money", nearest(Option("SPY", "20260410", 0, "C"), spy * 0.96), 2, spySharesC, 100},
      {"ETF put out of the money", nearest(Option("SPY", "20260410", 0, "P"), spy * 0.985), 1, std::nullopt, 0},
      {"stock put in the money, short", nearest(Option("AAPL", "20260410", 0, "P"), aapl * 1.05), -1, aaplShares,
       -100},
      {"stock call out of the money, short", nearest(Option("AAPL", "20260410", 0, "C"), aapl * 1.02), -1,
       std::nullopt, 0},
      {"futures call in the money", nearest(FuturesOption("ES", "20260410", 0, "C"), es * 0.97), 1, esm6, 1},
  };
  for (const auto& c : cases) {
    auto t = broker->placeOrder(c.option, marketOrder(c.qty > 0 ? "BUY" : "SELL", std::fabs(c.qty)));
    ASSERT_EQ(t->orderStatus.status, "Filled") << c.name;
  }
  EXPECT_GT(accountOf(*broker)["FullInitMarginReq"], 0);
  const auto before = accountOf(*broker);
  const double cashBefore = before.at("TotalCashValue");
  const double realizedBefore = before.at("RealizedPnL");

  at(day, 16, 0, 1);
  const double spxClose = *broker->referencePrice(Index("SPX"));
  const double spyClose = *broker->referencePrice(Stock("SPY"));
  const double aaplClose = *broker->referencePrice(Stock("AAPL"));
  double cash = cashBefore, realized = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(heldQty(*broker, c.option.conId), 0) << c.name;
    auto fs = fillsOf(c.option.conId);
    ASSERT_EQ(fs.size(), 2u) << c.name;
    const Fill& settled = fs.back();
    EXPECT_EQ(settled.execution.time, eastern(day, 16)) << c.name;
    EXPECT_EQ(settled.execution.shares, std::fabs(c.qty)) << c.name;
    EXPECT_EQ(settled.commissionReport.commission, 0) << c.name;
    EXPECT_TRUE(loggedSettlement(c.option, settled.execution.orderRef)) << c.name;
    realized += settled.commissionReport.realizedPNL;
    const bool call = c.option.right == "C";
    const double under = c.option.symbol == "SPX" ? spxClose : c.option.symbol == "SPY" ? spyClose : aaplClose;
    if (c.option.symbol == "SPX") {
      const double intrinsic = std::max(0.0, std::round((call ? under - c.option.strike : c.option.strike - under) * 100) / 100);
      EXPECT_NEAR(settled.execution.price, intrinsic, 1e-9) << c.name;
      cash += c.qty * intrinsic * 100;
      EXPECT_EQ(settled.execution.orderRef, intrinsic > 0 ? "settled" : "expired") << c.name;
    } else {
      EXPECT_EQ(settled.execution.price, 0) << c.name;
    }
    if (c.delivered) {
      EXPECT_EQ(settled.execution.orderRef, c.qty > 0 ? "exercised" : "assigned") << c.name;
      auto delivered = fillsOf(c.delivered->conId);
      ASSERT_EQ(delivered.size(), 1u) << c.name;
      EXPECT_TRUE(loggedSettlement(*c.delivered, settled.execution.orderRef)) << c.name;
      const double units = c.qty * c.deliveredPerContract;
      EXPECT_EQ(heldQty(*broker, c.delivered->conId), units) << c.name;
      EXPECT_EQ(delivered[0].execution.price, c.option.strike) << c.name;
      EXPECT_EQ(delivered[0].execution.side, units > 0 ? "BOT" : "SLD") << c.name;
      if (c.delivered->kind == K::Stock) cash -= units * c.option.strike;
    } else if (c.option.symbol != "SPX") {
      EXPECT_EQ(settled.execution.orderRef, "expired") << c.name;
    }
  }
  auto after = accountOf(*broker);
  EXPECT_NEAR(after["TotalCashValue"], cash, 0.01);
  EXPECT_NEAR(after["RealizedPnL"] - realizedBefore, realized, 0.01);
  // What remains is margined as what it now is: shares and a future, no short option.
  EXPECT_NEAR(after["FullInitMarginReq"],
              0.5 * (100 * aaplClose + 200 * spyClose) + sim::futuresMargin("ES")->initial, 1.0);
}

// A future held to its last trading day settles in cash at its final settlement price. The
// June 2026 E-mini's last trading day is Thursday the 18th: the third Friday is a holiday.
TEST_F(Settlement, AFutureSettlesInCashAtItsLastTradingDaysClose) {
  const auto day = 2026_y / 6 / 18;
  at(day, 15, 59, 50);
  connected(42, {.seedOrders = false});
  auto es = q(Future("ES", "202606"));
  ASSERT_EQ(es.lastTradeDateOrContractMonth, "20260618");
  auto buy = broker->placeOrder(es, marketOrder("BUY", 2));
  ASSERT_EQ(buy->orderStatus.status, "Filled");
  const double last = *broker->referencePrice(es);
  const auto before = accountOf(*broker);

  at(day, 16, 0, 1);
  EXPECT_EQ(heldQty(*broker, es.conId), 0);
  auto fs = fillsOf(es.conId);
  ASSERT_EQ(fs.size(), 2u);
  const Fill& settled = fs.back();
  EXPECT_EQ(settled.execution.orderRef, "settled");
  EXPECT_TRUE(loggedSettlement(es, "settled"));
  EXPECT_EQ(settled.execution.side, "SLD");
  EXPECT_EQ(settled.execution.shares, 2);
  EXPECT_EQ(settled.execution.time, eastern(day, 16));
  EXPECT_EQ(settled.commissionReport.commission, 0);
  EXPECT_NEAR(settled.execution.price, last, last * 0.001);
  EXPECT_NEAR(std::fmod(settled.execution.price, 0.25), 0, 1e-9);
  const double bought = buy->fills[0].execution.price;
  EXPECT_NEAR(settled.commissionReport.realizedPNL,
              2 * 50 * (settled.execution.price - bought) - buy->fills[0].commissionReport.commission, 0.01);
  auto after = accountOf(*broker);
  // A future's opening commission stays in its cost until it closes.
  EXPECT_NEAR(after["TotalCashValue"] - before.at("TotalCashValue"), settled.commissionReport.realizedPNL, 0.01);
  EXPECT_NEAR(after["RealizedPnL"] - before.at("RealizedPnL"), settled.commissionReport.realizedPNL, 0.01);
  EXPECT_NEAR(after["NetLiquidation"], after["TotalCashValue"], 0.01);
  EXPECT_NEAR(after["FullInitMarginReq"], 0, 1e-9);
}

// The AM-settled monthly index series last trades the day before its expiration and settles at
// the expiration day's opening print, not at a close.
TEST_F(Settlement, AnAmSettledIndexOptionPaysAtTheOpeningPrint) {
  const auto day = 2026_y / 4 / 17;
  const auto lastDay = 2026_y / 4 / 16;
  at(lastDay, 15, 0);
  connected(42, {.seedOrders = false});
  const double spx = *broker->referencePrice(Index("SPX"));
  auto call = nearest(Option("SPX", "20260417", 0, "C", "SMART", "SPX"), spx * 0.98);
  ASSERT_EQ(call.tradingClass, "SPX");
  auto buy = broker->placeOrder(call, marketOrder("BUY", 1));
  ASSERT_EQ(buy->orderStatus.status, "Filled");
  const auto before = accountOf(*broker);

  at(lastDay, 16, 0, 1);  // trading is over, the price not yet known
  const double prevClose = *broker->referencePrice(Index("SPX"));
  EXPECT_EQ(heldQty(*broker, call.conId), 1);
  at(day, 9, 30, 1);
  auto ticker = broker->reqMktData(Index("SPX"));
  ASSERT_TRUE(ticker->open);
  const double open = *ticker->open;
  EXPECT_EQ(heldQty(*broker, call.conId), 0);
  auto fs = fillsOf(call.conId);
  ASSERT_EQ(fs.size(), 2u);
  const Fill& settled = fs.back();
  const double intrinsic = std::round((open - call.strike) * 100) / 100;
  ASSERT_GT(intrinsic, 0);
  EXPECT_EQ(settled.execution.orderRef, "settled");
  EXPECT_EQ(settled.execution.side, "SLD");
  EXPECT_EQ(settled.execution.time, eastern(day, 9, 30));
  EXPECT_EQ(settled.commissionReport.commission, 0);
  EXPECT_NEAR(settled.execution.price, intrinsic, 1e-9);
  const double paid = buy->fills[0].execution.price;
  EXPECT_NEAR(settled.commissionReport.realizedPNL,
              100 * (intrinsic - paid) - buy->fills[0].commissionReport.commission, 0.01);
  auto after = accountOf(*broker);
  EXPECT_NEAR(after["TotalCashValue"] - before.at("TotalCashValue"), 100 * intrinsic, 0.01);
  EXPECT_NEAR(after["RealizedPnL"] - before.at("RealizedPnL"), settled.commissionReport.realizedPNL, 0.01);

  at(day, 16, 0, 1);
  const double close = *broker->referencePrice(Index("SPX"));
  // The prints differ, so the test tells the opening print from either close.
  ASSERT_GT(std::fabs(close - open), 0.5);
  ASSERT_GT(std::fabs(prevClose - open), 0.5);
  EXPECT_EQ(fillsOf(call.conId).size(), 2u);
}
