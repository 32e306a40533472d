#pragma once
// Reading a date and time written freely: "2025-04-15 16:00", "4/15/2025 4pm", "April 15 9:30 am",
// "16:00". Numeric dates are month first (a four-digit first part is a year); months may be named;
// times take am/pm. Parts left out come from `today` at 00:00:00. Relative words ("tomorrow"),
// zone names and UTC offsets are refused: the answer is a wall-clock time without zone.
#include <chrono>
#include <date/date.h>
#include <string_view>

namespace velkit {

// Texts longer than this are refused unread.
inline constexpr std::size_t kMaxDateTextLength = 100;

// Throws ValueError naming what could not be read; a year outside the supported dates
// (daterange.hpp) is refused with their range.
date::local_time<std::chrono::microseconds> readDateTime(std::string_view text, date::year_month_day today);

}  // namespace velkit
