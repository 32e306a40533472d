#pragma once
// The live quote record the core keeps per live quote.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/price_levels.hpp"

namespace quorvane {

struct QuoteRecord {
  std::shared_ptr<Ticker> ticker;
  Contract contract;
  std::map<double, double> ema;          // duration (seconds) to value
  std::map<long long, LevelBreacher> levels;  // bar seconds to the alert set armed for that bar size
  double quoteflow = 0;
  TimePoint created{};

  std::optional<double> bid() const { return ticker ? ticker->bid : std::nullopt; }
  std::optional<double> ask() const { return ticker ? ticker->ask : std::nullopt; }
  std::optional<double> last() const { return ticker ? ticker->last : std::nullopt; }
  std::optional<double> high() const { return ticker ? ticker->high : std::nullopt; }
  std::optional<double> low() const { return ticker ? ticker->low : std::nullopt; }
  std::optional<double> vwap() const { return ticker ? ticker->vwap : std::nullopt; }
  std::optional<Greeks> modelGreeks() const { return ticker ? ticker->modelGreeks : std::nullopt; }
  // The midpoint when both sides are present, else the last price.
  std::optional<double> current() const;
  // Seconds since the ticker last changed.
  double age(TimePoint now) const;
};

}  // namespace quorvane
