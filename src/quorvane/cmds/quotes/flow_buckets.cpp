/*
 * Sums price bars into half-hour slots of Eastern time, split into inflow and outflow.
 * _aggregate_buckets takes parallel columns with one element per bar, turns each time label into
 * an Eastern wall clock and rounds it down to its slot. A slot gathers raw sums in a Fill, and
 * finish rounds them into a Bucket only after the last bar, so rounding errors don't build up.
 * bucketRecord then turns a Bucket into a result map.
 */
#include "quorvane/cmds/quotes/flow_buckets.hpp"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::moneyflow {

namespace {

using velkit::Micros;
using velkit::Timestamp;

// 30 minutes are 1,800,000,000 microseconds.
constexpr std::int64_t kSlotUs = std::chrono::duration_cast<Micros>(std::chrono::minutes(30)).count();

// The Eastern wall clock of bar labels, in microseconds. The zone's current offset is kept
// while the instants stay inside its validity, so a run of bars costs one zone lookup.
class EasternWall {
 public:
  EasternWall() : zone_(date::locate_zone("America/New_York")) {}
  const date::time_zone* zone() const { return zone_; }

  std::int64_t of(const velkit::Cell& label) {
    const auto* t = std::get_if<Timestamp>(&label);
    if (!t) throw velkit::ValueError("bar time is not a date-time: " + velkit::cellText(label));
    // A label without a zone is taken to be Eastern wall clock already and is used unshifted.
    if (!t->hasZone()) return t->wall().time_since_epoch().count();
    auto instant = t->instant();
    auto secs = date::floor<std::chrono::seconds>(instant);
    // The validity range includes its begin and excludes its end, so the instant of a clock change
    // triggers a new lookup. The flag forces the first one, before info_ holds anything real.
    if (!known_ || secs < info_.begin || secs >= info_.end) {
      info_ = zone_->get_info(secs);
      known_ = true;
    }
    // With the summer offset of -4 hours, 13:47 UTC becomes 09:47.
    return (instant + info_.offset).time_since_epoch().count();
  }

 private:
  const date::time_zone* zone_;
  date::sys_info info_{};
  bool known_ = false;
};

std::int64_t floorSlot(std::int64_t wallUs) {
  // The remainder takes the sign of the dividend, so times before 1970 need the correction to
  // round down and not toward zero. 09:47 goes to 09:30, and -1 goes to -1,800,000,000.
  std::int64_t r = wallUs % kSlotUs;
  return wallUs - (r < 0 ? r + kSlotUs : r);
}

// A slot being filled: running sums until finished.
struct Fill {
  std::int64_t slot;
  double inflow = 0, outflow = 0, closeSum = 0;
  // The infinities mean that no price has been seen yet, and any finite price replaces them.
  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
  std::int64_t inflowBars = 0, outflowBars = 0, totalBars = 0, totalVolume = 0;
};

Bucket finish(const Fill& f, const date::time_zone* eastern) {
  Bucket b;
  b.time = Timestamp::zoned(date::local_time<Micros>(Micros(f.slot)), eastern).text();
  b.inflowBars = f.inflowBars;
  b.outflowBars = f.outflowBars;
  b.totalBars = f.totalBars;
  b.totalVolume = f.totalVolume;
  // The divisor is at least 1, because a Fill is created only for a bar that is then counted.
  b.avgClose = velkit::pyRound(f.closeSum / static_cast<double>(f.totalBars), 2);
  b.inflow = velkit::pyRound(f.inflow, 0);
  b.outflow = velkit::pyRound(f.outflow, 0);
  // Taken from the rounded flows so that the three figures agree. An inflow of 100.4 and an
  // outflow of 99.6 both round to 100, giving a net of 0 and "neutral".
  double net = b.inflow - b.outflow;
  b.netFlow = velkit::pyRound(net, 0);
  b.dominant = net > 0 ? "inflow" : net < 0 ? "outflow" : "neutral";
  // Left unset if no bar of the slot had a usable high; a NaN fails the comparison in the loop and
  // so doesn't count. The low works the same way.
  if (f.high != -std::numeric_limits<double>::infinity()) b.high = velkit::pyRound(f.high, 2);
  if (f.low != std::numeric_limits<double>::infinity()) b.low = velkit::pyRound(f.low, 2);
  return b;
}

}  // namespace

std::int64_t wholeVolume(double v) {
  // Converting NaN or an infinity to an integer is undefined, so those count as 0. Other volumes
  // lose their fraction: 99.9 becomes 99.
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int64_t>(v);
}

std::vector<Bucket> _aggregate_buckets(std::span<const velkit::Cell> times, std::span<const double> close,
                                       std::span<const double> high, std::span<const double> low,
                                       std::span<const double> volume, std::span<const std::int8_t> direction,
                                       std::span<const double> signedFlow) {
  std::size_t n = times.size();
  // All columns are indexed by the same i below without further checks, so unequal lengths must be
  // refused first.
  if (close.size() != n || high.size() != n || low.size() != n || volume.size() != n || direction.size() != n ||
      signedFlow.size() != n)
    throw velkit::ValueError("bucket inputs differ in length");
  EasternWall wall;
  std::vector<Fill> fills;
  std::unordered_map<std::int64_t, std::size_t> indexOf;
  std::size_t current = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A bar without direction counts nowhere, not even in the total bars or volume, and a slot
    // made up only of such bars gets no bucket.
    if (direction[i] == 0) continue;
    std::int64_t slot = floorSlot(wall.of(times[i]));
    // Consecutive bars of one slot skip the hash lookup. When the slot changes, try_emplace either
    // finds its earlier Fill or records the index of the one about to be added, so bars out of
    // order still join their slot.
    if (fills.empty() || fills[current].slot != slot) {
      auto [it, added] = indexOf.try_emplace(slot, fills.size());
      if (added) fills.push_back(Fill{slot});
      current = it->second;
    }
    Fill& f = fills[current];
    ++f.totalBars;
    f.totalVolume += wholeVolume(volume[i]);
    f.closeSum += close[i];
    if (high[i] > f.high) f.high = high[i];
    if (low[i] < f.low) f.low = low[i];
    if (direction[i] > 0) {
      f.inflow += signedFlow[i];
      ++f.inflowBars;
    } else {
      // Outflow is summed as a positive amount, which lets finish subtract it from the inflow.
      f.outflow += std::fabs(signedFlow[i]);
      ++f.outflowBars;
    }
  }
  std::vector<Bucket> out;
  out.reserve(fills.size());
  for (const Fill& f : fills) out.push_back(finish(f, wall.zone()));
  // The fills stand in the order their slots were first seen, so they have to be sorted by their
  // time text.
  std::sort(out.begin(), out.end(), [](const Bucket& a, const Bucket& b) { return a.time < b.time; });
  return out;
}

velkit::Value bucketRecord(const Bucket& b) {
  // An unset high or low appears as null, so the key is still there.
  auto optional = [](const std::optional<double>& x) { return x ? velkit::Value(*x) : velkit::Value(nullptr); };
  return velkit::Value{{"time", b.time},
                       {"inflow", b.inflow},
                       {"outflow", b.outflow},
                       {"inflow_bars", b.inflowBars},
                       {"outflow_bars", b.outflowBars},
                       {"total_bars", b.totalBars},
                       {"total_volume", b.totalVolume},
                       {"avg_close", b.avgClose},
                       {"high", optional(b.high)},
                       {"low", optional(b.low)},
                       {"net_flow", b.netFlow},
                       {"dominant", b.dominant}};
}

}  // namespace quorvane::moneyflow
