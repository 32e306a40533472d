// One price path: quotes, fills and bars of every size agree, whenever a session started and
// whatever range is asked; the day's figures roll with the sessions; the hours advertised are
// the hours traded.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include "fixture.hpp"
#include "quorvane/sim/pricepath.hpp"
#include "quorvane/sim/pricing.hpp"

using namespace simtest;
using namespace std::chrono;

namespace path {

std::vector<BarData> bars(boost::asio::io_context& io, SimBroker& b, const Contract& c, std::string end,
                          std::string duration, std::string size, bool rth = true) {
  return runSync(io, b.reqHistoricalDataAsync(c, end, duration, size, "TRADES", rth));
}

std::optional<BarData> barAt(const std::vector<BarData>& bs, TimePoint start) {
  for (const auto& b : bs)
    if (b.date == start) return b;
  return std::nullopt;
}

Order market(const std::string& type = "MKT", const std::string& tif = "DAY") {
  Order o;
  o.action = "BUY";
  o.totalQuantity = 1;
  o.orderType = type;
  o.tif = tif;
  return o;
}

// The aggregate of consecutive bars: first open, last close, highest high, lowest low, volume sum.
BarData aggregate(const std::vector<BarData>& bs) {
  BarData out = bs.front();
  for (const auto& b : bs) {
    out.high = std::max(out.high, b.high);
    out.low = std::min(out.low, b.low);
    out.close = b.close;
  }
  out.volume = 0;
  for (const auto& b : bs) out.volume += b.volume;
  return out;
}

void expectSameShape(const BarData& a, const BarData& b, const std::string& what) {
  EXPECT_DOUBLE_EQ(a.open, b.open) << what;
  EXPECT_DOUBLE_EQ(a.high, b.high) << what;
  EXPECT_DOUBLE_EQ(a.low, b.low) << what;
  EXPECT_DOUBLE_EQ(a.close, b.close) << what;
  EXPECT_DOUBLE_EQ(a.volume, b.volume) << what;
}

}  // namespace path


// A session that lived through 11:01 and one started at 11:05 see the same 11:01 minute; the
// quotes shown during it lie inside it, and a market order at 11:01:00 fills at one price
// whenever its session started.
TEST_F(SimTest, AMinuteIsTheSameForEverySession) {
  const auto day = 2026_y / 7 / 15;
  clock->set(eastern(day, 11));
  auto& lived = connected(42, {.seedOrders = false});
  auto aapl = q(Stock("AAPL"));
  auto ticker = lived.reqMktData(aapl);
  std::vector<double> seen;
  std::shared_ptr<Trade> early;
  for (int s = 0; s <= 6 * 60; s += 5) {
    clock->set(eastern(day, 11) + seconds(s));
    lived.step();
    if (s == 60) early = lived.placeOrder(aapl, path::market());
    if (s >= 60 && s <= 120) seen.push_back(*ticker->last);
  }
  ASSERT_EQ(early->orderStatus.status, "Filled");
  auto mine = path::barAt(path::bars(io, lived, aapl, "", "1 D", "1 min"), eastern(day, 11, 1));
  ASSERT_TRUE(mine);
  EXPECT_DOUBLE_EQ(seen.front(), mine->open);
  EXPECT_DOUBLE_EQ(seen.back(), mine->close);
  for (double p : seen) {
    EXPECT_GE(p, mine->low);
    EXPECT_LE(p, mine->high);
  }

  auto first = std::move(broker);
  clock->set(eastern(day, 11, 5));
  auto& later = connected(42, {.seedOrders = false});
  clock->set(eastern(day, 11, 6));
  auto theirs = path::barAt(path::bars(io, later, aapl, "", "1 D", "1 min"), eastern(day, 11, 1));
  ASSERT_TRUE(theirs);
  path::expectSameShape(*theirs, *mine, "11:01");

  clock->set(eastern(day, 11, 1));
  auto& atTheMinute = connected(42, {.seedOrders = false});
  auto same = atTheMinute.placeOrder(aapl, path::market());
  ASSERT_EQ(same->orderStatus.status, "Filled");
  EXPECT_DOUBLE_EQ(same->orderStatus.avgFillPrice, early->orderStatus.avgFillPrice);
}

