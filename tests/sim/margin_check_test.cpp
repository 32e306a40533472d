// The account's rules over every kind: the pairing rules on stock, index and futures options,
// never more than the legs apart; an order checked at the price it would fill at; an account
// under water taking what leaves it better off; each leg of a spread at its own touch; and an
// option a cent in the money worth a cent at its expiration.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "fixture.hpp"
#include "account_lines.hpp"
#include "quorvane/sim/settlement.hpp"

using namespace simtest;
using K = ContractKind;

namespace {

sim::MarginLine future(long long conId, double qty, double price) {
  sim::MarginLine l = plainLine(K::Future, "ES", qty, price, 50);
  l.conId = conId;
  return l;
}

sim::MarginLine esOption(double qty, double price, double strike, bool call, long long deliverable = 0) {
  sim::MarginLine l = optionLine(K::FuturesOption, "ES", qty, price, strike, call, 0, 50);
  l.deliverable = deliverable;
  return l;
}

}  // namespace

// Spreads, covers and straddles are margined alike for every optionable kind, and a pairing
// never asks more than its legs margined apart.
TEST(MarginRules, PairingsOnEveryKindNeverAskMoreThanTheLegsApart) {
  struct Case {
    const char* name;
    std::vector<sim::MarginLine> lines;
    double initial, maintenance;
  } cases[] = {
      // 300 points wide is 15,000; naked is 12,100 to open and 11,000 to keep.
      {"futures call spread wider than naked", {esOption(-1, 100, 6585, true), esOption(1, 20, 6885, true)},
       12'100, 11'000},
      {"futures put spread", {esOption(-1, 60, 6500, false), esOption(1, 40, 6450, false)}, 2'500, 2'500},
      // Call: 30 + 15% of 6550 less 50 out = 962.50; put: 40 + 932.50 = 972.50, the greater.
      {"index strangle: the greater side plus the other's premium",
       {optionLine(K::Option, "SPX", -1, 30, 6600, true, 6550, 100), optionLine(K::Option, "SPX", -1, 40, 6500, false, 6550, 100)},
       97'250 + 3'000, 97'250 + 3'000},
      // Call: 8 + 46 = 54 a share; put: 7 + 46 = 53.
      {"stock straddle",
       {optionLine(K::Option, "AAPL", -2, 8, 230, true, 230, 100), optionLine(K::Option, "AAPL", -2, 7, 230, false, 230, 100)},
       2 * (5'400 + 700), 2 * (5'400 + 700)},
      {"futures strangle", {esOption(-1, 20, 6700, true), esOption(-1, 30, 6400, false)}, 12'100 + 1'500,
       11'000 + 1'500},
      {"futures straddle whose premium passes naked: the two apart",
       {esOption(-1, 1, 6000, true), esOption(-1, 500, 6000, false)}, 24'200, 22'000},
      {"one straddle and a naked call",
       {optionLine(K::Option, "AAPL", -2, 8, 230, true, 230, 100), optionLine(K::Option, "AAPL", -1, 7, 230, false, 230, 100)},
       5'400 + 700 + 5'400, 5'400 + 700 + 5'400},
      {"calls and puts of other expirations: apart",
       {optionLine(K::Option, "SPX", -1, 30, 6600, true, 6550, 100),
        optionLine(K::Option, "SPX", -1, 40, 6500, false, 6550, 100, "20260619")},
       96'250 + 97'250, 96'250 + 97'250},
      // The short call pairs with the long one first; only the put is left naked.
      {"a spread beside a naked put",
       {optionLine(K::Option, "SPX", -1, 30, 6600, true, 6550, 100), optionLine(K::Option, "SPX", 1, 10, 6700, true, 6550, 100),
        optionLine(K::Option, "SPX", -1, 40, 6500, false, 6550, 100)},
       10'000 + 97'250, 10'000 + 97'250},
      {"futures call covered by its future", {future(7, 1, 6500), esOption(-1, 80, 6550, true, 7)}, 24'200, 22'000},
      {"futures put covered by its future held short", {future(7, -1, 6500), esOption(-1, 80, 6450, false, 7)},
       24'200, 22'000},
      {"a future of another month covers nothing", {future(8, 1, 6500), esOption(-1, 80, 6550, true, 7)},
       24'200 + 12'100, 22'000 + 11'000},
      {"a long future covers no put", {future(7, 1, 6500), esOption(-1, 80, 6450, false, 7)}, 24'200 + 12'100,
       22'000 + 11'000},
  };
  for (const auto& c : cases) {
    const sim::Margin m = sim::marginOf(c.lines);
    EXPECT_NEAR(m.initial, c.initial, 1e-6) << c.name;
    EXPECT_NEAR(m.maintenance, c.maintenance, 1e-6) << c.name;
    sim::Margin apart;
    for (const auto& l : c.lines) apart += sim::marginOf({l});
    EXPECT_LE(m.initial, apart.initial + 1e-6) << c.name;
    EXPECT_LE(m.maintenance, apart.maintenance + 1e-6) << c.name;
  }
}

