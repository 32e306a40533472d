#include "quorvane/cmds/quotes/yahoo/flow_buckets.hpp"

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

constexpr std::int64_t kSlotUs = std::chrono::duration_cast<Micros>(std::chrono::minutes(30)).count();

// The Eastern wall clock of bar labels, in microseconds. The zone's current offset is kept
// while the instants stay inside its validity, so a run of bars costs one zone lookup.
class EasternWall {
 public:
  EasternWall() : zone_(date::locate_zone("America/New_York")) {}
  const date::time_zone* zone() const { return zone_; }

  // The zone's offset around the last zoned label read, if any.
  const date::sys_info* info() const { return known_ ? &info_ : nullptr; }

  // The label instants (for a label without zone its wall-clock time) that share the slot
  // `slotWall` of the last label read under that label's offset: [lo, hi), zoned or not.
  struct Span {
    bool zoned;
    std::int64_t lo, hi;
  };
  Span spanOf(std::int64_t slotWall) const {
    if (!known_) return {false, slotWall, slotWall + kSlotUs};
    return {true, std::max(slotWall - offsetUs_, beginUs_), std::min(slotWall + kSlotUs - offsetUs_, endUs_)};
  }

  // The wall clock of label `i`.
  std::int64_t of(const velkit::Column& labels, std::size_t i) {
    const Timestamp* t = labels.getIf<Timestamp>(i);
    if (!t) throw velkit::ValueError("bar time is not a date-time: " + velkit::cellText(labels[i]));
    if (!t->hasZone()) {
      known_ = false;
      return t->wall().time_since_epoch().count();
    }
    std::int64_t us = t->instant().time_since_epoch().count();
    if (!known_ || us < beginUs_ || us >= endUs_) {
      info_ = zone_->get_info(date::floor<std::chrono::seconds>(t->instant()));
      beginUs_ = std::chrono::duration_cast<Micros>(info_.begin.time_since_epoch()).count();
      endUs_ = std::chrono::duration_cast<Micros>(info_.end.time_since_epoch()).count();
      offsetUs_ = std::chrono::duration_cast<Micros>(info_.offset).count();
      known_ = true;
    }
    return us + offsetUs_;
  }

 private:
  const date::time_zone* zone_;
  date::sys_info info_{};
  std::int64_t beginUs_ = 0, endUs_ = 0, offsetUs_ = 0;
  bool known_ = false;
};

// The text of a slot start, as Timestamp::text() gives it. When the bar's offset holds a full
// day around the slot, no other reading of that wall-clock time exists and the text follows
// from that offset, without asking the zone; near a change of offset (or for a label without
// zone) the zone decides.
std::string slotText(std::int64_t slotWall, const date::sys_info* info, const date::time_zone* eastern) {
  using namespace std::chrono;
  auto wall = date::local_time<Micros>(Micros(slotWall));
  if (info) {
    auto instant = date::sys_time<Micros>(wall.time_since_epoch()) - info->offset;
    if (instant - info->begin >= hours(24) && info->end - instant >= hours(24)) return velkit::wallText(wall, info->offset);
  }
  return Timestamp::zoned(wall, eastern).text();
}

std::int64_t floorSlot(std::int64_t wallUs) {
  std::int64_t r = wallUs % kSlotUs;
  return wallUs - (r < 0 ? r + kSlotUs : r);
}

// The running sums of one slot.
struct Sums {
  double inflow = 0, outflow = 0, closeSum = 0;
  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
  std::int64_t inflowBars = 0, outflowBars = 0, totalBars = 0, totalVolume = 0;
};

// A slot being filled.
struct Fill {
  std::int64_t slot;
  std::string time;
  Sums sums;
};

struct BarColumns {
  const velkit::Column* times;
  const double *close, *high, *low, *volume;
  const std::int8_t* direction;
  const double* signedFlow;
  std::size_t n;
};

// Whether `t` is a date-time of the kind and instant range of `span`.
bool inSpan(const Timestamp* t, const EasternWall::Span& span) {
  if (!t || t->hasZone() != span.zoned) return false;
  std::int64_t us = t->instant().time_since_epoch().count();  // a label without zone: its wall clock
  return us >= span.lo && us < span.hi;
}

