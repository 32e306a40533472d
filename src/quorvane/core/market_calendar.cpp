#include "quorvane/core/market_calendar.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include "velkit/datetext/datetext.hpp"
#include "velkit/errors.hpp"

namespace quorvane {

using namespace date;

namespace {

const time_zone* marketZone() {
  static const time_zone* tz = locate_zone(kMarketZone);
  return tz;
}

year_month_day nthWeekday(year y, month m, weekday wd, unsigned n) { return year_month_day{y / m / wd[n]}; }

year_month_day lastWeekday(year y, month m, weekday wd) { return year_month_day{y / m / wd[last]}; }

// Gregorian Easter Sunday (anonymous Gregorian algorithm).
year_month_day easterSunday(year y) {
  int Y = static_cast<int>(y);
  int a = Y % 19, b = Y / 100, c = Y % 100, d = b / 4, e = b % 4;
  int f = (b + 8) / 25, g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30;
  int i = c / 4, k = c % 4;
  int l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int month_ = (h + l - 7 * m + 114) / 31;
  int day_ = ((h + l - 7 * m + 114) % 31) + 1;
  return y / month_ / day_;
}

// A fixed-date holiday moved off the weekend.
year_month_day observed(year_month_day d) {
  weekday wd{sys_days{d}};
  if (wd == Saturday) return year_month_day{sys_days{d} - days{1}};
  if (wd == Sunday) return year_month_day{sys_days{d} + days{1}};
  return d;
}

struct Holiday {
  year_month_day date;
  const char* name;
};

std::vector<Holiday> holidaysOf(year y) {
  std::vector<Holiday> out;
  // New Year's Day on a Saturday is not observed on the Friday before.
  year_month_day ny = y / January / 1;
  if (weekday{sys_days{ny}} != Saturday) out.push_back({observed(ny), "New Year's Day"});
  out.push_back({nthWeekday(y, January, Monday, 3), "Martin Luther King Jr. Day"});
  out.push_back({nthWeekday(y, February, Monday, 3), "Presidents' Day"});
  out.push_back({year_month_day{sys_days{easterSunday(y)} - days{2}}, "Good Friday"});
  out.push_back({lastWeekday(y, May, Monday), "Memorial Day"});
  if (y >= year{2022}) out.push_back({observed(y / June / 19), "Juneteenth"});
  out.push_back({observed(y / July / 4), "Independence Day"});
  out.push_back({nthWeekday(y, September, Monday, 1), "Labor Day"});
  out.push_back({nthWeekday(y, November, Thursday, 4), "Thanksgiving Day"});
  out.push_back({observed(y / December / 25), "Christmas Day"});
  return out;
}

}  // namespace

std::string holidayName(year_month_day d) {
  for (const auto& h : holidaysOf(d.year()))
    if (h.date == d) return h.name;
  return {};
}

bool isTradingDay(year_month_day d) {
  weekday wd{sys_days{d}};
  if (wd == Saturday || wd == Sunday) return false;
  return holidayName(d).empty();
}

std::vector<year_month_day> nextTradingDays(year_month_day from, int count) {
  std::vector<year_month_day> out;
  if (count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (sys_days d{from}; static_cast<int>(out.size()) < count; d += days{1}) {
    year_month_day ymd{d};
    if (isTradingDay(ymd)) out.push_back(ymd);
  }
  return out;
}

year_month_day tradingDayOnOrBefore(year_month_day d) {
  sys_days day{d};
  while (!isTradingDay(year_month_day{day})) day -= days{1};
  return year_month_day{day};
}

year_month_day thirdFriday(year y, month m) { return nthWeekday(y, m, Friday, 3); }

local_seconds easternLocal(TimePoint t) {
  return marketZone()->to_local(std::chrono::time_point_cast<std::chrono::seconds>(t));
}

TimePoint fromEastern(local_seconds t) { return marketZone()->to_sys(t, choose::earliest); }

const time_zone* easternZone() { return marketZone(); }

TimePoint fromEasternCompatible(local_time<std::chrono::microseconds> t) {
  // The offset in force before the change: a skipped time lands after the gap, a repeated one
  // on its first occurrence.
  local_info info = marketZone()->get_info(floor<std::chrono::seconds>(t));
  return TimePoint(t.time_since_epoch() - info.first.offset);
}

TimePoint readEasternDateTime(std::string_view text, TimePoint now) {
  return fromEasternCompatible(velkit::readDateTime(text, easternToday(now)));
}

year_month_day easternToday(TimePoint t) { return year_month_day{floor<days>(easternLocal(t))}; }

TimePoint easternAt(year_month_day d, std::chrono::seconds timeOfDay) {
  return fromEastern(local_days{d} + timeOfDay);
}

std::string yyyymmdd(year_month_day d) {
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

year_month_day parseYyyymmdd(const std::string& s) {
  bool digits = s.size() == 8;
  for (char c : s) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw velkit::ValueError("not a YYYYMMDD date: " + s);
  year_month_day d{year{std::stoi(s.substr(0, 4))}, month{static_cast<unsigned>(std::stoi(s.substr(4, 2)))},
                   day{static_cast<unsigned>(std::stoi(s.substr(6, 2)))}};
  if (!d.ok()) throw velkit::ValueError("not a valid date: " + s);
  return d;
}

}  // namespace quorvane
