/*
 * Checks dates against the fixed range of supported days and derives that range's moments, length
 * and text from the same two constants.
 */
#include "velkit/datetext/daterange.hpp"

#include <algorithm>

#include "velkit/errors.hpp"

namespace velkit {

bool supportedDay(date::year_month_day d) {
  // `ok()` has to come first: 30 February 2025 would otherwise convert to 2 March and pass.
  return d.ok() && date::sys_days{d} >= date::sys_days{kFirstSupportedDay} &&
         date::sys_days{d} <= date::sys_days{kLastSupportedDay};
}

std::string supportedDaysText() {
  return date::format("%F", kFirstSupportedDay) + " to " + date::format("%F", kLastSupportedDay);
}

void requireSupportedDay(date::year_month_day d, std::string_view what) {
  if (supportedDay(d)) return;
  std::string shown = d.ok() ? date::format("%F", d) : std::string("given");
  throw ValueError(std::string(what) + " " + shown + " is outside the supported dates " + supportedDaysText());
}

bool supportedYear(long long y) {
  return y >= static_cast<int>(kFirstSupportedDay.year()) && y <= static_cast<int>(kLastSupportedDay.year());
}

std::chrono::system_clock::time_point firstSupportedMoment() { return date::sys_days{kFirstSupportedDay}; }

std::chrono::system_clock::time_point lastSupportedMoment() {
  return date::sys_days{kLastSupportedDay} + date::days{1} - std::chrono::seconds{1};
}

long long supportedSpanDays() {
  // The difference leaves out one end, so 1 is added to count both the first and the last day.
  return (date::sys_days{kLastSupportedDay} - date::sys_days{kFirstSupportedDay}).count() + 1;
}

std::chrono::system_clock::time_point backFrom(std::chrono::system_clock::time_point end, std::chrono::seconds span) {
  auto first = firstSupportedMoment();
  if (span.count() <= 0) return end;
  // An end already at or before the first supported moment is returned as it is, not raised to
  // that moment.
  if (end <= first) return end;
  // Compared in seconds: both sides stay far inside 64 bits, so nothing wraps.
  auto room = std::chrono::duration_cast<std::chrono::seconds>(end - first);
  if (span >= room) return first;
  return end - span;
}

}  // namespace velkit