// A day bar is the aggregate of its minutes and of its hours, for a past day and for today so
// far; a bar not ended shows only what has happened, and what has happened stays as it was.
TEST_F(SimTest, CoarserBarsAggregateFinerOnes) {
  clock->set(eastern(2026_y / 7 / 15, 12));
  auto& b = connected();
  for (const char* sym : {"AAPL", "SPY"}) {
    auto c = q(Stock(sym));
    auto day = path::barAt(path::bars(io, b, c, "20260710", "5 D", "1 day"), eastern(2026_y / 7 / 9, 0));
    ASSERT_TRUE(day) << sym;
    auto minutes = path::bars(io, b, c, "20260709 16:00:00", "1 D", "1 min");
    ASSERT_EQ(minutes.size(), 390u) << sym;
    path::expectSameShape(path::aggregate(minutes), *day, sym);
    auto hours = path::bars(io, b, c, "20260709 16:00:00", "1 D", "1 hour");
    ASSERT_EQ(hours.size(), 7u) << sym;
    path::expectSameShape(path::aggregate(hours), *day, sym);
  }
  auto aapl = q(Stock("AAPL"));
  auto today = [&] { return path::barAt(path::bars(io, b, aapl, "", "5 D", "1 day"), eastern(2026_y / 7 / 15, 0)); };
  auto noon = today();
  ASSERT_TRUE(noon);
  auto sofar = path::bars(io, b, aapl, "", "1 D", "1 min");
  ASSERT_EQ(sofar.size(), 150u);  // 09:30 to 11:59, nothing of the minute not begun
  path::expectSameShape(path::aggregate(sofar), *noon, "today at noon");
  auto tk = b.reqMktData(aapl);
  EXPECT_DOUBLE_EQ(*tk->volume, noon->volume);
  EXPECT_DOUBLE_EQ(*tk->open, noon->open);
  EXPECT_DOUBLE_EQ(*tk->high, noon->high);
  EXPECT_DOUBLE_EQ(*tk->low, noon->low);

  // Thirty seconds into 12:00 its bar shows those seconds; an hour on, the morning is unchanged.
  clock->set(eastern(2026_y / 7 / 15, 12) + seconds(30));
  auto part = path::bars(io, b, aapl, "", "1 D", "1 min");
  ASSERT_EQ(part.size(), 151u);
  EXPECT_DOUBLE_EQ(part.back().close, sim::roundTick(*b.referencePrice(aapl), 0.01));
  EXPECT_GT(today()->volume, noon->volume);
  clock->set(eastern(2026_y / 7 / 15, 13));
  auto afternoon = path::bars(io, b, aapl, "", "1 D", "1 min");
  for (std::size_t i = 0; i < sofar.size(); ++i) path::expectSameShape(afternoon[i], sofar[i], "morning minute");
}

// Market-on-open fills at the open the day bar shows, market-on-close at its close.
TEST_F(SimTest, AuctionFillsAreTheDayBarsOpenAndClose) {
  clock->set(eastern(2026_y / 7 / 14, 18));
  auto& b = connected(42, {.seedOrders = false});
  for (const char* sym : {"AAPL", "MSFT"}) {
    auto c = q(Stock(sym));
    auto moo = b.placeOrder(c, path::market("MKT", "OPG"));
    auto moc = b.placeOrder(c, path::market("MOC"));
    clock->set(eastern(2026_y / 7 / 15, 9, 30));
    b.step();
    clock->set(eastern(2026_y / 7 / 15, 16));
    b.step();
    ASSERT_EQ(moo->orderStatus.status, "Filled") << sym;
    ASSERT_EQ(moc->orderStatus.status, "Filled") << sym;
    auto day = path::barAt(path::bars(io, b, c, "", "2 D", "1 day"), eastern(2026_y / 7 / 15, 0));
    ASSERT_TRUE(day) << sym;
    EXPECT_DOUBLE_EQ(moo->orderStatus.avgFillPrice, day->open) << sym;
    EXPECT_DOUBLE_EQ(moc->orderStatus.avgFillPrice, day->close) << sym;
    clock->set(eastern(2026_y / 7 / 14, 18));
  }
}

