#pragma once
// The calendar dates the program works with. They lie well inside what a nanosecond clock holds
// (1678 to 2262), so a moment on one of them, or the span between two of them, never overflows,
// and neither does the shift between one of them and today. Every date read from a user or a
// service is checked against them before it becomes a moment.
#include <chrono>
#include <date/date.h>
#include <string>
#include <string_view>

namespace velkit {

inline constexpr date::year_month_day kFirstSupportedDay = date::year(1900) / 1 / 1;
inline constexpr date::year_month_day kLastSupportedDay = date::year(2199) / 12 / 31;

bool supportedDay(date::year_month_day d);
// "1900-01-01 to 2199-12-31".
std::string supportedDaysText();
// Throws ValueError "<what> <d> is outside the supported dates 1900-01-01 to 2199-12-31".
void requireSupportedDay(date::year_month_day d, std::string_view what = "date");
// A year from the supported dates.
bool supportedYear(long long y);

// The first and last moments (UTC) of the supported dates, and the whole days between them.
std::chrono::system_clock::time_point firstSupportedMoment();
std::chrono::system_clock::time_point lastSupportedMoment();
long long supportedSpanDays();

// `end` less `span` (not negative), held at the first supported moment rather than passing it.
std::chrono::system_clock::time_point backFrom(std::chrono::system_clock::time_point end,
                                               std::chrono::seconds span);

}  // namespace velkit
