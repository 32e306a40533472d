#pragma once
// Fixed-form calendar dates and times of day, as services, files and the broker write them:
// "YYYY-MM-DD", "YYYYMMDD" and "HH:MM[:SS]". Every field is ASCII digits of its exact width;
// a sign, a blank or a longer run is refused before any number is formed. The supported dates
// (daterange.hpp) are not applied here: a caller that makes a moment of the date checks them.
#include <chrono>
#include <date/date.h>
#include <optional>
#include <string>
#include <string_view>

namespace velkit {

// "YYYY-MM-DD" naming a date that exists; nothing for any other text.
std::optional<date::year_month_day> readIsoDate(std::string_view text);
// "YYYYMMDD" naming a date that exists; nothing for any other text.
std::optional<date::year_month_day> readCompactDate(std::string_view text);
// "HH:MM" or "HH:MM:SS" from 00:00 to 23:59:59 as the time since midnight; nothing otherwise.
std::optional<std::chrono::seconds> readTimeOfDay(std::string_view text);

// The writers matching the readers: "YYYY-MM-DD" and "YYYYMMDD".
std::string isoDateText(date::year_month_day d);
std::string compactDateText(date::year_month_day d);

}  // namespace velkit
