#pragma once
// Seeded price model of the simulated broker: a random walk per underlying (ETFs and index
// futures follow their index), futures curves by carry, Black-Scholes option prices with a
// per-underlying volatility and skew, and quotes with realistic spreads.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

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
  Market(BrokerCalendar calendar, std::uint64_t seed, std::chrono::milliseconds tickInterval);

  void step();
  long long steps() const { return steps_; }

  // Price level of an underlying before any futures carry.
  double level(const Product& s) const;
  // Model price of any contract of the universe; nullopt when it cannot be priced.
  std::optional<double> mark(const Universe& u, const Contract& c, TimePoint now) const;
  std::optional<Quote> quote(const Universe& u, const Contract& c, TimePoint now) const;
  // Model price at moment `t` with every underlying level scaled by `scale` (for price history).
  std::optional<double> markAt(const Universe& u, const Contract& c, TimePoint t, double scale) const;

  double impliedVol(const Product& s, double spot, double strike) const;
  // Years from `now` to the expiry moment of an option.
  double yearsToExpiry(const Universe& u, const Contract& option, TimePoint now) const;

 private:
  struct Session {
    double open = 0, high = 0, low = 0, close = 0;
  };
  struct Flow {
    double volume = 0, notional = 0;
  };
  const Product& root(const Product& s) const;
  double ratio(const Product& s) const;
  double futurePrice(const FutureDef& f, TimePoint now) const;
  double carryFactor(const FutureDef& f, TimePoint now) const;
  struct Valued {
    OptionValue value;
    double spot = 0, iv = 0;
  };
  std::optional<Valued> valueOption(const Universe& u, const Contract& c, TimePoint t, double scale) const;
  std::optional<Quote> underlyingQuote(const Universe& u, const Contract& c, TimePoint now) const;
  std::optional<Quote> optionQuote(const Universe& u, const Contract& c, TimePoint now) const;
  std::optional<Quote> bagQuote(const Universe& u, const Contract& c, TimePoint now) const;
  std::uint64_t key(long long id, std::uint64_t salt) const;

  BrokerCalendar calendar_;  // expiries and last trading days close on its clock
  std::uint64_t seed_;
  double stepSd_;  // volatility scale of one tick (square root of its share of a trading year)
  long long steps_ = 0;
  std::map<int, double> logLevel_;  // walks of the root underlyings, by product code
  std::map<int, Session> session_;  // by root product code
  std::map<int, Flow> flow_;        // traded volume of every underlying, by product code
};

}  // namespace quorvane::sim
