/*
 * Converts dates and times of day between fixed-width text and typed values. Each reader checks
 * the length before it touches a separator or cuts a field, because the fixed offsets are valid
 * only for that length. The fields go through digitsValue, and both date readers share one check
 * that the day exists. Failure is an empty optional, not an exception.
 */
#include "velkit/datetext/isodate.hpp"

#include <fmt/format.h>

#include "velkit/dispatch.hpp"

namespace velkit {

namespace {

// The digits of text[at, at + width) as a number; nothing when any of them is no digit.
std::optional<unsigned> field(std::string_view text, std::size_t at, std::size_t width) {
  auto v = digitsValue(text.substr(at, width));
  if (!v) return std::nullopt;
  return static_cast<unsigned>(*v);  // at most four digits
}

std::optional<date::year_month_day> dateOf(std::optional<unsigned> y, std::optional<unsigned> m,
                                           std::optional<unsigned> d) {
  if (!y || !m || !d) return std::nullopt;
  date::year_month_day out{date::year(static_cast<int>(*y)), date::month(*m), date::day(*d)};
  // Digits alone don't make a date: ok() also knows month lengths and leap years, so February 29
  // passes only in a leap year.
  if (!out.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<date::year_month_day> readIsoDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  return dateOf(field(text, 0, 4), field(text, 5, 2), field(text, 8, 2));
}

std::optional<date::year_month_day> readCompactDate(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  return dateOf(field(text, 0, 4), field(text, 4, 2), field(text, 6, 2));
}

std::optional<std::chrono::seconds> readTimeOfDay(std::string_view text) {
  if ((text.size() != 5 && text.size() != 8) || text[2] != ':') return std::nullopt;
  auto h = field(text, 0, 2), m = field(text, 3, 2);
  std::optional<unsigned> s = 0u;
  // Five characters leave s at 0; with eight, a wrong second separator empties s and the test
  // below refuses the text.
  if (text.size() == 8) s = text[5] == ':' ? field(text, 6, 2) : std::nullopt;
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return std::chrono::hours(*h) + std::chrono::minutes(*m) + std::chrono::seconds(*s);
}

std::string isoDateText(date::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::string compactDateText(date::year_month_day d) {
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

}  // namespace velkit
