#pragma once
// The one price history of every underlying: a pure function of the seed, the product and the
// moment. Each trading day's close is a point of a seeded multi-scale walk; the day opens at a
// gap from the close before, and its high, low and volume are fixed with it, so a day's bar
// needs none of its minutes. The minutes bridge the open to the close within the day's range;
// inside a minute the price passes through the minute's high and low on a fixed shape. Every
// quote, fill and bar reads it, so a bar of any size is the aggregate of the minutes it spans.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/sim/bounded_cache.hpp"
#include "quorvane/sim/products.hpp"

namespace quorvane::sim {

// What traded over a span: prices, volume, and the average price of what traded in it (an index,
// trading nothing, weighs each moment alike).
struct PathBar {
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0;
  double vwap = 0;
};

// A moment of the path and its price there.
struct PathPoint {
  TimePoint at;
  double price = 0;
};
// What one minute of the path did inside a span: its first and last points, the extremes it
// turned at in between, and its activity (its volume; an index, trading nothing, has a seeded
// activity of its own): of the day before it, in it, and of the whole day.
struct PathPiece {
  date::year_month_day day;
  PathPoint open, close;
  PathPoint turns[2];
  int turnCount = 0;
  double before = 0, traded = 0, dayTotal = 0;
};

class PricePath {
 public:
  PricePath(BrokerCalendar calendar, std::uint64_t seed);

  // The price of `s` at `t`: inside a session the path's, outside it the last close.
  double at(const Product& s, TimePoint t);
  // A factor every price of a trading day is scaled by (a future's carry over its underlying).
  using DayScale = std::function<double(date::year_month_day)>;
  // What traded over [from, to) up to `now` (a bar not ended shows what has happened), each
  // day's prices scaled by `scale` when given; nothing when no session ran in it by then.
  std::optional<PathBar> over(const Product& s, TimePoint from, TimePoint to, TimePoint now,
                              const DayScale& scale = {});
  // Each minute's piece of [from, to) up to `now`, in order.
  void eachPiece(const Product& s, TimePoint from, TimePoint to, TimePoint now,
                 const std::function<void(const PathPiece&)>& visit);
  // The regular session under way or last ended at `t` (the one whose prices hold at `t`),
  // and the close of the trading day before it.
  struct Day {
    date::year_month_day date;
    TimePoint open, close;
    TimePoint previousCloseAt;  // the close of the trading day before
    date::year_month_day previousDate;  // that trading day
    double previousClose = 0;   // of the product asked
    double activity = 0;        // of the whole day (see PathPiece)
  };
  Day dayAt(const Product& s, TimePoint t);
  // Trading days whose minutes are kept at most.
  static constexpr std::size_t kCachedDays = 64;  // about 2 MB of minutes
  std::size_t cachedDays() const { return sessions_.size(); }

 private:
  struct Minute {
    double open, high, low, close;
    float first, second;  // fractions of the minute at which its extremes are reached
    bool highFirst;
    float volume;  // its activity: an index's is no volume (see PathPiece)
    // The day before this minute: its highest and lowest, and its sums.
    double highBefore, lowBefore, volumeBefore, notionalBefore;
    double notional;  // of the whole minute
  };
  // What a day fixes before its minutes: its session, its open, high, low and close (logs of the
  // root's level), the minutes that reach the high and the low, and its volume.
  struct Facts {
    date::year_month_day date;
    TimePoint open, close, previousCloseAt;
    date::year_month_day previousDate;
    double previousClose = 0;
    double openLog = 0, highLog = 0, lowLog = 0, closeLog = 0, ratio = 1;
    std::size_t minutes = 1, highMinute = 0, lowMinute = 0;
    double lots = 0;  // mean lots a minute
    double activity = 0;  // lots of the whole day times the lot (its volume but for an index)
    PathBar whole;
    double weight = 0;  // of the day's VWAP: its volume, or its minutes for an index
    std::uint64_t dayKey = 0, flowKey = 0;
  };
  // What laying out a day's minutes needs beyond its facts: the bridge from the open to the close,
  // each minute's seeded weight in the day's lots, and the sums of the minutes laid out so far.
  struct Layout {
    // At each minute's end (written before they are read, so never cleared first).
    std::unique_ptr<double[]> swing, line;
    double scale = 1, sdMin = 0;
    std::unique_ptr<double[]> flow;
    double flowSum = 0, flowThrough = 0, lotsPlaced = 0;
    double weight = 0, notional = 0, high = 0, low = 0;
    bool index = false;
    double lot = 1;
  };
  // A trading day's minutes, laid out from the open as far as they have been read.
  struct Session {
    Facts facts;
    // Minute `i` (below facts.minutes), the minutes before it laid out first.
    const Minute& minute(std::size_t i) const {
      if (i >= laidOut.size()) layOut(i);
      return laidOut[i];
    }
    void layOut(std::size_t upTo) const;
    mutable std::vector<Minute> laidOut;
    mutable std::unique_ptr<Layout> layout;  // gone once every minute is laid out
  };
  using Key = std::pair<int, long long>;  // product code, day number
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  using SessionPtr = std::shared_ptr<const Session>;

