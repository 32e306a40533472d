#pragma once
// The typed expiration of the option commands: the one reading of the word, and the option date
// (the form of option names, which the indicators answer and build quote keys from) and the
// service date (YYYY-MM-DD, sent to the option-chain service) made from it.
#include <date/date.h>

#include <string>

namespace quorvane::indicators {

struct TypedExpiration {
  date::year_month_day day;
  bool fullYear = false;  // typed with four year digits (YYYYMMDD, YYYY-MM-DD)
};

// Forms: MM-DD, M-D or MMDD, the next such date on or after `today` (02-29 the next leap day);
// YYMMDD and YY-MM-DD (years 2000 to 2099); YYYYMMDD and YYYY-MM-DD (the same years); an
// option name (a trailing "-CLASS" suffix dropped first), the six date digits before its right
// and strike. Any other word, or digits that name no day, throws velkit::ArgumentError saying
// what is wrong with the word.
TypedExpiration readExpiration(const std::string& typed, date::year_month_day today);
// The same, with today's US/Eastern date from the clock.
TypedExpiration readExpiration(const std::string& typed);

struct ExpirationDates {
  std::string optionDate;
  std::string serviceDate;
};

// The option date is YYMMDD, or YYYYMMDD for a date typed with four year digits when
// `fourDigitYear`; the service date is the date as YYYY-MM-DD. Refusals as readExpiration's.
ExpirationDates expirationDates(const std::string& typed, bool fourDigitYear, date::year_month_day today);

// The same, with today's US/Eastern date from the clock.
ExpirationDates expirationDates(const std::string& typed, bool fourDigitYear);

}  // namespace quorvane::indicators
