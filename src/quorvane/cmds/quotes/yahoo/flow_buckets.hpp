#pragma once
// Half-hour buckets of intraday money flow. Bars are bucketed by their start time on the
// US/Eastern wall clock, whatever the host's zone or the label's own zone (a label without
// zone is read as Eastern wall-clock time).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velkit/table/column.hpp"
#include "velkit/value.hpp"

namespace quorvane::moneyflow {

// One half-hour slot holding at least one bar. Sums are rounded when finished: inflow and
// outflow to whole values, avg_close, high and low to cents.
struct Bucket {
  std::string time;  // slot start, "2024-01-05 09:30:00-05:00"
  double inflow = 0, outflow = 0;  // outflow as a magnitude
  std::int64_t inflowBars = 0, outflowBars = 0, totalBars = 0, totalVolume = 0;
  double avgClose = 0;
  std::optional<double> high, low;  // nothing when every high (low) of the slot is missing
  double netFlow = 0;
  const char* dominant = "neutral";  // "inflow", "outflow" or "neutral"
};

// The buckets in ascending order of their time text. Entry i of each sequence belongs to bar i;
// `direction` is +1 (inflow) or -1 per bar, 0 for a bar to leave out. Volumes are cut to whole
// numbers toward zero, a missing (NaN) volume counting 0. Throws ValueError for a kept bar whose
// label is not a date-time, and when the sequences differ in length.
std::vector<Bucket> _aggregate_buckets(const velkit::Column& times, std::span<const double> close,
                                       std::span<const double> high, std::span<const double> low,
                                       std::span<const double> volume, std::span<const std::int8_t> direction,
                                       std::span<const double> signedFlow);

// {"time", "inflow", "outflow", "inflow_bars", "outflow_bars", "total_bars", "total_volume",
// "avg_close", "high", "low", "net_flow", "dominant"}; the rvalue form moves the time text in.
velkit::Value bucketRecord(const Bucket& b);
velkit::Value bucketRecord(Bucket&& b);

// The members of a map, to append keys known to be distinct without the map's search for them.
using Members = std::vector<velkit::Value::object_t::value_type>;
inline Members& membersOf(velkit::Value& map) { return static_cast<Members&>(map.get_ref<velkit::Value::object_t&>()); }

// A volume as a whole number: truncated toward zero; NaN and infinities count 0.
std::int64_t wholeVolume(double v);

}  // namespace quorvane::moneyflow