// A broker started on Friday and stepped to Monday shows Monday's open and Friday's close, an
// option's previous close too: what a broker started on Monday shows.
TEST_F(SimTest, TheDaysFiguresRollOverAWeekend) {
  clock->set(eastern(2026_y / 7 / 10, 10));
  auto& stepped = connected(42, {.seedOrders = false});
  auto aapl = q(Stock("AAPL"));
  auto chain = details(Option("AAPL", "20260821", 0, "C"));
  ASSERT_FALSE(chain.empty());
  auto option = chain[chain.size() / 2].contract;
  auto stock = stepped.reqMktData(aapl);
  auto call = stepped.reqMktData(option);
  clock->set(eastern(2026_y / 7 / 13, 9, 31));
  stepped.step();
  auto first = std::move(broker);
  auto& fresh = connected(42, {.seedOrders = false});
  auto stock2 = fresh.reqMktData(aapl);
  auto call2 = fresh.reqMktData(option);
  EXPECT_EQ(*stock->open, *stock2->open);
  EXPECT_EQ(*stock->close, *stock2->close);
  EXPECT_EQ(*stock->volume, *stock2->volume);
  EXPECT_EQ(*call->close, *call2->close);
  EXPECT_EQ(*call->open, *call2->open);
  auto days = path::bars(io, fresh, aapl, "", "5 D", "1 day");
  auto friday = path::barAt(days, eastern(2026_y / 7 / 10, 0)), monday = path::barAt(days, eastern(2026_y / 7 / 13, 0));
  ASSERT_TRUE(friday && monday);
  EXPECT_DOUBLE_EQ(*stock->close, friday->close);
  EXPECT_DOUBLE_EQ(*stock->open, monday->open);
}

// Contract details advertise the regular sessions, the only hours traded, and intraday bars
// of every instrument lie in them, on an early-closing day too.
TEST_F(SimTest, TheHoursAdvertisedAreTheHoursTraded) {
  clock->set(eastern(2026_y / 11 / 27, 14));  // the day after Thanksgiving closes at 13:00
  auto& b = connected();
  for (const auto& c : {q(Stock("AAPL")), q(Future("ES")), q(Index("SPX"))}) {
    auto d = details(c).at(0);
    EXPECT_EQ(d.tradingHours, d.liquidHours) << c.symbol;
    EXPECT_TRUE(d.tradingHours.starts_with("20261127:0930-20261127:1300;20261128:CLOSED")) << d.tradingHours;
    for (bool rth : {false, true}) {
      auto minutes = path::bars(io, b, c, "", "1 D", "1 min", rth);
      ASSERT_EQ(minutes.size(), 210u) << c.symbol;
      EXPECT_EQ(minutes.front().date, eastern(2026_y / 11 / 27, 9, 30)) << c.symbol;
      EXPECT_EQ(minutes.back().date, eastern(2026_y / 11 / 27, 12, 59)) << c.symbol;
    }
  }
}

// An option's quote shows its day bar's open, high and low: for stock, index and futures options,
// early in the day, mid-afternoon and in the last second, asked in any order by a broker that
// lives through them.
TEST_F(SimTest, AnOptionsQuoteShowsItsDayBar) {
  const auto day = 2026_y / 7 / 15;
  clock->set(eastern(day, 10));
  auto& b = connected(42, {.seedOrders = false});
  auto nearest = [&](const Contract& asked, double strike) {
    auto chain = details(asked);
    if (chain.empty()) throw std::runtime_error("no chain for " + asked.symbol);
    auto best = chain.front().contract;
    for (const auto& d : chain)
      if (std::abs(d.contract.strike - strike) < std::abs(best.strike - strike)) best = d.contract;
    return best;
  };
  std::vector<Contract> options = {nearest(Option("SPX", "20260717", 0, "C", "SMART", "SPXW"), 6550),
                                   nearest(Option("SPX", "20260717", 0, "P", "SMART", "SPXW"), 6400),
                                   nearest(FuturesOption("ES", "", 0, "C"), 6585)};
  const auto aapl = details(Option("AAPL", "20260821", 0, ""));
  ASSERT_GT(aapl.size(), 20u);
  for (std::size_t i = aapl.size() / 4; i < aapl.size() * 3 / 4; i += 7) options.push_back(aapl[i].contract);
  std::vector<std::shared_ptr<Ticker>> quotes;
  for (const auto& o : options) quotes.push_back(b.reqMktData(o));
  int beyond = 0;
  for (auto at : {eastern(day, 15, 59) + seconds(59), eastern(day, 10, 3) + seconds(17), eastern(day, 14, 20) + seconds(31),
                  eastern(day, 14, 21) + seconds(2), eastern(day, 9, 30) + seconds(40)}) {
    clock->set(at);
    b.step();
    for (std::size_t i = 0; i < options.size(); ++i) {
      const auto& option = options[i];
      const auto& quote = *quotes[i];
      const std::string what = option.localSymbol + " at " + date::format("%T", easternLocal(at));
      auto today = path::barAt(path::bars(io, b, option, "", "1 D", "1 day"), eastern(day, 0));
      ASSERT_TRUE(today) << what;
      ASSERT_TRUE(quote.high && quote.low && quote.open && quote.last) << what;
      EXPECT_DOUBLE_EQ(*quote.high, today->high) << what;
      EXPECT_DOUBLE_EQ(*quote.low, today->low) << what;
      EXPECT_DOUBLE_EQ(*quote.open, today->open) << what;
      EXPECT_LE(*quote.low, std::min(*quote.open, *quote.last)) << what;
      EXPECT_GE(*quote.high, std::max(*quote.open, *quote.last)) << what;
      if (*quote.high > std::max(*quote.open, *quote.last) || *quote.low < std::min(*quote.open, *quote.last))
        ++beyond;
    }
  }
  EXPECT_GT(beyond, 0) << "no option's range reached beyond its open and last";
}

