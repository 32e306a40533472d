// A marketable order fills at the touch its quote shows at that moment: a buy at the ask, a sell
// at the bid, a marketable limit there too and never past its limit; each leg of a spread at its
// own touch, the spread at the net of them. Seeded moments of several days.
#include <cmath>
#include <random>

#include "fixture.hpp"

using namespace simtest;

namespace {

// Builds an order for a quantity of one; without a limit argument lmtPrice stays empty, as the
// market orders here need.
Order order(const std::string& action, const std::string& type, std::optional<double> limit = std::nullopt) {
  Order o;
  o.action = action;
  o.totalQuantity = 1;
  o.orderType = type;
  o.lmtPrice = limit;
  return o;
}

// Drives both tests: for each moment it draws, it sets the clock, connects a broker and hands
// control to the visitor with a label for failure messages.
class FillAtTouch : public SimTest {
 protected:
  // Seeded moments inside the regular sessions of a week, a broker connected at each.
  template <class Visit>
  void atMoments(int count, std::uint64_t seed, Visit&& visit) {
    std::mt19937_64 rng(seed);
    // Both ranges are inclusive. Days 0 to 4 run from Monday April 13 to Friday April 17; the
    // largest second offset, 23399, added to 9:30 gives 15:59:59, so no moment reaches the 16:00
    // close.
    std::uniform_int_distribution<int> dayOf(0, 4), secondOf(0, 6 * 3600 + 1799);
    for (int moment = 0; moment < count; ++moment) {
      const auto day = date::year_month_day{date::sys_days{2026_y / 4 / 13} + date::days{dayOf(rng)}};
      const TimePoint at = eastern(day, 9, 30) + std::chrono::seconds(secondOf(rng));
      // The clock is set before connecting, so the broker starts at the drawn moment. Its seed
      // also changes, 42 then 43 and so on, so each moment has its own market.
      clock->set(at);
      connected(42 + static_cast<std::uint64_t>(moment), {.seedOrders = false});
      visit(date::format("%F %T", at));
    }
  }
};

}  // namespace

TEST_F(FillAtTouch, MarketAndMarketableLimitOrdersOfEveryKind) {
  struct Row {
    const char* name;
    Contract contract;
    bool chain;  // the contract asked is a chain: its middle one is traded
  };
  const std::vector<Row> rows = {
      {"stock", Stock("AAPL"), false},
      {"ETF", Stock("SPY"), false},
      {"future", Future("ES", "202606"), false},
      {"option", Option("SPY", "20260515", 560, "P"), false},
      {"index option", Option("SPX", "20260515", 0, "C", "SMART", "SPXW"), true},
      {"futures option", FuturesOption("ES", "", 0, "C"), true},
  };
  atMoments(12, 20260410, [&](const std::string& when) {
    for (const auto& row : rows) {
      Contract c;
      if (row.chain) {
        const auto chain = details(row.contract);
        // An ASSERT that fails in this lambda leaves only the lambda: the rest of this moment is
        // skipped and atMoments goes on to the next.
        ASSERT_FALSE(chain.empty()) << row.name;
        // For an even count this is the upper of the two middle ones: of 4 contracts, index 2.
        c = chain[chain.size() / 2].contract;
      } else {
        c = q(row.contract);
      }
      auto tk = broker->reqMktData(c);
      ASSERT_TRUE(tk->bid && tk->ask) << row.name;
      // Copied before any order is placed, so all six cases are held to the same touch; the clock
      // does not move between them.
      const double bid = *tk->bid, ask = *tk->ask;
      // Limits past the touch on every tick's grid.
      const double buyPast = std::ceil(ask) + 1, sellPast = std::floor(bid) - 1;
      struct Case {
        const char* kind;
        Order order;
        double expected;
      };
      const std::vector<Case> cases = {
          {"market buy", order("BUY", "MKT"), ask},
          {"market sell", order("SELL", "MKT"), bid},
          {"limit buy at the ask", order("BUY", "LMT", ask), ask},
          {"limit sell at the bid", order("SELL", "LMT", bid), bid},
          {"limit buy past the ask", order("BUY", "LMT", buyPast), ask},
          {"limit sell past the bid", order("SELL", "LMT", sellPast), bid},
      };
      for (const auto& [kind, o, expected] : cases) {
        const std::string what = fmt::format("{} {} {} at {}", row.name, c.localSymbol, kind, when);
        // With a bid of 0.35, sellPast is 0 - 1 = -1, so only that sell is skipped; with a bid of
        // 0 all three are.
        if (o.action == "SELL" && (bid <= 0 || (o.lmtPrice && *o.lmtPrice <= 0))) continue;  // nothing buys at zero
        auto t = broker->placeOrder(c, o);
        ASSERT_EQ(t->orderStatus.status, "Filled") << what;
        ASSERT_EQ(t->fills.size(), 1u) << what;
        EXPECT_DOUBLE_EQ(t->fills[0].execution.price, expected) << what << " quote " << bid << "/" << ask;
        EXPECT_DOUBLE_EQ(t->orderStatus.avgFillPrice, expected) << what;
      }
    }
  });
}

TEST_F(FillAtTouch, EachLegOfASpreadAtItsOwnTouch) {
  atMoments(6, 7, [&](const std::string& when) {
    auto hi = q(Option("SPY", "20260515", 590, "P"));
    auto lo = q(Option("SPY", "20260515", 570, "P"));
    auto es = q(Future("ES", "202606"));
    auto nq = q(Future("NQ", "202606"));
    // Legs name their contracts by conId, so these are qualified first. The put spread's 1 to 2
    // ratio makes its net depend on the leg ratios too.
    const std::vector<std::pair<const char*, Contract>> bags = {
        {"put spread", Bag("SPY", {{hi.conId, 1, "BUY", "SMART"}, {lo.conId, 2, "SELL", "SMART"}})},
        {"futures spread", Bag("ES", {{es.conId, 1, "BUY", "CME"}, {nq.conId, 1, "SELL", "CME"}})},
    };
    for (const auto& [name, bag] : bags) {
      for (const char* action : {"BUY", "SELL"}) {
        const bool buy = std::string(action) == "BUY";
        auto shown = broker->reqMktData(bag);
        ASSERT_TRUE(shown->bid && shown->ask) << name;
        auto t = broker->placeOrder(bag, order(action, "MKT"));
        const std::string what = fmt::format("{} {} at {}", name, action, when);
        ASSERT_EQ(t->orderStatus.status, "Filled") << what;
        ASSERT_EQ(t->fills.size(), bag.comboLegs.size()) << what;
        for (std::size_t i = 0; i < bag.comboLegs.size(); ++i) {
          const auto& leg = bag.comboLegs[i];
          const auto& f = t->fills[i];
          ASSERT_EQ(f.contract.conId, leg.conId) << what;
          auto legQuote = broker->reqMktData(f.contract);
          // Selling the spread reverses each leg: a SELL leg of a sold spread gives false ==
          // false, so it is bought, at the ask.
          const bool legBuy = buy == (leg.action == "BUY");
          EXPECT_EQ(f.execution.side, legBuy ? "BOT" : "SLD") << what;
          EXPECT_DOUBLE_EQ(f.execution.price, legBuy ? *legQuote->ask : *legQuote->bid)
              << what << " leg " << f.contract.localSymbol;
        }
        // The net combines several leg prices, so rounding is allowed for with an absolute
        // tolerance, which also holds when the net is close to zero.
        EXPECT_NEAR(t->orderStatus.avgFillPrice, buy ? *shown->ask : *shown->bid, 1e-9) << what;
      }
    }
  });
}