namespace {

class AccountCheck : public SimTest {
 protected:
  Contract nearest(const Contract& tmpl, double level) {
    const auto ds = details(tmpl);
    if (ds.empty()) throw std::runtime_error("no contracts for " + toValue(tmpl).dump());
    return std::min_element(ds.begin(), ds.end(), [&](const auto& a, const auto& b) {
             return std::fabs(a.contract.strike - level) < std::fabs(b.contract.strike - level);
           })->contract;
  }
  std::optional<BrokerError> whatIf(const Contract& c, Order o) { return runSync(io, broker->whatIfOrderAsync(c, o)); }
  // The largest quantity of `o` the broker takes now.
  double largestTaken(const Contract& c, Order o) {
    double lo = 0, hi = 1;
    for (o.totalQuantity = hi; !whatIf(c, o) && hi < 1e7; o.totalQuantity = hi) lo = hi, hi *= 2;
    while (hi - lo > 1) {
      o.totalQuantity = std::floor((lo + hi) / 2);
      (whatIf(c, o) ? hi : lo) = o.totalQuantity;
    }
    return lo;
  }
};

Order typed(const std::string& action, const std::string& type, std::optional<double> limit = std::nullopt) {
  Order o = marketOrder(action, 1);
  o.orderType = type;
  o.lmtPrice = limit;
  return o;
}

}  // namespace

