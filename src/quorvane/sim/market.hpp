#pragma once
// Seeded price model of the simulated broker: one price path per underlying (ETFs and index
// futures follow their index) that every quote, fill and bar reads, futures curves by carry,
// Black-Scholes option prices with a per-underlying volatility and skew, and quotes with
// realistic spreads. Prices move only while the calendar's regular session runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/sim/bounded_cache.hpp"
#include "quorvane/sim/pricepath.hpp"
#include "quorvane/sim/pricing.hpp"
#include "quorvane/sim/products.hpp"
#include "quorvane/sim/universe.hpp"

namespace quorvane::sim {

inline constexpr double kRate = 0.04;  // risk-free rate of the model

struct Quote {
  std::optional<double> bid, ask, last;
  double mark = 0;  // model price
  double bidSize = 0, askSize = 0, lastSize = 0;
  // The day so far (a Day quote only); `close` is the trading day before's, which the day's
  // P&L starts from.
  std::optional<double> open, high, low, close, volume, vwap;
  std::optional<Greeks> greeks;
  std::optional<double> impliedVolatility;  // at the money for an underlying with options
  double tick = 0.01;
};

// Where a marketable order trades: at the touch shown, a buy at the ask, a sell at the bid;
// nothing where that side shows no price. A single instrument's zero bid has no buyer behind it;
// a spread's net side may be zero or negative, and is missing where a leg's is.
inline std::optional<double> touchOf(const Quote& q, bool buy, bool spread = false) {
  const std::optional<double>& side = buy ? q.ask : q.bid;
  if (!side || (!spread && *side <= 0)) return std::nullopt;
  return side;
}

// What a quote holds: the touch alone (bid, ask, last, mark, sizes, greeks), or the day's figures
// besides (open, high, low, close, volume, VWAP), which an option folds its minutes for.
enum class QuoteScope { Touch, Day };

class Market {
 public:
  // The market's clock starts at `start`; prices depend on the moment alone.
  Market(BrokerCalendar calendar, std::uint64_t seed, TimePoint start);

  // One tick at `now` (the caller steps only while the session runs).
  void step(TimePoint now);

  // Price level of an underlying before any futures carry, at the last tick.
  double level(const Product& s) const;
  // Level of an underlying at moment `t` of its path.
  double levelAt(const Product& s, TimePoint t) const;
  // What a contract traded over [from, to), as seen at `now`; nothing when it did not trade
  // then (or cannot be priced). An option's bar follows its underlying's.
  std::optional<PathBar> bar(const Universe& u, const Contract& c, TimePoint from, TimePoint to, TimePoint now) const;
  // Trading days whose minutes the path keeps (bounded, whatever the run's length).
  std::size_t cachedDays() const { return path_.cachedDays(); }
  // An option whose quote is live: its day's figures are kept with it (not in a bounded cache
  // the other live quotes may evict), so that each of its quotes folds only the minutes since the
  // one before, however many are live. `forget` ends it.
  void follow(long long conId);
  void forget(long long conId);
  // Model price of any contract of the universe; nullopt when it cannot be priced.
  std::optional<double> mark(const Universe& u, const Contract& c, TimePoint now) const;
  std::optional<Quote> quote(const Universe& u, const Contract& c, TimePoint now,
                             QuoteScope scope = QuoteScope::Day) const;
  // Model price at moment `t` of the history.
  std::optional<double> markAt(const Universe& u, const Contract& c, TimePoint t) const;

  // A future's price at moment `t` of its history.
  double futurePriceAt(const FutureDef& f, TimePoint t) const;

  double impliedVol(const Product& s, double spot, double strike) const;
  // Years from `now` to the expiry moment of an option.
  double yearsToExpiry(const Universe& u, const Contract& option, TimePoint now) const;
  // Whether an option settles on its expiration day's opening print (a monthly index class
  // beside a weekly one): it last trades the trading day before its expiration.
  static bool settlesAtOpen(const Universe& u, const Contract& option);