  Facts facts(const Product& s, date::year_month_day d);
  // What `use` answers of a day's facts, read in place.
  template <class Use>
  auto readFacts(const Product& s, date::year_month_day d, Use&& use) {
    return facts_.read({s.code, date::sys_days{d}.time_since_epoch().count()}, [&] { return fix(s, d); },
                       std::forward<Use>(use));
  }
  Facts fix(const Product& s, date::year_month_day d);
  SessionPtr session(const Product& s, date::year_month_day d);
  // What `use` answers of a day's session, read in place (its pointer not copied).
  template <class Use>
  auto readSession(const Product& s, date::year_month_day d, Use&& use) {
    return sessions_.read({s.code, date::sys_days{d}.time_since_epoch().count()},
                          [&] { return std::make_shared<const Session>(build(s, d)); },
                          std::forward<Use>(use));
  }
  Session build(const Product& s, date::year_month_day d);
  // A whole day: its session, its bar with the average of its minutes, and that average's weight.
  struct Whole {
    TimePoint open, close;
    PathBar bar;
    double weight = 0;
  };
  Whole wholeDay(const Product& s, date::year_month_day d);
  // The log close of a root underlying on a trading day.
  double closeLog(const Product& root, date::year_month_day d);
  double base(const Product& root);
  double noise(const Product& root, long long dayClock) const;
  // The trading day of the session under way or last ended at `t`.
  date::year_month_day heldDay(const Product& s, TimePoint t);
  date::year_month_day dateOf(TimePoint t);
  date::year_month_day dayBefore(date::year_month_day d) const;
  // The minutes of a session that [a, b) covers (a, b inside it), and the fractions of each
  // covered: all of it but at the first and the last.
  struct Covered {
    std::size_t first = 0, last = 0;
    long long ma = 0, mb = 0;  // milliseconds of a and b from the open
    bool toClose = false;
    double from(std::size_t i) const;
    double to(std::size_t i) const;
  };
  static Covered covered(const Session& ses, TimePoint a, TimePoint b);
  static double priceIn(const Minute& m, double f);
  // One straight leg of a minute's path, from fraction x0 at p0 to x1 at p1.
  struct Leg {
    double x0, x1, p0, p1;
  };
  static Leg legOf(const Minute& m, int k);
  // The notional traded over fractions [f0, f1] of a minute (an index's: its time-weighted sum).
  static double notionalIn(const Minute& m, double f0, double f1, bool index, double lot);
  static double indexNotional(const Minute& m, double f0, double f1);
  // The whole minute's, which the minute keeps once laid out.
  static double wholeNotional(const Minute& m, bool index, double lot);
  // The notional of lots (a, b] of a minute that trades `n` lots.
  static double lotsNotional(const Minute& m, double a, double b, double n, double lot);
  // Each minute's weight in a session of `n` minutes before its seeded part: heavier at the open
  // and the close.
  const std::vector<double>& flowShape(std::size_t n);
  static double lotsIn(const Minute& m, double f, double lot);
  static double volumeIn(const Minute& m, double f, double lot);
  // What weighs in the average over fractions [f0, f1] of a minute: its volume, or its time for an index.
  static double weightIn(const Minute& m, double f0, double f1, bool index, double lot);

  BrokerCalendar calendar_;
  std::uint64_t seed_;
  BoundedCache<int, double> base_{128};  // log level of each root's walk where its noise is zero
  BoundedCache<Key, SessionPtr, KeyHash> sessions_{kCachedDays};
  BoundedCache<Key, Facts, KeyHash> facts_{1 << 14};
  BoundedCache<Key, double, KeyHash> closes_{1 << 14};  // log closes of the roots
  BoundedCache<Key, Whole, KeyHash> wholes_{1 << 14};
  std::vector<double> flowShape_;  // of the session length last asked
  // The session `over` last read minutes of.
  struct Recent {
    int code = 0;
    SessionPtr session;
  } recent_;
  // Exchange dates by the quarter hour of the moment: the calendar's zone is a whole number of
  // quarter hours off UTC (BrokerCalendar), so its date changes only on a quarter hour.
  using QuarterHours = std::chrono::duration<long long, std::ratio<900>>;
  BoundedCache<long long, date::year_month_day> dates_{1 << 14};
};

}  // namespace quorvane::sim
