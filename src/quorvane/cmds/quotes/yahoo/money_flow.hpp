#pragma once
// Money flow of price bars: per bar the typical price (high + low + close) / 3 times the volume,
// signed by whether the bar closed above its typical price (inflow) or not (outflow); totals,
// the money-flow index, the accumulation change, bar counts, the strongest and latest bars, and
// for bars of 1, 2 or 5 minutes half-hour buckets (flow_buckets.hpp).
//
// A bar without high, low or close is skipped (counted in the note); a missing volume counts
// as 0.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane/cmds/quotes/yahoo/flow_buckets.hpp"
#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::moneyflow {

// The bars as parallel arrays, one entry per bar in time order; NaN marks a missing value.
struct BarArrays {
  const velkit::Column& times;  // bar labels
  std::span<const double> close, high, low, volume;
};

// The typed answer; rounding happens when it becomes the flow map.
struct Flow {
  double inflow = 0, outflow = 0, net = 0;  // outflow: the sum of negative flows (<= 0)
  double mfi = 100.0;
  double adChange = 0;
  std::int64_t totalBars = 0, inflowBars = 0, outflowBars = 0;
  std::size_t skipped = 0;  // bars without high, low or close
  // Bar positions: the five strongest inflow and outflow bars, the ten latest bars.
  std::vector<std::size_t> topInflow, topOutflow, recent;
  std::vector<double> signedFlow;   // per bar; NaN for a skipped bar
  std::vector<std::int8_t> direction;  // per bar +1 or -1; 0 for a skipped bar
  std::optional<std::vector<Bucket>> buckets;
};

inline constexpr const char* kNote =
    "Flow direction per bar: close > typical_price → inflow (buyer pressure). Based on OHLCV, not tick-level "
    "order flow.";

// Whether bars of this interval are summed into half-hour buckets ("1m", "2m", "5m").
bool bucketsFor(const std::string& interval);

// The flow of the bars; with `buckets` the half-hour buckets too. Throws ValueError for
// arrays of different lengths, and when buckets are asked for and a bar's label is not a
// date-time.
Flow computeFlow(const BarArrays& bars, bool buckets);

// The flow map: "flow_direction", "summary", "bar_stats", "top_inflow", "top_outflow",
// "recent_bars", "hourly_buckets" (null without buckets), "note". The rvalue form moves the
// bucket texts into the map.
velkit::Value flowMap(const Flow& flow, const BarArrays& bars, const std::string& interval);
velkit::Value flowMap(Flow&& flow, const BarArrays& bars, const std::string& interval);

// The flow map of a price history (columns "Close", "High", "Low", "Volume", labelled by bar
// time), or {"error": "No data for period=..., interval=..."} when it has no usable bar. A
// missing column throws std::out_of_range; a cell that is no number throws ValueError.
velkit::Value flowOfHistory(const velkit::Table& hist, const std::string& period, const std::string& interval);

}  // namespace quorvane::moneyflow