// The largest order the broker takes, of any type that fills at once and any kind, leaves the
// available funds at zero or above once filled: it is checked at its touch and commission.
TEST_F(AccountCheck, TheLargestOrderTakenLeavesNoNegativeFunds) {
  struct Row {
    const char* kind;
    std::function<Contract()> contract;
    const char* action;
  };
  const std::vector<Row> rows = {
      {"stock", [&] { return q(Stock("AAPL")); }, "BUY"},
      {"ETF", [&] { return q(Stock("SPY")); }, "BUY"},
      {"stock option",
       [&] { return nearest(Option("AAPL", "20260717", 0, "C"), *broker->referencePrice(Stock("AAPL"))); }, "BUY"},
      {"index option",
       [&] {
         return nearest(Option("SPX", "20260717", 0, "C", "SMART", "SPXW"), *broker->referencePrice(Index("SPX")));
       },
       "BUY"},
      {"index option out of the money",
       [&] {
         return nearest(Option("SPX", "20260717", 0, "C", "SMART", "SPXW"),
                        *broker->referencePrice(Index("SPX")) * 1.03);
       },
       "BUY"},
      {"short index put",
       [&] {
         return nearest(Option("SPX", "20260717", 0, "P", "SMART", "SPXW"), *broker->referencePrice(Index("SPX")));
       },
       "SELL"},
      {"future", [&] { return q(Future("ES", "202609")); }, "BUY"},
      {"futures option",
       [&] {
         return nearest(FuturesOption("ES", "20260814", 0, "C"), *broker->referencePrice(Future("ES", "202609")));
       },
       "BUY"},
      {"spread",
       [&] {
         const double spy = *broker->referencePrice(Stock("SPY"));
         auto hi = nearest(Option("SPY", "20260731", 0, "P"), spy);
         auto lo = nearest(Option("SPY", "20260731", 0, "P"), spy * 0.95);
         return Bag("SPY", {{hi.conId, 1, "BUY", "SMART"}, {lo.conId, 1, "SELL", "SMART"}});
       },
       "BUY"},
  };
  for (int hour : {10, 11, 13}) {
    const TimePoint at = eastern(2026_y / 7 / 15, hour, hour == 10 ? 30 : 0);
    for (const auto& row : rows) {
      for (const char* type : {"MKT", "LMT", "AF", "REL", "MIDPRICE"}) {
        clock->set(at);
        connected(42, {.seedOrders = false, .startingCash = 100'000});
        const Contract c = row.contract();
        const bool buy = std::string(row.action) == "BUY";
        auto tk = broker->reqMktData(c);
        ASSERT_TRUE(tk->bid && tk->ask) << row.kind;
        Order o = typed(row.action, type == std::string("AF") ? "MKT" : type);
        if (type == std::string("AF")) o.algoStrategy = "Adaptive";
        if (type == std::string("LMT")) o.lmtPrice = buy ? *tk->ask : *tk->bid;  // marketable, on its tick
        const std::string what = fmt::format("{} {} {} at {}:{}", row.kind, row.action, type, hour, c.localSymbol);
        const double n = largestTaken(c, o);
        ASSERT_GE(n, 1) << what;
        o.totalQuantity = n;
        auto t = broker->placeOrder(c, o);
        ASSERT_EQ(t->orderStatus.status, "Filled") << what << " of " << n;
        EXPECT_GE(accountOf(*broker)["AvailableFunds"], -0.005) << what << " of " << n;
      }
    }
  }
}

// An account under water takes an order that leaves it better off, of every kind, and refuses
// one that adds to what it needs. A long option sold back frees nothing but costs nothing
// either: it is taken alike for a stock's options and a future's.
TEST_F(AccountCheck, AnAccountUnderWaterTakesWhatLeavesItBetterOff) {
  connected(42, {.seedOrders = false});
  const double aapl = *broker->referencePrice(Stock("AAPL")), spy = *broker->referencePrice(Stock("SPY"));
  const double spx = *broker->referencePrice(Index("SPX")), es = *broker->referencePrice(Future("ES", "202606"));
  const Contract aaplCall = nearest(Option("AAPL", "20260515", 0, "C"), aapl);
  const Contract spxPut = nearest(Option("SPX", "20260515", 0, "P", "SMART", "SPXW"), spx * 0.97);
  const Contract esm6 = q(Future("ES", "202606"));
  const Contract esCall = nearest(FuturesOption("ES", "20260515", 0, "C"), es);
  const Contract hiPut = nearest(Option("SPY", "20260515", 0, "P"), spy);
  const Contract loPut = nearest(Option("SPY", "20260515", 0, "P"), spy * 0.95);
  const Contract spread = Bag("SPY", {{hiPut.conId, 1, "BUY", "SMART"}, {loPut.conId, 1, "SELL", "SMART"}});
  struct Row {
    const char* kind;
    std::vector<SimPosition> held;
    Contract traded;
    Order closing, adding;
  };
  const std::vector<Row> rows = {
      {"stock", {{q(Stock("AAPL")), 1'000, 0}}, q(Stock("AAPL")), marketOrder("SELL", 500), marketOrder("BUY", 100)},
      {"ETF short", {{q(Stock("SPY")), -400, 0}}, q(Stock("SPY")), marketOrder("BUY", 200), marketOrder("SELL", 100)},
      {"stock option", {{aaplCall, -20, 0}}, aaplCall, marketOrder("BUY", 10), marketOrder("SELL", 5)},
      {"index option", {{spxPut, -5, 0}}, spxPut, marketOrder("BUY", 2), marketOrder("SELL", 1)},
      {"future", {{esm6, 5, 0}}, esm6, marketOrder("SELL", 2), marketOrder("BUY", 1)},
      {"futures option", {{esCall, -10, 0}}, esCall, marketOrder("BUY", 5), marketOrder("SELL", 1)},
      {"credit spread", {{hiPut, -10, 0}, {loPut, 10, 0}}, spread, marketOrder("BUY", 5), marketOrder("SELL", 2)},
      {"long stock options sold back beside short shares", {{q(Stock("AAPL")), -200, 0}, {aaplCall, 4, 0}}, aaplCall,
       marketOrder("SELL", 4), marketOrder("BUY", 4)},
      {"long futures options sold back beside a short future", {{esm6, -1, 0}, {esCall, 4, 0}}, esCall,
       marketOrder("SELL", 4), marketOrder("BUY", 4)},
  };
  for (const auto& row : rows) {
    // The same positions with no cash, then with the cash that leaves the account so far short
    // of funds that no closing order brings it back above zero: only the better-off rule takes one.
    connected(42, {.seedOrders = false, .startingCash = 0, .positions = row.held});
    const double shortfall = 10'000'000;
    const double cash = -accountOf(*broker)["AvailableFunds"] - shortfall;
    connected(42, {.seedOrders = false, .startingCash = cash, .positions = row.held});
    ASSERT_NEAR(accountOf(*broker)["AvailableFunds"], -shortfall, 0.02) << row.kind;
    auto adding = broker->placeOrder(row.traded, row.adding);
    EXPECT_EQ(adding->orderStatus.status, "Cancelled") << row.kind;
    EXPECT_EQ(adding->log.back().errorCode, 201) << row.kind;
    auto closing = broker->placeOrder(row.traded, row.closing);
    EXPECT_EQ(closing->orderStatus.status, "Filled") << row.kind << ": " << closing->log.back().message;
  }
}

// Each leg of a spread trades at its own touch, a sold one at its bid and a bought one at its
// ask; a leg whose bid is zero leaves the spread resting, as the leg rests alone.
TEST_F(AccountCheck, EachLegAtItsOwnTouchAndNoneBelowItsBid) {
  connected(42, {.seedOrders = false});
  struct Row {
    const char* kind;
    Contract chain;
  };
  const std::vector<Row> rows = {
      {"ETF puts", Option("SPY", "20260417", 0, "P")},
      {"index calls", Option("SPX", "20260417", 0, "C", "SMART", "SPXW")},
      {"futures calls", FuturesOption("ES", "20260417", 0, "C")},
  };
  for (const auto& row : rows) {
    std::optional<Contract> zero, priced;
    for (const auto& d : details(row.chain)) {
      auto tk = broker->reqMktData(d.contract);
      if (!tk->bid || !tk->ask) continue;
      if (*tk->bid == 0 && !zero) zero = d.contract;
      if (*tk->bid >= 0.5 && *tk->bid < 20) priced = d.contract;
    }
    ASSERT_TRUE(zero && priced) << row.kind << ": no option with a zero bid beside one with a bid";
    const Contract bag = Bag(row.chain.symbol, {{priced->conId, 1, "BUY", "SMART"}, {zero->conId, 1, "SELL", "SMART"}});
    auto resting = broker->placeOrder(bag, marketOrder("BUY", 1));
    EXPECT_EQ(resting->orderStatus.status, "Submitted") << row.kind;
    EXPECT_TRUE(resting->fills.empty()) << row.kind;
    auto alone = broker->placeOrder(*zero, marketOrder("SELL", 1));
    EXPECT_EQ(alone->orderStatus.status, "Submitted") << row.kind;
    // Sold, the spread sells the priced leg at its bid and buys the other at its ask.
    auto sold = broker->placeOrder(bag, marketOrder("SELL", 1));
    ASSERT_EQ(sold->orderStatus.status, "Filled") << row.kind;
    ASSERT_EQ(sold->fills.size(), 2u) << row.kind;
    EXPECT_EQ(sold->fills[0].execution.price, *broker->reqMktData(*priced)->bid) << row.kind;
    EXPECT_EQ(sold->fills[1].execution.price, *broker->reqMktData(*zero)->ask) << row.kind;
  }
}

// An option in the money by a cent or more at its settlement is worth it and is exercised or
// assigned; at the money or out of it, it expires. Either way of writing a call reads alike.
TEST(SettlementValue, ACentInTheMoneyIsWorthACent) {
  struct Case {
    const char* right;
    double strike, price, value;
  } cases[] = {
      {"C", 100, 100.01, 0.01}, {"CALL", 100, 100.01, 0.01}, {"P", 100, 99.99, 0.01}, {"PUT", 100, 99.99, 0.01},
      {"C", 100, 100.00, 0},    {"P", 100, 100.00, 0},       {"C", 100, 99.99, 0},   {"P", 100, 100.01, 0},
      {"C", 6550, 6560.25, 10.25},
  };
  for (const auto& c : cases) {
    Contract option = Option("SPY", "20260417", c.strike, c.right);
    EXPECT_DOUBLE_EQ(sim::intrinsicValue(option, c.price), c.value) << c.right << " " << c.strike << " at " << c.price;
  }
}
