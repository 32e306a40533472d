/*
 * Finds the host's time zone, with UTC as the fallback, and derives today's date and midnight from
 * the clock in that zone.
 */
#include "quorvane/core/host_date.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "velkit/clock.hpp"

namespace quorvane {

namespace {

const date::time_zone* utc() { return date::locate_zone("UTC"); }

}  // namespace

const date::time_zone* hostZone() {
  if (const char* tz = std::getenv("TZ")) {
    std::string name = *tz == ':' ? tz + 1 : tz;
    if (name.empty()) return utc();
    try {
      return date::locate_zone(name);
    } catch (const std::runtime_error&) {
      return utc();
    }
  }
  try {
    return date::current_zone();
  } catch (const std::runtime_error&) {
    return utc();
  }
}

// Flooring happens after the conversion to local time, so the day changes at the host's midnight
// and not at UTC's.
date::local_days hostMidnight() { return date::floor<date::days>(hostZone()->to_local(velkit::clock().now())); }

date::year_month_day hostToday() { return date::year_month_day{hostMidnight()}; }

}  // namespace quorvane