// Day bars asked together across the clock changes are each day's own: the same as each day
// asked alone (latest first, so that no day follows the one before it).
TEST_F(SimTest, DayBarsAcrossTheClockChangesAreEachDaysOwn) {
  clock->set(eastern(2026_y / 12 / 1, 12));
  auto& b = connected();
  auto aapl = q(Stock("AAPL"));
  for (const char* end : {"20260320", "20261113"}) {
    auto together = path::bars(io, b, aapl, end, "21 D", "1 day");
    ASSERT_GE(together.size(), 14u) << end;
    for (auto it = together.rbegin(); it != together.rend(); ++it) {
      const auto day = date::year_month_day{date::floor<date::days>(easternLocal(it->date))};
      EXPECT_EQ(it->date, eastern(day, 0)) << end;
      auto alone = path::barAt(path::bars(io, b, aapl, yyyymmdd(day), "1 D", "1 day"), it->date);
      ASSERT_TRUE(alone) << yyyymmdd(day);
      path::expectSameShape(*alone, *it, yyyymmdd(day));
    }
  }
}

// The path's own minutes make its whole days exactly: the first open, the last close, the
// extremes, the volume, and the volume-weighted average (every minute alike for an index), for
// every kind of root and driven product and for short and clock-change days.
TEST(PricePathDays, AWholeDayIsItsMinutes) {
  const BrokerCalendar cal = marketBrokerCalendar();
  sim::PricePath path(cal, 42);
  const auto days = {2026_y / 3 / 6,  2026_y / 3 / 9,  2026_y / 4 / 30, 2026_y / 7 / 15, 2026_y / 7 / 31,
                     2026_y / 11 / 2, 2026_y / 11 / 27, 2026_y / 12 / 24, 2027_y / 1 / 29};
  for (const char* symbol : {"AAPL", "SPY", "SPX", "VIX", "ES", "GC"}) {
    const sim::Product& p = *sim::productBySymbol(symbol);
    for (const auto d : days) {
      const auto ses = *cal.sessionOn(d);
      const auto later = ses.close + std::chrono::hours(1);
      const auto whole = *path.over(p, ses.open, ses.close, later);
      double high = -1, low = 1e300, volume = 0, weighted = 0, weight = 0, open = 0, close = 0;
      for (auto t = ses.open; t < ses.close; t += std::chrono::minutes(1)) {
        const auto m = *path.over(p, t, t + std::chrono::minutes(1), later);
        if (t == ses.open) open = m.open;
        close = m.close;
        high = std::max(high, m.high);
        low = std::min(low, m.low);
        volume += m.volume;
        const double w = p.kind == ContractKind::Index ? 1.0 : m.volume;
        weighted += w * m.vwap;
        weight += w;
      }
      const std::string what = std::string(symbol) + " " + yyyymmdd(d);
      EXPECT_EQ(open, whole.open) << what;
      EXPECT_EQ(close, whole.close) << what;
      EXPECT_EQ(high, whole.high) << what;
      EXPECT_EQ(low, whole.low) << what;
      EXPECT_EQ(volume, whole.volume) << what;
      EXPECT_NEAR(weighted / weight, whole.vwap, whole.vwap * 1e-12) << what;
    }
  }
}

