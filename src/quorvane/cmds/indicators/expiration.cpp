/*
 * Reads a typed expiration word into one calendar day and writes that day in the two forms the
 * option commands need. readExpiration separates option names from dates, then picks the date form
 * by the number and length of the hyphenated parts. Dates without a year go through monthDay,
 * those with one through compactDate, and a word that fits no form ends in refuse, which throws.
 * Today's date is passed in as a parameter, and the overloads without it take the US/Eastern day
 * from the clock.
 */
#include "quorvane/cmds/indicators/expiration.hpp"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <vector>

#include "quorvane/cmds/market_time.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/words.hpp"

namespace quorvane::indicators {

namespace {

constexpr const char* kForms = "an expiration is MM-DD, YYMMDD, YYYYMMDD, YYYY-MM-DD or an option name";

[[noreturn]] void refuse(const char* what, const std::string& typed) {
  throw velkit::ArgumentError(fmt::format("{}: {} ({})", what, typed, kForms));
}

// Gives at least one part, and an empty part for each leading, trailing or doubled hyphen:
// "04--17" becomes "04", "" and "17".
std::vector<std::string> splitHyphens(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find('-', start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The six date digits of an option name, counted from the end once a "-CLASS" suffix is gone.
std::string optionNameDate(std::string name) {
  if (auto dash = name.rfind('-'); dash != std::string::npos) name.resize(dash);
  if (name.size() < 15) return "";
  // The last 15 characters are six date digits, one letter for the right and eight strike digits.
  // SPY260417C00500000 has 18 characters, so the date starts at position 3 and reads 260417.
  return name.substr(name.size() - 15, 6);
}

// The first date with this month and day on or after `today`; none when no year has it.
std::optional<date::year_month_day> nextOccurrence(unsigned month, unsigned day, date::year_month_day today) {
  // Eight years are enough even for 02-29: leap days are normally four years apart, but eight
  // around a century year that is not a leap year, as from 2096 to 2104. A day such as 02-30 fails
  // in every year and gives none.
  for (int y = int(today.year()); y <= int(today.year()) + 8; ++y) {
    date::year_month_day d{date::year{y}, date::month{month}, date::day{day}};
    if (d.ok() && d >= today) return d;
  }
  return std::nullopt;
}

// Month and day digits (one or two each) completed to the next such date.
date::year_month_day monthDay(const std::string& month, const std::string& day, const std::string& typed,
                              date::year_month_day today) {
  // Values such as month 13 can still pass here; nextOccurrence then finds no valid date, and the
  // word is refused.
  auto m = velkit::digitsValue(month, 99), d = velkit::digitsValue(day, 99);
  auto next = m && d ? nextOccurrence(static_cast<unsigned>(*m), static_cast<unsigned>(*d), today) : std::nullopt;
  if (!next) refuse("Not a date", typed);
  return *next;
}

// YYMMDD (years 2000 to 2099) or YYYYMMDD digits as the date they name.
date::year_month_day compactDate(const std::string& digits, const std::string& typed) {
  // Both lengths are brought to eight digits first: 260417 becomes 20260417 and is read as
  // 2026-04-17.
  std::string full = digits.size() == 6 ? "20" + digits : digits;
  auto d = velkit::readIsoDate(full.substr(0, 4) + "-" + full.substr(4, 2) + "-" + full.substr(6, 2));
  if (!d) refuse("Not a date", typed);
  // Only eight typed digits can fail this test, since six always get the prefix 20.
  if (d->year() < date::year{2000} || d->year() > date::year{2099}) refuse("Not an expiration year", typed);
  return *d;
}

// The day is cut from Eastern local time, so 21:00 there still counts as the same day although UTC
// has already reached the next.
date::year_month_day easternDate() {
  return date::year_month_day{date::floor<date::days>(easternNow().get_local_time())};
}

std::string dateDigits(date::year_month_day d, bool fourDigitYear) {
  std::string text = fmt::format("{:04}{:02}{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return fourDigitYear ? text : text.substr(2);
}

}  // namespace

TypedExpiration readExpiration(const std::string& typed, date::year_month_day today) {
  // The longest date form, YYYY-MM-DD, has ten characters, so a longer word that starts with a
  // letter is taken for an option name.
  if (typed.size() > 10 && std::isalpha(static_cast<unsigned char>(typed[0]))) {
    std::string digits = optionNameDate(typed);
    if (!velkit::plainDigits(digits)) refuse("Not an option name with a date", typed);
    return {compactDate(digits, typed), false};
  }
  auto parts = splitHyphens(typed);
  for (const auto& p : parts)
    if (!velkit::plainDigits(p)) refuse("Not an expiration", typed);
  // Reads parts[1], so it may be called only once the number of parts is known to be two or more.
  auto sizes = [&](std::size_t a, std::size_t b) { return parts[0].size() == a && parts[1].size() == b; };
  if (parts.size() == 1 && parts[0].size() == 4) return {monthDay(typed.substr(0, 2), typed.substr(2), typed, today)};
  if (parts.size() == 1 && (parts[0].size() == 6 || parts[0].size() == 8))
    return {compactDate(parts[0], typed), parts[0].size() == 8};
  if (parts.size() == 2 && parts[0].size() <= 2 && parts[1].size() <= 2)
    return {monthDay(parts[0], parts[1], typed, today)};
  // The parts are joined and then cut by position, so each needs its full width: 26-04-17 is read,
  // 26-4-17 is refused.
  if (parts.size() == 3 && (sizes(2, 2) || sizes(4, 2)) && parts[2].size() == 2)
    return {compactDate(parts[0] + parts[1] + parts[2], typed), parts[0].size() == 4};
  refuse("Not an expiration", typed);
}

TypedExpiration readExpiration(const std::string& typed) { return readExpiration(typed, easternDate()); }

ExpirationDates expirationDates(const std::string& typed, bool fourDigitYear, date::year_month_day today) {
  auto read = readExpiration(typed, today);
  // Four year digits need both the caller's flag and a year typed that way. With the flag,
  // 2026-04-17 gives 20260417 but 26-04-17 gives 260417.
  return {dateDigits(read.day, fourDigitYear && read.fullYear), velkit::isoDateText(read.day)};
}

ExpirationDates expirationDates(const std::string& typed, bool fourDigitYear) {
  return expirationDates(typed, fourDigitYear, easternDate());
}

}  // namespace quorvane::indicators
