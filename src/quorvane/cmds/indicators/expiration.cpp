#include "quorvane/cmds/indicators/expiration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "quorvane/cmds/market_time.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/errors.hpp"

namespace quorvane::indicators {

namespace {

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
  std::size_t n = name.size();
  std::size_t from = n >= 15 ? n - 15 : 0;
  std::size_t to = n >= 9 ? n - 9 : 0;
  return name.substr(from, to - from);
}

std::string twoDigits(unsigned v) { return fmt::format("{:02}", v); }

// The first date with this month and day on or after `today`.
date::year_month_day nextOccurrence(unsigned month, unsigned day, date::year_month_day today) {
  for (int y = int(today.year()); y <= int(today.year()) + 8; ++y) {
    date::year_month_day d{date::year{y}, date::month{month}, date::day{day}};
    if (d.ok() && d >= today) return d;
  }
  throw velkit::ValueError("no date has the month " + std::to_string(month) + " and day " + std::to_string(day));
}

unsigned number(const std::string& part, const std::string& typed) {
  auto v = part.size() <= 2 ? velkit::digitsValue(part) : std::nullopt;
  if (!v) throw velkit::ValueError("not a month and day: " + typed);
  return static_cast<unsigned>(*v);  // two digits at most
}

std::string dateDigits(date::year_month_day d, bool fourDigitYear) {
  std::string year = std::to_string(int(d.year()));
  if (!fourDigitYear) year = year.substr(year.size() - 2);
  return year + twoDigits(unsigned(d.month())) + twoDigits(unsigned(d.day()));
}

std::string serviceDateOf(const std::string& optionDate) {
  if (!velkit::plainDigits(optionDate)) return optionDate;
  if (optionDate.size() == 8)
    return optionDate.substr(0, 4) + "-" + optionDate.substr(4, 2) + "-" + optionDate.substr(6, 2);
  if (optionDate.size() == 6)
    return "20" + optionDate.substr(0, 2) + "-" + optionDate.substr(2, 2) + "-" + optionDate.substr(4, 2);
  return optionDate;
}

}  // namespace

ExpirationDates expirationDates(const std::string& typed, bool fourDigitYear, date::year_month_day today) {
  std::string optionDate;
  if (typed.size() > 10 && std::isalpha(static_cast<unsigned char>(typed[0]))) {
    optionDate = optionNameDate(typed);
  } else if (typed.find('-') != std::string::npos) {
    auto parts = splitHyphens(typed);
    if (parts.size() == 3 && parts[0].size() == 4 && velkit::plainDigits(parts[0]) && parts[1].size() == 2 &&
        parts[2].size() == 2) {
      std::string compact = parts[0] + parts[1] + parts[2];
      if (!velkit::plainDigits(compact)) throw velkit::ValueError("not a date: " + typed);
      optionDate = fourDigitYear ? compact : compact.substr(2);
    } else if (parts.size() == 3 && fourDigitYear) {  // YY-MM-DD and the like: the last eight left
      std::string compact = parts[0] + parts[1] + parts[2];
      optionDate = compact.size() > 8 ? compact.substr(compact.size() - 8) : compact;
    } else if (parts.size() == 2) {
      optionDate = dateDigits(nextOccurrence(number(parts[0], typed), number(parts[1], typed), today), false);
    } else {
      throw velkit::ValueError("expiration " + typed + " is not MM-DD, YYYY-MM-DD or YYYYMMDD");
    }
  } else if (typed.size() == 8 && velkit::plainDigits(typed) && !fourDigitYear) {
    optionDate = typed.substr(2);
  } else {
    optionDate = typed;
  }
  std::string serviceDate = serviceDateOf(optionDate);
  if (serviceDate != optionDate && !velkit::readIsoDate(serviceDate))
    throw velkit::ValueError("expiration " + typed + " names no date");
  return {optionDate, serviceDate};
}

ExpirationDates expirationDates(const std::string& typed, bool fourDigitYear) {
  auto local = easternNow().get_local_time();
  return expirationDates(typed, fourDigitYear, date::year_month_day{date::floor<date::days>(local)});
}

}  // namespace quorvane::indicators