// A day's minutes are the same whichever of them is read first and whatever was read before: a
// path asked at moments in a seeded order, across days of different lengths, against one that
// read each whole day first.
TEST(PricePathDays, AMinuteIsTheSameWhicheverIsReadFirst) {
  const BrokerCalendar cal = marketBrokerCalendar();
  sim::PricePath scattered(cal, 42), wholeFirst(cal, 42);
  const auto days = {2026_y / 11 / 27, 2026_y / 7 / 15, 2026_y / 12 / 24, 2026_y / 3 / 9};  // two early closes
  std::vector<std::pair<const sim::Product*, TimePoint>> asks;
  for (const char* symbol : {"AAPL", "SPX", "ES"}) {
    const sim::Product* p = sim::productBySymbol(symbol);
    for (const auto d : days) {
      const auto ses = *cal.sessionOn(d);
      wholeFirst.over(*p, ses.open, ses.close, ses.close + std::chrono::hours(1));
      for (auto t = ses.open; t < ses.close; t += seconds(97)) asks.emplace_back(p, t);
    }
  }
  std::shuffle(asks.begin(), asks.end(), std::mt19937(7));
  for (const auto& [p, t] : asks) {
    const auto minute = floor<minutes>(t);
    const auto later = t + std::chrono::hours(8);
    const std::string what = std::string(p->symbol) + " " + std::to_string(t.time_since_epoch().count());
    ASSERT_EQ(scattered.at(*p, t), wholeFirst.at(*p, t)) << what;
    const auto a = scattered.over(*p, minute, minute + minutes(1), later);
    const auto b = wholeFirst.over(*p, minute, minute + minutes(1), later);
    ASSERT_TRUE(a && b) << what;
    ASSERT_EQ(std::tie(a->open, a->high, a->low, a->close, a->volume, a->vwap),
              std::tie(b->open, b->high, b->low, b->close, b->volume, b->vwap))
        << what;
    const auto day = scattered.dayAt(*p, t);
    const auto sofarA = scattered.over(*p, day.open, day.close, t);
    const auto sofarB = wholeFirst.over(*p, day.open, day.close, t);
    ASSERT_EQ(sofarA.has_value(), sofarB.has_value()) << what;
    if (sofarA) {
      ASSERT_EQ(std::tie(sofarA->open, sofarA->high, sofarA->low, sofarA->close, sofarA->volume, sofarA->vwap),
                std::tie(sofarB->open, sofarB->high, sofarB->low, sofarB->close, sofarB->volume, sofarB->vwap))
          << what;
    }
  }
}

// Every day, week and month bar of stocks, ETFs, indexes, futures and options (a spread's legs
// among them) is the aggregate of the one-minute bars it covers, its average their
// volume-weighted one (each minute alike for an index), over spans drawn at random around clock
// changes, early closes and month ends.
TEST_F(SimTest, EveryCoarseBarIsTheAggregateOfItsMinutes) {
  clock->set(eastern(2027_y / 2 / 2, 12));
  auto& b = connected(42, {.seedOrders = false});
  auto middle = [&](const Contract& asked) {
    auto chain = details(asked);
    if (chain.empty()) throw std::runtime_error("no chain for " + asked.symbol);
    return chain[chain.size() / 2].contract;
  };
  const auto puts = details(Option("SPY", "", 0, "P"));
  ASSERT_GT(puts.size(), 2u);
  std::vector<Contract> instruments = {q(Stock("AAPL")), q(Stock("SPY")), q(Index("SPX")), q(Index("VIX")),
                                       q(Future("ES", "202703")), q(Future("NQ", "202703")),
                                       middle(Option("SPX", "", 0, "C")), middle(FuturesOption("ES", "", 0, "C")),
                                       // the legs of a put spread
                                       puts[puts.size() / 2].contract, puts[puts.size() / 2 + 1].contract};
  const std::vector<std::string> ends = {"20260313", "20260331", "20260630", "20260731", "20261106",
                                         "20261130", "20261231", "20270129"};
  std::mt19937 draw(7);
  for (std::size_t round = 0; round < 2 * instruments.size(); ++round) {
    const Contract& c = instruments[round % instruments.size()];  // every kind, at random spans
    const std::string end = ends[draw() % ends.size()];
    const std::string size = std::vector<std::string>{"1 day", "1 week", "1 month"}[draw() % 3];
    const std::string what = c.symbol + " " + end + " " + size;
    auto coarse = path::bars(io, b, c, end, "3 M", size);
    auto minutes = path::bars(io, b, c, end, "65 D", "1 min");
    ASSERT_GE(coarse.size(), 2u) << what;
    ASSERT_FALSE(minutes.empty()) << what;
    const bool index = c.secType == "IND";  // weighs each minute alike
    int compared = 0;
    // The bars that begin inside the minutes and end before the last one begins.
    for (std::size_t k = 0; k + 1 < coarse.size(); ++k) {
      if (coarse[k].date < minutes.front().date - std::chrono::hours(10)) continue;
      std::vector<BarData> inside;
      double weighted = 0, weight = 0;
      for (const auto& m : minutes) {
        if (m.date < coarse[k].date || m.date >= coarse[k + 1].date) continue;
        inside.push_back(m);
        const double w = index ? 1.0 : m.volume;
        weighted += w * m.average;
        weight += w;
      }
      ASSERT_FALSE(inside.empty()) << what;
      path::expectSameShape(path::aggregate(inside), coarse[k], what);
      if (weight > 0) {
        EXPECT_NEAR(weighted / weight, coarse[k].average, 1e-4 + 1e-9) << what;
      }
      ++compared;
    }
    EXPECT_GT(compared, 0) << what;
  }
}

