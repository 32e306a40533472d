// The figures of a trading day for every kind: the day's P&L of a position held overnight runs
// from the previous day's close as its day bar shows it, and each minute trades its own share of
// the day, more at the open and the close than at midday.
#include <algorithm>
#include <cmath>
#include <set>

#include "fixture.hpp"

using namespace simtest;
using namespace std::chrono;

namespace {

class DayFigures : public SimTest {
 protected:
  std::vector<BarData> bars(const Contract& c, const std::string& duration, const std::string& size) {
    return runSync(io, broker->reqHistoricalDataAsync(c, "", duration, size, "TRADES", true));
  }
  std::optional<BarData> dayBar(const Contract& c, date::year_month_day d) {
    for (const auto& b : bars(c, "10 D", "1 day"))
      if (b.date == eastern(d, 0)) return b;
    return std::nullopt;
  }
  // The listed contracts of `tmpl` with strikes nearest `level` first.
  std::vector<Contract> nearest(const Contract& tmpl, double level) {
    std::vector<Contract> out;
    for (const auto& d : details(tmpl)) out.push_back(d.contract);
    std::sort(out.begin(), out.end(), [&](const Contract& a, const Contract& b) {
      return std::fabs(a.strike - level) < std::fabs(b.strike - level);
    });
    if (out.empty()) throw std::runtime_error("nothing listed for " + tmpl.symbol);
    return out;
  }
  double level(const Contract& c) { return *broker->referencePrice(c); }
};

}  // namespace

// A position bought in the last minute of a day and held to the next session's close: its daily
// P&L there is the change from the first day's bar close to the second's, over a weekend, a
// weeknight and a holiday weekend, for futures (whose price carries a day's yield), an ETF, an
// ETF option and a futures option. The quote's close is the first day's bar close too.
TEST_F(DayFigures, DailyPnlRunsFromThePreviousDayBarsClose) {
  const struct {
    date::year_month_day bought, held;
  } spans[] = {{2026_y / 7 / 17, 2026_y / 7 / 20}, {2026_y / 8 / 20, 2026_y / 8 / 21}, {2026_y / 9 / 4, 2026_y / 9 / 8}};
  for (const auto& span : spans) {
    clock->set(eastern(span.bought, 15, 59));
    connected(42, {.seedOrders = false});
    const auto es = q(Future("ES", "202609"));
    const struct {
      const char* name;
      Contract c;
      double qty;
    } cases[] = {
        {"ES", es, 1},
        {"NQ", q(Future("NQ", "202609")), 1},
        {"CL", q(Future("CL", "202610")), 2},
        {"SPY", q(Stock("SPY")), 100},
        {"SPY option", nearest(Option("SPY", "20260918", 0, "C"), level(Stock("SPY"))).front(), 3},
        {"ES option", nearest(FuturesOption("ES", "20260918", 0, "P", "", "ES"), level(es)).front(), 1},
    };
    const std::string when = yyyymmdd(span.bought) + "-" + yyyymmdd(span.held);
    for (const auto& c : cases) {
      clock->set(eastern(span.bought, 15, 59));
      ASSERT_EQ(broker->placeOrder(c.c, marketOrder("BUY", c.qty))->orderStatus.status, "Filled") << c.name;
    }
    clock->set(eastern(span.held, 16, 5));
    for (const auto& c : cases) {
      const std::string what = std::string(c.name) + " " + when;
      const auto pnl = broker->reqPnLSingle("", "", c.c.conId);
      const auto before = dayBar(c.c, span.bought), after = dayBar(c.c, span.held);
      ASSERT_TRUE(before && after && pnl->dailyPnL) << what;
      const double multiplier = c.c.multiplierValue();
      EXPECT_NEAR(*pnl->dailyPnL, c.qty * multiplier * (after->close - before->close), 1e-6) << what;
      const auto quoted = broker->reqMktData(c.c)->close;
      ASSERT_TRUE(quoted) << what;
      EXPECT_EQ(*quoted, before->close) << what;
    }
    broker.reset();
  }
}

