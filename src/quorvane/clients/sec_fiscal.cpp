// Dates of company facts and the fiscal calendar that names their periods.
#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "quorvane/clients/sec_facts_impl.hpp"
#include "velkit/datetext/isodate.hpp"

namespace quorvane::clients::sec {

namespace {

constexpr int kDriftDays = 10;  // a 52/53-week year ends within this many days of its anchor
constexpr double kQuarterDays = 365.2425 / 4;

}  // namespace

bool parseDay(std::string_view text, int& days) {
  auto ymd = velkit::readIsoDate(text);
  if (!ymd) return false;
  days = date::sys_days(*ymd).time_since_epoch().count();
  return true;
}

FiscalCalendar::FiscalCalendar(int anchorDay) : month_(12), day_(31) {
  if (anchorDay == 0) return;
  date::year_month_day ymd{date::sys_days(date::days(anchorDay))};
  month_ = static_cast<unsigned>(ymd.month());
  day_ = static_cast<unsigned>(ymd.day());
}

int FiscalCalendar::endOfYear(int year) const {
  auto ym = date::year(year) / date::month(month_);
  auto last = static_cast<unsigned>(date::year_month_day_last(ym / date::last).day());
  return date::sys_days(ym / date::day(std::min(day_, last))).time_since_epoch().count();
}

FiscalCalendar::Period FiscalCalendar::of(int endDay) const {
  int calendarYear = static_cast<int>(date::year_month_day{date::sys_days(date::days(endDay))}.year());
  Period p;
  for (int y = calendarYear - 1; y <= calendarYear + 1; ++y) {
    if (std::abs(endDay - endOfYear(y)) <= kDriftDays) {
      p.year = y;
      p.quarter = 4;
      p.yearEnd = p.quarterEnd = true;
      return p;
    }
  }
  p.year = endOfYear(calendarYear) > endDay ? calendarYear : calendarYear + 1;
  double quarters = (endDay - endOfYear(p.year - 1)) / kQuarterDays;
  p.quarter = std::clamp(static_cast<int>(std::lround(quarters)), 1, 4);
  p.quarterEnd = std::abs(quarters - std::round(quarters)) * kQuarterDays <= kDriftDays;
  return p;
}

}  // namespace quorvane::clients::sec
