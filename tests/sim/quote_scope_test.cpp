// A quote asked for its touch alone (marks, margin, fills, depth, a spread's legs read it) holds
// the same touch as the whole quote a ticker shows, for every kind of instrument, in the session
// and outside it; the day's figures are left out of it.
#include <set>

#include "fixture.hpp"
#include "quorvane/sim/market.hpp"
#include "quorvane/sim/universe.hpp"

using namespace simtest;
using namespace std::chrono;

namespace {

// A contract of each kind: a stock, an ETF, an index, a future, options on a stock, an ETF, an
// index's weekly and monthly classes and a future, and a spread of two options.
std::vector<Contract> everyKind(const sim::Universe& u, const sim::Market& m, TimePoint at) {
  std::vector<Contract> out;
  for (const char* symbol : {"AAPL", "SPY"}) out.push_back(*u.qualify(Stock(symbol, "SMART")));
  out.push_back(*u.qualify(Index("SPX", "CBOE")));
  out.push_back(u.frontFuture(*sim::productBySymbol("ES"))->contract);
  for (const char* symbol : {"AAPL", "SPY", "SPX", "ES"}) {
    const sim::Product& p = *sim::productBySymbol(symbol);
    const double spot = m.levelAt(*sim::productBySymbol(*p.driver ? p.driver : symbol), at);
    std::set<std::string> classes;
    for (const auto& e : u.expirations(p)) {
      if (!classes.insert(u.tradingClass(p, e)).second) continue;
      const auto& strikes = u.strikesMilli(p);
      const auto near = *std::min_element(strikes.begin(), strikes.end(), [&](long long a, long long b) {
        return std::llabs(a - std::llround(spot * 1000)) < std::llabs(b - std::llround(spot * 1000));
      });
      for (bool call : {true, false})
        if (auto o = u.option(p, e, near, call)) out.push_back(*o);
    }
  }
  const Contract& call = out[4];
  const Contract& put = out[5];
  out.push_back(*u.qualify(Bag(call.symbol, {{call.conId, 1, "BUY", "SMART"}, {put.conId, 2, "SELL", "SMART"}})));
  return out;
}

}  // namespace

TEST(QuoteScope, TheTouchIsTheWholeQuotesTouch) {
  const BrokerCalendar cal = marketBrokerCalendar();
  const auto day = 2026_y / 7 / 15;
  int optionsSeen = 0;
  for (const TimePoint at : {eastern(day, 9, 30) + seconds(40), eastern(day, 10, 3) + seconds(17),
                             eastern(day, 15, 59) + seconds(59), eastern(day, 8), eastern(day, 17),
                             eastern(2026_y / 7 / 18, 12)}) {
    const sim::Market market(cal, 42, at);
    const TimePoint close = cal.lastClose(cal.momentAt(cal.dateOf(at), seconds(0)));
    const sim::Universe u(cal, at, [&](const sim::Product& p) { return market.levelAt(p, close); });
    for (const Contract& c : everyKind(u, market, at)) {
      const std::string what = c.localSymbol + " " + c.secType + " at " + date::format("%F %T", easternLocal(at));
      const auto whole = market.quote(u, c, at, sim::QuoteScope::Day);
      const auto touch = market.quote(u, c, at, sim::QuoteScope::Touch);
      ASSERT_TRUE(whole && touch) << what;
      EXPECT_EQ(touch->bid, whole->bid) << what;
      EXPECT_EQ(touch->ask, whole->ask) << what;
      EXPECT_EQ(touch->last, whole->last) << what;
      EXPECT_EQ(touch->mark, whole->mark) << what;
      EXPECT_EQ(touch->tick, whole->tick) << what;
      EXPECT_EQ(std::tie(touch->bidSize, touch->askSize, touch->lastSize),
                std::tie(whole->bidSize, whole->askSize, whole->lastSize))
          << what;
      EXPECT_EQ(touch->impliedVolatility, whole->impliedVolatility) << what;
      EXPECT_EQ(touch->greeks.has_value(), whole->greeks.has_value()) << what;
      if (touch->greeks) {
        EXPECT_EQ(touch->greeks->optPrice, whole->greeks->optPrice) << what;
      }
      EXPECT_EQ(market.mark(u, c, at), whole->mark) << what;
      if (c.isOptionKind()) {
        ++optionsSeen;
        EXPECT_FALSE(touch->high || touch->low || touch->volume) << what << ": the touch folds no minutes";
      }
    }
  }
  EXPECT_GT(optionsSeen, 6 * 8);
}
