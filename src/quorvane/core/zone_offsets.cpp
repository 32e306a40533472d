#include "quorvane/core/zone_offsets.hpp"

#include <array>

namespace quorvane {

namespace {

// An offset period of a zone: from `begin` up to `end` its clocks are `offset` from UTC.
struct Period {
  const date::time_zone* zone = nullptr;
  date::sys_seconds begin, end;
  std::chrono::seconds offset{0};

  bool holds(const date::time_zone* z, date::sys_seconds t) const { return z == zone && begin <= t && t < end; }
};

// Offsets change by a few hours at most: a moment a day inside a period maps from no wall-clock
// time that another period also gives.
constexpr auto kMargin = date::days{1};

// The two periods last read on this thread (a zone's summer and winter time, as a rule), the
// latest first.
thread_local std::array<Period, 2> seen;

const Period& remember(const date::time_zone* zone, date::sys_seconds t) {
  auto info = zone->get_info(t);
  seen[1] = seen[0];
  seen[0] = {zone, info.begin, info.end, info.offset};
  return seen[0];
}

const Period& periodOf(const date::time_zone* zone, date::sys_seconds t) {
  for (const auto& p : seen)
    if (p.holds(zone, t)) return p;
  return remember(zone, t);
}

}  // namespace

date::local_seconds zoneLocal(const date::time_zone* zone, date::sys_seconds t) {
  return date::local_seconds{t.time_since_epoch() + periodOf(zone, t).offset};
}

date::sys_seconds zoneMoment(const date::time_zone* zone, date::local_seconds t) {
  for (const auto& p : seen) {
    if (p.zone != zone) continue;
    date::sys_seconds guess{t.time_since_epoch() - p.offset};
    if (guess - p.begin >= kMargin && p.end - guess > kMargin) return guess;
  }
  date::sys_seconds moment = zone->to_sys(t, date::choose::earliest);
  remember(zone, moment);
  return moment;
}

}  // namespace quorvane
