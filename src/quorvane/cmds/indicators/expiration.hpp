#pragma once
// The typed expiration of the option indicators, made into the option date (the form of option
// names, which the commands answer and build quote keys from) and the service date (YYYY-MM-DD,
// sent to the option-chain service).
#include <date/date.h>

#include <string>

namespace quorvane::indicators {

struct ExpirationDates {
  std::string optionDate;
  std::string serviceDate;
};

// Forms: an option name (a trailing "-CLASS" suffix is dropped first) gives its YYMMDD;
// YYYY-MM-DD and YYYYMMDD give YYYYMMDD when `fourDigitYear` (where any other text with two
// hyphens loses them and keeps its last eight characters), else YYMMDD; MM-DD (M-D too)
// gives the next such date on or after `today`; any other text passes unchanged. Throws
// velkit::ValueError for a hyphenated text that is none of these, or for any form whose digits
// name no date (02-30, 2026-02-30, 20260230, 260230, an option name of 26-02-30).
ExpirationDates expirationDates(const std::string& typed, bool fourDigitYear, date::year_month_day today);

// The same, with today's US/Eastern date from the clock.
ExpirationDates expirationDates(const std::string& typed, bool fourDigitYear);

}  // namespace quorvane::indicators
