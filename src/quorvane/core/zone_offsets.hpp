#pragma once
// Wall-clock conversions of a time zone that remember, per thread, the offset period they last
// read: the market asks about the same few months over and over, and a full lookup in the zone
// database costs far more than the arithmetic.
#include <chrono>
#include <date/tz.h>

namespace quorvane {

// The wall-clock time of `t` in `zone`.
date::local_seconds zoneLocal(const date::time_zone* zone, date::sys_seconds t);
// The moment of wall-clock time `t` in `zone`; a time repeated by a change is its earlier
// occurrence, one skipped by a change the moment of the change (date::choose::earliest).
date::sys_seconds zoneMoment(const date::time_zone* zone, date::local_seconds t);

}  // namespace quorvane