// Every kind that trades takes its own seeded share of the day each minute, heavier at the open
// and the close than at midday; its minutes sum to its day bar's volume, which the quote shows,
// during the session and after it.
TEST_F(DayFigures, EachMinuteTradesItsShareOfTheDayForEveryKind) {
  const auto day = 2026_y / 7 / 15;
  clock->set(eastern(day, 10));
  connected(42, {.seedOrders = false});
  const double spx = level(Index("SPX")), spy = level(Stock("SPY")), aapl = level(Stock("AAPL"));
  const auto es = q(Future("ES", "202609"));
  const double esLevel = level(es);
  // An option of the chain near the money that trades enough a day to show a shape by the minute.
  auto active = [&](const Contract& tmpl, double at) {
    clock->set(eastern(day, 16, 30));
    for (const auto& c : nearest(tmpl, at))
      if (broker->reqMktData(c)->volume.value_or(0) >= 1000) return c;
    throw std::runtime_error("no active option of " + tmpl.symbol);
  };
  const struct {
    const char* kind;
    Contract c;
  } cases[] = {
      {"stock", q(Stock("AAPL"))},
      {"ETF", q(Stock("SPY"))},
      {"future", es},
      {"index option (PM)", active(Option("SPX", "20260717", 0, "C", "SMART", "SPXW"), spx)},
      {"index option (AM)", active(Option("SPX", "20260821", 0, "C", "SMART", "SPX"), spx)},
      {"ETF option", active(Option("SPY", "20260821", 0, "C"), spy)},
      {"stock option", active(Option("AAPL", "20260821", 0, "P"), aapl)},
      {"futures option", active(FuturesOption("ES", "20260918", 0, "C", "", "ES"), esLevel)},
  };
  for (const auto at : {eastern(day, 14, 20) + seconds(31), eastern(day, 16, 30)}) {
    clock->set(at);
    broker->step();
    for (const auto& c : cases) {
      const std::string what = std::string(c.kind) + " " + c.c.localSymbol + " at " + date::format("%T", easternLocal(at));
      const auto minutes = bars(c.c, "1 D", "1 min");
      const auto today = dayBar(c.c, day);
      ASSERT_TRUE(today) << what;
      double sum = 0;
      for (const auto& m : minutes) sum += m.volume;
      EXPECT_DOUBLE_EQ(sum, today->volume) << what;
      const auto quoted = broker->reqMktData(c.c)->volume;
      ASSERT_TRUE(quoted) << what;
      EXPECT_DOUBLE_EQ(*quoted, today->volume) << what;
      if (at < eastern(day, 16)) continue;
      ASSERT_EQ(minutes.size(), 390u) << what;
      auto mean = [&](std::size_t from, std::size_t to) {
        double s = 0;
        for (std::size_t i = from; i < to; ++i) s += minutes[i].volume;
        return s / static_cast<double>(to - from);
      };
      const double open = mean(0, 30), close = mean(360, 390), midday = mean(130, 260);
      EXPECT_GT(open, 1.5 * midday) << what;
      EXPECT_GT(close, 1.5 * midday) << what;
      std::set<double> halfHours;
      for (std::size_t h = 130; h < 260; h += 30) halfHours.insert(mean(h, h + 30));
      EXPECT_GT(halfHours.size(), 1u) << what << ": midday half hours of equal volume";
    }
  }
}

// A live option's day so far (open, high, low, volume, average, previous close) is the one a
// broker that never quoted it shows, tick after tick, whatever the number of live options,
// across the minutes, the close, the next session, and a quote cancelled and asked again.
TEST_F(DayFigures, LiveOptionsShowTheDayAFreshBrokerShows) {
  const auto day = 2026_y / 7 / 15, next = 2026_y / 7 / 16;
  clock->set(eastern(day, 10));
  connected(42, {.seedOrders = false});
  std::vector<Contract> options;
  for (const char* sym : {"SPY", "QQQ", "AAPL", "MSFT", "NVDA", "AMD"})
    for (const auto& d : details(Option(sym, "20260821", 0, "")))
      if (options.size() < 1500) options.push_back(d.contract);
  ASSERT_GT(options.size(), 1100u);  // more than any cache of the market holds
  std::vector<std::shared_ptr<Ticker>> live;
  for (const auto& c : options) live.push_back(broker->reqMktData(c));
  // The tickers compared: spread over the list, so that the others' quotes come between theirs.
  const std::size_t watched[] = {0, 277, 613, options.size() / 2, options.size() - 1};
  auto figures = [](const Ticker& t) { return std::vector{t.open, t.high, t.low, t.close, t.volume, t.vwap}; };
  auto expectFresh = [&](const std::string& when) {
    SimBroker fresh(io.get_executor(), marketBrokerCalendar(), 42, {.seedOrders = false});
    runSync(io, fresh.connect(5));
    for (auto i : watched) {
      const auto snapshot = runSync(io, fresh.reqSnapshotAsync(options[i]));
      ASSERT_TRUE(snapshot && snapshot->volume) << when;
      EXPECT_EQ(figures(*live[i]), figures(*snapshot)) << options[i].localSymbol << " at " << when;
    }
  };
  const std::pair<TimePoint, const char*> ticks[] = {
      {eastern(day, 10) + seconds(30), "10:00:30"},      {eastern(day, 10, 1) + seconds(1), "10:01:01"},
      {eastern(day, 10, 31), "10:31"},                   {eastern(day, 10, 31) + milliseconds(500), "10:31:00.5"},
      {eastern(day, 15, 59) + seconds(59), "15:59:59"},  {eastern(day, 16, 30), "16:30"},
      {eastern(next, 9, 30) + seconds(20), "next 9:30:20"}, {eastern(next, 11, 2), "next 11:02"}};
  for (const auto& [at, when] : ticks) {
    clock->set(at);
    broker->step();
    expectFresh(when);
    if (at == eastern(day, 10, 31)) {
      // Cancelled and asked again, a quote starts afresh.
      broker->cancelMktData(options[watched[1]]);
      live[watched[1]] = broker->reqMktData(options[watched[1]]);
    }
  }
}