 private:
  // A future's carry over its underlying on a trading day.
  double carryOn(const FutureDef& f, date::year_month_day day) const;
  // The carry of the trading day whose prices hold at `now`.
  double carryFactor(const FutureDef& f, TimePoint now) const;
  // An underlying contract's product and, for a future, its listing: nothing when the universe
  // does not price it as such.
  struct Underlying {
    const Product* product = nullptr;
    const FutureDef* future = nullptr;
  };
  std::optional<Underlying> underlyingOf(const Universe& u, const Contract& c) const;
  // What every price of an underlying contract on a trading day is its product's path times:
  // a future's carry of that day, 1 for anything else. Its quotes, bars and closes all take it.
  double scaleOn(const Underlying& x, date::year_month_day day) const;
  // The close of the trading day before `day` (the one whose prices hold) of underlying `c`, `x`,
  // on its tick: the last price of that day's bar.
  double closeBefore(const Universe& u, const Contract& c, const Underlying& x, const PricePath::Day& day) const;
  struct Valued {
    OptionValue value;
    double spot = 0, iv = 0;
  };
  // An option's value at `t`, its underlying live (no `at`) or at moment `at` of its history.
  std::optional<Valued> valueOption(const Universe& u, const Contract& c, TimePoint t,
                                    std::optional<TimePoint> at) const;
  // What an option traded, folded minute by minute: the bar so far, its notional, the last
  // point of its underlying's path folded, and the weight its underlying traded by then.
  struct OptionFold {
    std::optional<PathBar> bar;
    double notional = 0;
    PathPoint last;
    double through = 0;
    std::optional<PathBar> result() const;
  };
  struct OptionMinutes;  // values an option's minutes and folds them
  std::optional<OptionMinutes> optionMinutes(const Universe& u, const Contract& c) const;
  // What an option traded over [from, to) as seen at `now`, minute by minute.
  std::optional<PathBar> optionBar(const Universe& u, const Contract& c, TimePoint from, TimePoint to,
                                   TimePoint now) const;
  // The same fold from the open of `day` to `now`, its whole minutes folded once.
  std::optional<OptionFold> optionDaySoFar(const Universe& u, const Contract& c, const PricePath::Day& day,
                                        TimePoint now) const;
  // The moment an option expires.
  TimePoint expiryAt(const Universe& u, const Contract& c) const;
  std::optional<Quote> underlyingQuote(const Universe& u, const Contract& c, TimePoint now, QuoteScope scope) const;
  std::optional<Quote> optionQuote(const Universe& u, const Contract& c, TimePoint now,
                                   QuoteScope scope) const;
  // An option's day so far: open, previous close, high, low and volume.
  void optionDayFigures(const Universe& u, const Contract& c, const Product& s, TimePoint now, double price,
                        Quote& out) const;
  // An option's open and previous close, valued once for a trading day.
  struct OptionDay {
    double open = 0, close = 0;
  };
  std::optional<OptionDay> optionDay(const Universe& u, const Contract& c, const PricePath::Day& day) const;
  // A price on the tick of a contract's market rule, as its bars show it.
  static double onTick(const Universe& u, const Contract& c, double price);
  std::optional<Quote> bagQuote(const Universe& u, const Contract& c, TimePoint now) const;
  std::uint64_t key(long long id, std::uint64_t salt) const;
  // An option's volume on a trading day.
  double optionDayVolume(long long id, date::year_month_day d) const;
  // What an option of `dayVolume` a day has traded once its underlying's activity reached
  // `through` of the day's `total`: its minutes and its day so far both count by it.
  static double optionVolumeThrough(double dayVolume, double through, double total);

  BrokerCalendar calendar_;  // expiries and last trading days close on its clock
  std::uint64_t seed_;
  TimePoint now_;  // the last tick
  mutable PricePath path_;
  // An option's open and previous close, fixed for a trading day, by contract id and day number.
  struct DayKeyHash {
    std::size_t operator()(const std::pair<long long, long long>& k) const noexcept;
  };
  mutable BoundedCache<std::pair<long long, long long>, std::optional<OptionDay>, DayKeyHash> optionDays_{4096};
  // An option's whole minutes of a day folded: every kCheckpoint-th one, and the last asked.
  static constexpr std::size_t kCheckpoint = 15;
  struct OptionFolds {
    std::vector<OptionFold> checkpoints{OptionFold{}};
    std::size_t minutes = 0;
    OptionFold frontier;
  };
  mutable BoundedCache<std::pair<long long, long long>, std::shared_ptr<OptionFolds>, DayKeyHash> optionFolds_{1024};
  // The same two of each followed option, for the trading day last asked.
  struct Followed {
    long long day = std::numeric_limits<long long>::min();
    std::optional<std::optional<OptionDay>> fixed;
    std::shared_ptr<OptionFolds> folds;
  };
  mutable std::unordered_map<long long, Followed> followed_;
  // The followed entry of an option, started afresh on a new trading day; null when not followed.
  Followed* followedOn(long long conId, long long day) const;
  // A key for seeded sizes that follows the moment, a second at a time.
  std::uint64_t momentKey(long long id, TimePoint t) const;
};

}  // namespace quorvane::sim
