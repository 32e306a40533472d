#pragma once
// The host's own zone and date, for texts a person reads beside their own clock ("as_of", "today",
// days until a date). Market times use US/Eastern instead (market_calendar.hpp).
#include <date/date.h>
#include <date/tz.h>

namespace quorvane {

// The zone named by TZ when it is set (a leading ':' ignored; empty, or a name the zone database
// does not hold, is UTC, as the C library reads it), else the system's zone (UTC when it has none).
const date::time_zone* hostZone();

// The host's local date at the clock's now.
date::year_month_day hostToday();

// Midnight of that date, on the host's wall clock.
date::local_days hostMidnight();

}  // namespace quorvane
