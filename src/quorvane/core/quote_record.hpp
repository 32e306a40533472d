#pragma once
// The live quote record the core keeps per live quote.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/price_levels.hpp"
#include "quorvane/core/quote_flow.hpp"

namespace quorvane {

// The midpoint of a ticker when both sides are present, else its last price.
std::optional<double> currentPrice(const Ticker& t);

struct QuoteRecord {
  std::shared_ptr<Ticker> ticker;
  Contract contract;
  std::map<double, double> ema;          // duration (seconds) to value
  std::map<long long, LevelBreacher> levels;  // bar seconds to the alert set armed for that bar size
  QuoteFlow quoteflow;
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

  // The durations whose averages every live record keeps in `ema`, shortest first.
  static const std::vector<double>& trendSeconds();
  // A quote update at `now`: advances the trend averages and records the price in `quoteflow`.
  void quoteUpdated(TimePoint now);
  // Advances the average of `seconds` to `price` at `now`, by the time since its own last step
  // (an average not kept yet starts at `price`). Steps at one time move it once.
  void advanceEma(double seconds, double price, TimePoint now);
  // Starts the average of `seconds` afresh at `price` (none: at the next step); a trend
  // average already kept keeps its history.
  void startEma(double seconds, std::optional<double> price, TimePoint now);
  // The average of `seconds` once it has taken `seconds` of prices by `now`; nothing before
  // (a young average still mostly reflects its first price).
  std::optional<double> settledEma(double seconds, TimePoint now) const;

 private:
  std::map<double, TimePoint> emaTime_;   // when each average last stepped
  std::map<double, TimePoint> emaSince_;  // when each average took its first price
};

}  // namespace quorvane
