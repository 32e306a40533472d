#pragma once
// Seeded price model of the simulated broker: one price history per underlying (ETFs and index
// futures follow their index) that the live walk continues from the start, futures curves by
// carry, Black-Scholes option prices with a per-underlying volatility and skew, and quotes with
// realistic spreads. Prices move only while the calendar's regular session runs.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/sim/pricing.hpp"
#include "quorvane/sim/products.hpp"
#include "quorvane/sim/universe.hpp"

namespace quorvane::sim {

inline constexpr double kRate = 0.04;  // risk-free rate of the model

struct Quote {
  std::optional<double> bid, ask, last;
  double mark = 0;  // model price
  double bidSize = 0, askSize = 0, lastSize = 0;
  std::optional<double> open, high, low, close, volume, vwap;
  std::optional<Greeks> greeks;
  std::optional<double> impliedVolatility;  // at the money for an underlying with options
  double tick = 0.01;
};

class Market {
 public:
  // The live walk starts at `start` from the history's level there.
  Market(BrokerCalendar calendar, std::uint64_t seed, std::chrono::milliseconds tickInterval, TimePoint start);

  // One tick of the live walk at `now` (the caller steps only while the session runs).
  void step(TimePoint now);
  long long steps() const { return steps_; }

  // Live price level of an underlying before any futures carry.
  double level(const Product& s) const;
  // Level of an underlying at moment `t` of its history: the seeded path before the start, the
  // live walk since; at the last step it is the live level.
  double levelAt(const Product& s, TimePoint t) const;
  // Model price of any contract of the universe; nullopt when it cannot be priced.
  std::optional<double> mark(const Universe& u, const Contract& c, TimePoint now) const;
  std::optional<Quote> quote(const Universe& u, const Contract& c, TimePoint now) const;
  // Model price at moment `t` of the history.
  std::optional<double> markAt(const Universe& u, const Contract& c, TimePoint t) const;

  double impliedVol(const Product& s, double spot, double strike) const;
  // Years from `now` to the expiry moment of an option.
  double yearsToExpiry(const Universe& u, const Contract& option, TimePoint now) const;

 private:
  struct Session {
    double open = 0, high = 0, low = 0, close = 0;
    TimePoint openAt, closeAt;  // the open of the session, the close of the one before
  };
  struct Flow {
    double volume = 0, notional = 0;
  };
  const Product& root(const Product& s) const;
  double ratio(const Product& s) const;
  // Log level of a root underlying's seeded path at `t`, and the trading clock it runs on.
  double pathLog(const Product& root, TimePoint t) const;
  double tradingClock(TimePoint t) const;
  double noise(const Product& root, double clock) const;
  double rootLogAt(const Product& root, TimePoint t) const;
  double futurePrice(const FutureDef& f, TimePoint now, std::optional<TimePoint> at) const;
  double carryFactor(const FutureDef& f, TimePoint now) const;
  struct Valued {
    OptionValue value;
    double spot = 0, iv = 0;
  };
  // An option's value at `t`, its underlying live (no `at`) or at moment `at` of its history.
  std::optional<Valued> valueOption(const Universe& u, const Contract& c, TimePoint t,
                                    std::optional<TimePoint> at) const;
  std::optional<Quote> underlyingQuote(const Universe& u, const Contract& c, TimePoint now) const;
  std::optional<Quote> optionQuote(const Universe& u, const Contract& c, TimePoint now) const;
  std::optional<Quote> bagQuote(const Universe& u, const Contract& c, TimePoint now) const;
  std::uint64_t key(long long id, std::uint64_t salt) const;

  BrokerCalendar calendar_;  // expiries and last trading days close on its clock
  std::uint64_t seed_;
  double stepSd_;  // volatility scale of one tick (square root of its share of a trading year)
  TimePoint start_;
  long long steps_ = 0;
  std::map<int, double> logLevel_;  // live walks of the root underlyings, by product code
  std::map<int, double> pathBase_;  // log level of each root's path where the noise is zero
  std::map<int, double> startLog_;  // log levels at the start
  // The live walk's log levels at its steps, one entry a minute (the latest step of it).
  std::vector<std::pair<TimePoint, std::map<int, double>>> walked_;
  std::map<int, Session> session_;  // by root product code
  std::map<int, Flow> flow_;        // traded volume of every underlying, by product code
  // The session of the last day the trading clock was read on, and the clock's reading from
  // the close before it until its open.
  struct ClockDay {
    date::year_month_day day;
    std::optional<BrokerCalendar::Session> session;
    double sinceClose = 0;
  };
  mutable std::optional<ClockDay> clockDay_;
};

}  // namespace quorvane::sim
