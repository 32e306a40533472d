// Every fill lies inside the bar of the minute it happens in, on its instrument's tick: market
// and marketable limit orders of every kind, and each leg of a spread, at seeded moments.
#include <cmath>
#include <random>

#include "fixture.hpp"

using namespace simtest;

namespace {

Order order(const std::string& action, const std::string& type, std::optional<double> limit = std::nullopt) {
  Order o;
  o.action = action;
  o.totalQuantity = 1;
  o.orderType = type;
  o.lmtPrice = limit;
  return o;
}

bool onTick(double price, double tick) { return std::abs(price / tick - std::round(price / tick)) < 1e-6; }

class FillInsideMinute : public SimTest {
 protected:
  // The 1-minute bar that holds moment `at`, as the history reports it now.
  std::optional<BarData> minuteOf(const Contract& c, TimePoint at) {
    auto bars = runSync(io, broker->reqHistoricalDataAsync(c, "", "1 D", "1 min", "TRADES", true));
    const TimePoint start = std::chrono::floor<std::chrono::minutes>(at);
    for (const auto& b : bars)
      if (b.date == start) return b;
    return std::nullopt;
  }

  void expectInside(const Fill& f, double tick, const std::string& what) {
    auto bar = minuteOf(f.contract, f.execution.time);
    ASSERT_TRUE(bar) << what;
    const double p = f.execution.price;
    EXPECT_LE(bar->low, p + 1e-9) << what << " high " << bar->high;
    EXPECT_GE(bar->high, p - 1e-9) << what << " low " << bar->low;
    EXPECT_TRUE(onTick(p, tick)) << what << " at " << p;
  }
};

}  // namespace

TEST_F(FillInsideMinute, MarketAndMarketableLimitOrdersOfEveryKind) {
  struct Row {
    const char* name;
    Contract contract;
    double tick;
  };
  const std::vector<Row> rows = {
      {"stock", Stock("AAPL"), 0.01},
      {"stock", Stock("MSFT"), 0.01},
      {"ETF", Stock("SPY"), 0.01},
      {"future", Future("ES", "202606"), 0.25},
      {"future", Future("NQ", "202606"), 0.25},
      {"option", Option("SPY", "20260515", 560, "P"), 0.01},
      {"option", Option("AAPL", "20260515", 250, "C"), 0.01},
  };
  std::mt19937_64 rng(20260410);
  std::uniform_int_distribution<int> dayOf(0, 4), secondOf(0, 6 * 3600 - 1);
  for (int moment = 0; moment < 6; ++moment) {
    const auto day = date::year_month_day{date::sys_days{2026_y / 4 / 13} + date::days{dayOf(rng)}};
    const TimePoint at = eastern(day, 9, 45) + std::chrono::seconds(secondOf(rng));
    clock->set(at);
    connected(42 + moment, {.seedOrders = false});
    for (const auto& row : rows) {
      const Contract c = q(row.contract);
      auto tk = broker->reqMktData(c);
      ASSERT_TRUE(tk->bid && tk->ask) << row.name;
      const std::vector<std::pair<std::string, Order>> orders = {
          {"market buy", order("BUY", "MKT")},
          {"market sell", order("SELL", "MKT")},
          {"limit buy", order("BUY", "LMT", *tk->ask)},
          {"limit sell", order("SELL", "LMT", *tk->bid)},
      };
      for (const auto& [kind, o] : orders) {
        const std::string what = fmt::format("{} {} {} at {}", row.name, c.localSymbol, kind,
                                             date::format("%F %T", at));
        if (*tk->bid <= 0 && o.action == "SELL") continue;  // nothing buys at a zero bid
        auto t = broker->placeOrder(c, o);
        ASSERT_EQ(t->orderStatus.status, "Filled") << what;
        ASSERT_EQ(t->fills.size(), 1u) << what;
        expectInside(t->fills[0], row.tick, what);
      }
    }
  }
}

TEST_F(FillInsideMinute, EachLegOfASpread) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> secondOf(0, 6 * 3600 - 1);
  for (int moment = 0; moment < 4; ++moment) {
    const TimePoint at = eastern(2026_y / 4 / 14, 9, 45) + std::chrono::seconds(secondOf(rng));
    clock->set(at);
    connected(42 + moment, {.seedOrders = false});
    auto hi = q(Option("SPY", "20260515", 590, "P"));
    auto lo = q(Option("SPY", "20260515", 570, "P"));
    Contract bag = Bag("SPY", {{hi.conId, 1, "BUY", "SMART"}, {lo.conId, 2, "SELL", "SMART"}});
    for (const char* action : {"BUY", "SELL"}) {
      auto t = broker->placeOrder(bag, order(action, "MKT"));
      const std::string what = fmt::format("spread {} at {}", action, date::format("%F %T", at));
      ASSERT_EQ(t->orderStatus.status, "Filled") << what;
      ASSERT_EQ(t->fills.size(), 2u) << what;
      for (const auto& f : t->fills) expectInside(f, 0.01, what + " leg " + f.contract.localSymbol);
    }
  }
}
