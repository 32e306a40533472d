/*
 * Limits a session's start to the range from the open of the second supported trading day up to,
 * but not including, the open of the last, and words the refusal of a moment outside it.
 */
#include "app/start_moment.hpp"

#include <fmt/format.h>

#include "quorvane/core/market_calendar.hpp"
#include "velkit/datetext/daterange.hpp"
#include "velkit/errors.hpp"

namespace quorvane::app {

namespace {

// The `n`-th trading day (from 1) counted from `from` by `step` days, within the supported dates.
date::year_month_day nthTradingDay(const BrokerCalendar& calendar, date::sys_days from, date::days step, int n) {
  // Only a trading day lowers `n`, since && skips the decrement on other days; a negative step
  // walks back from `from`.
  for (date::sys_days d = from; velkit::supportedDay(date::year_month_day{d}); d += step)
    if (calendar.isTradingDay(date::year_month_day{d}) && --n == 0) return date::year_month_day{d};
  throw velkit::ValueError("the calendar holds too few trading days in the supported dates");
}

std::string shown(TimePoint t) {
  auto local = easternLocal(t);
  // 09:30:00 is shown as 09:30, while 09:29:59 keeps its seconds.
  bool seconds = (local - date::floor<std::chrono::minutes>(local)).count() != 0;
  return date::format(seconds ? "%F %T" : "%F %R", local);
}

}  // namespace

StartMoments startMoments(const BrokerCalendar& calendar) {
  const auto second = nthTradingDay(calendar, date::sys_days{velkit::kFirstSupportedDay}, date::days{1}, 2);
  const auto last = nthTradingDay(calendar, date::sys_days{velkit::kLastSupportedDay}, date::days{-1}, 1);
  // Relies on sessionOn giving a session for each day isTradingDay accepted.
  return {calendar.sessionOn(second)->open, calendar.sessionOn(last)->open};
}

std::optional<std::string> startRefusal(const BrokerCalendar& calendar, TimePoint t) {
  const StartMoments can = startMoments(calendar);
  if (t < can.first)
    return fmt::format("a session cannot start at {} US/Eastern: the first moment it can is {} (the supported dates are {})",
                       shown(t), shown(can.first), velkit::supportedDaysText());
  // The end itself is refused: with an open at 09:30, the message names 09:29:59 as the last
  // moment.
  if (t >= can.end)
    return fmt::format("a session cannot start at {} US/Eastern: the last moment it can is {} (the supported dates are {})",
                       shown(t), shown(can.end - std::chrono::seconds(1)), velkit::supportedDaysText());
  return std::nullopt;
}

}  // namespace quorvane::app