// Options trade volume in step with their underlying: each minute its share, the day bar their
// sum, the quote's day volume the day's so far. After the close every mark is the last price
// on the tick, the day bar's close.
TEST_F(SimTest, QuotesAndBarsTellTheSameStory) {
  const auto day = 2026_y / 7 / 15;
  clock->set(eastern(day, 14, 20));
  auto& b = connected(42, {.seedOrders = false});
  auto chain = details(Option("SPY", "20260821", 0, "C"));
  ASSERT_FALSE(chain.empty());
  const Contract option = chain[chain.size() / 2].contract;
  const auto minutes = path::bars(io, b, option, "", "1 D", "1 min");
  const auto today = path::barAt(path::bars(io, b, option, "", "1 D", "1 day"), eastern(day, 0));
  ASSERT_TRUE(today);
  double sum = 0;
  for (const auto& m : minutes) sum += m.volume;
  EXPECT_GT(sum, 0);
  EXPECT_DOUBLE_EQ(sum, today->volume);
  EXPECT_DOUBLE_EQ(*b.reqMktData(option)->volume, today->volume);

  clock->set(eastern(day, 17));
  for (const auto& c : {q(Stock("AAPL")), q(Future("ES", "202609")), option}) {
    const auto bar = path::barAt(path::bars(io, b, c, "", "1 D", "1 day"), eastern(day, 0));
    ASSERT_TRUE(bar) << c.localSymbol;
    EXPECT_DOUBLE_EQ(*b.referencePrice(c), bar->close) << c.localSymbol;
  }
}

// An exchange a whole number of quarter hours off UTC changes its date on a quarter hour inside
// a UTC hour: a moment just after its midnight lies in the session that opened then, even after
// a moment of the same UTC hour, before that midnight, was asked.
TEST(PricePathDays, TheExchangeDateChangesOnTheQuarterHour) {
  const auto offset = std::chrono::hours(5) + std::chrono::minutes(45);
  BrokerCalendar cal;
  cal.isTradingDay = [](date::year_month_day d) { return date::weekday{d}.iso_encoding() <= 5; };
  cal.dateOf = [offset](TimePoint t) { return date::year_month_day{date::floor<date::days>(t + offset)}; };
  cal.momentAt = [offset](date::year_month_day d, std::chrono::seconds tod) {
    return TimePoint(date::sys_days{d} + tod - offset);
  };
  cal.hoursOf = [](date::year_month_day) { return std::pair{std::chrono::seconds(0), std::chrono::seconds(6 * 3600)}; };
  sim::PricePath path(cal, 42);
  const sim::Product& p = *sim::productBySymbol("AAPL");
  const TimePoint midnight = cal.momentAt(2026_y / 12 / 2, std::chrono::seconds(0));  // 18:15 UTC the day before
  ASSERT_EQ(path.dayAt(p, midnight - std::chrono::minutes(10)).date, 2026_y / 12 / 1);
  EXPECT_EQ(path.dayAt(p, midnight + std::chrono::minutes(5)).date, 2026_y / 12 / 2);
}

namespace path {

// What weighs in an average over a bar: its volume, or its span for an index (in minutes).
double weightOf(const sim::Product& p, const sim::PathBar& b, TimePoint from, TimePoint to) {
  return p.kind == ContractKind::Index ? duration<double>(to - from).count() / 60 : b.volume;
}

}  // namespace path