// Adds the kept bars from `i` on to `sums` while their labels stay in `span`, in row order;
// answers the position of the first kept bar outside it (or n). The sums live in locals
// meanwhile.
std::size_t addRun(Sums& sums, const BarColumns& b, std::size_t i, const EasternWall::Span& span) {
  Sums f = sums;
  for (; i < b.n; ++i) {
    if (b.direction[i] == 0) continue;
    if (!inSpan(b.times->getIf<Timestamp>(i), span)) break;
    ++f.totalBars;
    f.totalVolume += wholeVolume(b.volume[i]);
    f.closeSum += b.close[i];
    f.high = b.high[i] > f.high ? b.high[i] : f.high;  // a missing value never is greater
    f.low = b.low[i] < f.low ? b.low[i] : f.low;
    bool in = b.direction[i] > 0;  // selects: the sides come in no predictable order
    double flow = b.signedFlow[i];
    f.inflow += in ? flow : 0.0;
    f.outflow += in ? 0.0 : std::fabs(flow);
    f.inflowBars += in;
    f.outflowBars += !in;
  }
  sums = f;
  return i;
}

Bucket finish(Fill& fill) {
  const Sums& f = fill.sums;
  Bucket b;
  b.time = std::move(fill.time);
  b.inflowBars = f.inflowBars;
  b.outflowBars = f.outflowBars;
  b.totalBars = f.totalBars;
  b.totalVolume = f.totalVolume;
  b.avgClose = velkit::pyRound(f.closeSum / static_cast<double>(f.totalBars), 2);
  b.inflow = velkit::pyRound(f.inflow, 0);
  b.outflow = velkit::pyRound(f.outflow, 0);
  double net = b.inflow - b.outflow;
  b.netFlow = velkit::pyRound(net, 0);
  b.dominant = net > 0 ? "inflow" : net < 0 ? "outflow" : "neutral";
  if (f.high != -std::numeric_limits<double>::infinity()) b.high = velkit::pyRound(f.high, 2);
  if (f.low != std::numeric_limits<double>::infinity()) b.low = velkit::pyRound(f.low, 2);
  return b;
}

}  // namespace

std::int64_t wholeVolume(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int64_t>(v);
}

std::vector<Bucket> _aggregate_buckets(const velkit::Column& times, std::span<const double> close,
                                       std::span<const double> high, std::span<const double> low,
                                       std::span<const double> volume, std::span<const std::int8_t> direction,
                                       std::span<const double> signedFlow) {
  std::size_t n = times.size();
  if (close.size() != n || high.size() != n || low.size() != n || volume.size() != n || direction.size() != n ||
      signedFlow.size() != n)
    throw velkit::ValueError("bucket inputs differ in length");
  EasternWall wall;
  std::vector<Fill> fills;
  std::unordered_map<std::int64_t, std::size_t> indexOf;
  // One zone lookup and one slot search per run of bars in the same slot; the bars of a run
  // are told by their instant alone.
  std::size_t i = 0;
  while (true) {
    while (i < n && direction[i] == 0) ++i;
    if (i == n) break;
    std::int64_t slot = floorSlot(wall.of(times, i));
    auto [it, added] = indexOf.try_emplace(slot, fills.size());
    if (added) fills.push_back(Fill{slot, slotText(slot, wall.info(), wall.zone()), Sums{}});
    BarColumns bars{&times, close.data(), high.data(), low.data(), volume.data(), direction.data(),
                    signedFlow.data(), n};
    i = addRun(fills[it->second].sums, bars, i, wall.spanOf(slot));
  }
  // All slots are Eastern wall-clock times, so their order is that of their texts.
  std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.slot < b.slot; });
  std::vector<Bucket> out;
  out.reserve(fills.size());
  for (Fill& f : fills) out.push_back(finish(f));
  return out;
}

velkit::Value bucketRecord(Bucket&& b) {
  using velkit::Value;
  using namespace std::string_view_literals;  // member names whose length is known where written
  Value rec(Value::value_t::object);
  auto& m = membersOf(rec);
  m.reserve(12);
  auto optional = [](const std::optional<double>& x) { return x ? Value(*x) : Value(nullptr); };
  m.emplace_back("time"sv, std::move(b.time));
  m.emplace_back("inflow"sv, b.inflow);
  m.emplace_back("outflow"sv, b.outflow);
  m.emplace_back("inflow_bars"sv, b.inflowBars);
  m.emplace_back("outflow_bars"sv, b.outflowBars);
  m.emplace_back("total_bars"sv, b.totalBars);
  m.emplace_back("total_volume"sv, b.totalVolume);
  m.emplace_back("avg_close"sv, b.avgClose);
  m.emplace_back("high"sv, optional(b.high));
  m.emplace_back("low"sv, optional(b.low));
  m.emplace_back("net_flow"sv, b.netFlow);
  m.emplace_back("dominant"sv, b.dominant);
  return rec;
}

velkit::Value bucketRecord(const Bucket& b) { return bucketRecord(Bucket(b)); }

}  // namespace quorvane::moneyflow