// At any moment inside a minute, the minute's bar and the day's so far are made of what has
// traded by then: the average lies within the low and the high so far, the volume grows, and
// the finished minute extends the part seen, its average the part's and the rest's together.
TEST(PricePathMoments, TheRunningMinuteHoldsOnlyWhatHasTraded) {
  const BrokerCalendar cal = marketBrokerCalendar();
  sim::PricePath path(cal, 42);
  std::mt19937 draw(20260715);
  for (const char* symbol : {"AAPL", "ES", "SPX"}) {
    const sim::Product& p = *sim::productBySymbol(symbol);
    for (const auto d : {2026_y / 7 / 15, 2026_y / 3 / 9}) {
      const auto ses = *cal.sessionOn(d);
      const auto later = ses.close + std::chrono::hours(1);
      const auto spanMs = duration_cast<milliseconds>(ses.close - ses.open).count();
      for (int k = 0; k < 60; ++k) {
        TimePoint t = ses.open + milliseconds(1 + draw() % (spanMs - 1));
        if (t == floor<minutes>(t)) t += milliseconds(1);
        const TimePoint minute = floor<minutes>(t), next = minute + minutes(1);
        const std::string what = std::string(symbol) + " " + date::format("%F %T", t);
        const auto part = path.over(p, minute, next, t);
        const auto whole = *path.over(p, minute, next, later);
        const auto day = *path.over(p, ses.open, ses.close, t);
        ASSERT_TRUE(part) << what;
        for (const auto& [name, bar] : {std::pair{"minute", *part}, std::pair{"day", day}}) {
          const double eps = bar.high * 1e-12;
          EXPECT_GE(bar.vwap, bar.low - eps) << what << " " << name;
          EXPECT_LE(bar.vwap, bar.high + eps) << what << " " << name;
          EXPECT_GE(bar.close, bar.low) << what << " " << name;
          EXPECT_LE(bar.close, bar.high) << what << " " << name;
        }
        EXPECT_EQ(whole.open, part->open) << what;
        EXPECT_GE(whole.high, part->high) << what;
        EXPECT_LE(whole.low, part->low) << what;
        EXPECT_GE(whole.volume, part->volume) << what;
        EXPECT_EQ(day.close, part->close) << what;
        EXPECT_GE(day.high, part->high) << what;
        EXPECT_LE(day.low, part->low) << what;
        // What the day had traded before this minute, and the minute's part since.
        const auto before = path.over(p, ses.open, minute, t);
        EXPECT_EQ(day.volume, (before ? before->volume : 0) + part->volume) << what;
        // The rest of the minute adds to the part what the finished minute holds.
        const auto rest = *path.over(p, t, next, later);
        const double wp = path::weightOf(p, *part, minute, t), wr = path::weightOf(p, rest, t, next),
                     ww = path::weightOf(p, whole, minute, next);
        EXPECT_NEAR(wp + wr, ww, 1e-9) << what;
        EXPECT_NEAR(part->vwap * wp + rest.vwap * wr, whole.vwap * ww, whole.vwap * ww * 1e-12) << what;
      }
    }
  }
}

// The live quote of a stock and of a future shows the day so far: its average within its low and
// high, its volume the day bar's, and the running minute's bar its average within its range.
TEST_F(SimTest, TheLiveQuoteIsTheDaySoFar) {
  const auto day = 2026_y / 7 / 15;
  clock->set(eastern(day, 9, 30));
  auto& b = connected(42, {.seedOrders = false});
  const std::vector<Contract> cs = {q(Stock("AAPL")), q(Future("ES", "202609"))};
  std::vector<std::shared_ptr<Ticker>> ts;
  for (const auto& c : cs) ts.push_back(b.reqMktData(c));
  for (int s = 7; s < 6 * 3600 + 1800; s += 613) {
    const TimePoint at = eastern(day, 9, 30) + seconds(s);
    clock->set(at);
    b.step();
    for (std::size_t i = 0; i < cs.size(); ++i) {
      const Ticker& tk = *ts[i];
      const std::string what = cs[i].localSymbol + " " + date::format("%T", easternLocal(at));
      const double halfTick = cs[i].secType == "FUT" ? 0.125 : 0.005;
      ASSERT_TRUE(tk.vwap && tk.high && tk.low && tk.volume) << what;
      EXPECT_GE(*tk.vwap, *tk.low - halfTick) << what;
      EXPECT_LE(*tk.vwap, *tk.high + halfTick) << what;
      const auto today = path::barAt(path::bars(io, b, cs[i], "", "1 D", "1 day"), eastern(day, 0));
      ASSERT_TRUE(today) << what;
      EXPECT_DOUBLE_EQ(*tk.volume, today->volume) << what;
      const auto running = path::barAt(path::bars(io, b, cs[i], "", "1 D", "1 min"), floor<minutes>(at));
      ASSERT_TRUE(running) << what;
      // The bar's prices are on the tick, its average to four places.
      EXPECT_GE(running->average, running->low - halfTick - 5e-5) << what;
      EXPECT_LE(running->average, running->high + halfTick + 5e-5) << what;
    }
  }
}

// Each minute trades its own seeded share of the day: more at the open and the close than at
// midday, hours of unlike volume, the same shares for the same seed, and the day's volume in all.
TEST(PricePathDays, EachMinuteTradesItsOwnShareOfTheDay) {
  const BrokerCalendar cal = marketBrokerCalendar();
  sim::PricePath path(cal, 42), again(cal, 42), other(cal, 43);
  for (const char* symbol : {"AAPL", "ES"}) {
    const sim::Product& p = *sim::productBySymbol(symbol);
    for (const auto d : {2026_y / 7 / 15, 2026_y / 3 / 9, 2026_y / 11 / 27}) {
      const auto ses = *cal.sessionOn(d);
      const auto later = ses.close + std::chrono::hours(1);
      const std::string what = std::string(symbol) + " " + yyyymmdd(d);
      std::vector<double> volumes;
      bool sameAgain = true, sameOther = true;
      for (auto t = ses.open; t < ses.close; t += minutes(1)) {
        volumes.push_back(path.over(p, t, t + minutes(1), later)->volume);
        sameAgain = sameAgain && again.over(p, t, t + minutes(1), later)->volume == volumes.back();
        sameOther = sameOther && other.over(p, t, t + minutes(1), later)->volume == volumes.back();
      }
      EXPECT_TRUE(sameAgain) << what;
      EXPECT_FALSE(sameOther) << what;
      const double day = path.over(p, ses.open, ses.close, later)->volume;
      double sum = 0;
      for (double v : volumes) sum += v;
      EXPECT_EQ(sum, day) << what;
      auto mean = [&](std::size_t from, std::size_t to) {
        double s = 0;
        for (std::size_t i = from; i < to; ++i) s += volumes[i];
        return s / static_cast<double>(to - from);
      };
      const std::size_t n = volumes.size(), third = n / 3;
      const double open = mean(0, 30), close = mean(n - 30, n), midday = mean(third, n - third);
      EXPECT_GT(open, 1.5 * midday) << what;
      EXPECT_GT(close, 1.5 * midday) << what;
      std::set<double> hourly;
      for (std::size_t h = 0; h + 60 <= n; h += 60) hourly.insert(mean(h, h + 60));
      EXPECT_EQ(hourly.size(), n / 60) << what << ": hours of equal volume";
    }
  }
}

// Ticks, averages and the minutes' lots round half away from zero without the library's call,
// to the same double: halves either side, the last double short of a half, a zero's sign, and
// numbers too large to have a fraction.
TEST(SimRounding, RoundsAsTheLibraryDoes) {
  const double nearHalf = std::nextafter(0.5, 0.0);
  for (double x : {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, nearHalf, -nearHalf, 1.5, -1.5, 2.5, -2.5, 2.4999999999999996,
                   123456.5, -123456.5, 0x1p52 - 0.5, -(0x1p52 - 0.5), 0x1p52 + 1, -0x1p53, 1e300, -1e300,
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    const double got = sim::roundHalfAway(x), want = std::round(x);
    EXPECT_EQ(got, want) << x;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << x;
  }
  EXPECT_TRUE(std::isnan(sim::roundHalfAway(std::numeric_limits<double>::quiet_NaN())));
  // Seeded values of every size and sign, and the halves and their neighbours.
  for (std::uint64_t i = 0; i < 200000; ++i) {
    const std::uint64_t k = sim::mix(i);
    const double scale = std::ldexp(1.0, static_cast<int>(k % 60) - 4);
    double x = (static_cast<double>(k >> 11) / 9007199254740992.0) * scale;
    if (i % 3 == 0) x = std::floor(x) + 0.5;
    if (i % 7 == 0) x = std::nextafter(x, (i & 8) ? 0.0 : 1e308);
    if (k & 1) x = -x;
    const double got = sim::roundHalfAway(x), want = std::round(x);
    ASSERT_EQ(got, want) << std::hexfloat << x;
    ASSERT_EQ(std::signbit(got), std::signbit(want)) << std::hexfloat << x;
  }
}
