/*
 * Checks the US market calendar on fixed dates: which days trade and which holiday closes a day,
 * how runs of trading days are gathered, how Eastern wall time maps to UTC, and how eight-digit
 * date text converts both ways. Each date and moment is written out in the tests, so the results
 * do not depend on the day of the run.
 */
#include <gtest/gtest.h>

#include "quorvane/core/market_calendar.hpp"
#include "velkit/errors.hpp"

using namespace quorvane;
using namespace date::literals;

TEST(MarketCalendar, HolidaysAndObservance) {
  struct Case {
    date::year_month_day day;
    bool trading;
    // Empty for a trading day and for a plain weekend alike, so the name alone does not tell
    // whether the day is closed.
    const char* holiday;
  } cases[] = {
      {2026_y / 1 / 1, false, "New Year's Day"},
      {2026_y / 1 / 19, false, "Martin Luther King Jr. Day"},
      {2026_y / 2 / 16, false, "Presidents' Day"},
      {2026_y / 4 / 3, false, "Good Friday"},
      {2025_y / 4 / 18, false, "Good Friday"},
      {2026_y / 5 / 25, false, "Memorial Day"},
      {2026_y / 6 / 19, false, "Juneteenth"},
      {2021_y / 6 / 18, true, ""},  // before the holiday existed
      {2026_y / 7 / 3, false, "Independence Day"},  // Saturday the 4th closes the Friday
      {2026_y / 9 / 7, false, "Labor Day"},
      {2026_y / 11 / 26, false, "Thanksgiving Day"},
      {2026_y / 11 / 27, true, ""},
      {2026_y / 12 / 25, false, "Christmas Day"},
      {2022_y / 12 / 26, false, "Christmas Day"},  // Sunday the 25th closes the Monday
      {2027_y / 12 / 24, false, "Christmas Day"},
      {2021_y / 12 / 31, true, ""},  // New Year's Day on a Saturday closes no day
      {2023_y / 1 / 2, false, "New Year's Day"},
      {2026_y / 4 / 10, true, ""},
      {2026_y / 4 / 11, false, ""},  // Saturday
      {2026_y / 4 / 12, false, ""},  // Sunday
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTradingDay(c.day), c.trading) << c.day;
    EXPECT_EQ(holidayName(c.day), c.holiday) << c.day;
  }
}

TEST(MarketCalendar, NextTradingDaysSkipsWeekendsAndHolidays) {
  using V = std::vector<date::year_month_day>;
  // The start day counts when it trades: Thursday the 2nd, then past Good Friday and the weekend
  // to Monday the 6th.
  EXPECT_EQ(nextTradingDays(2026_y / 4 / 2, 3), (V{2026_y / 4 / 2, 2026_y / 4 / 6, 2026_y / 4 / 7}));
  // A start on a Saturday is not counted itself.
  EXPECT_EQ(nextTradingDays(2026_y / 4 / 4, 2), (V{2026_y / 4 / 6, 2026_y / 4 / 7}));
  EXPECT_EQ(nextTradingDays(2026_y / 12 / 24, 2), (V{2026_y / 12 / 24, 2026_y / 12 / 28}));
  EXPECT_TRUE(nextTradingDays(2026_y / 4 / 2, 0).empty());
  EXPECT_EQ(tradingDayOnOrBefore(2026_y / 4 / 3), 2026_y / 4 / 2);
}

TEST(MarketCalendar, EasternTimeAcrossMidnightAndDaylightSaving) {
  using namespace std::chrono;
  // 02:00 UTC on April 11 is still April 10 in New York.
  EXPECT_EQ(easternToday(date::sys_days{2026_y / 4 / 11} + hours(2)), 2026_y / 4 / 10);
  // Summer time starts on March 8, 2026: noon is 16:00 UTC that day, 17:00 UTC the day before.
  EXPECT_EQ(easternAt(2026_y / 3 / 8, hours(12)), date::sys_days{2026_y / 3 / 8} + hours(16));
  EXPECT_EQ(easternAt(2026_y / 3 / 7, hours(12)), date::sys_days{2026_y / 3 / 7} + hours(17));
  // 10:00 in summer time is 14:00 UTC, and reading that moment back must give the same wall time.
  auto t = easternAt(2026_y / 4 / 10, hours(10));
  EXPECT_EQ(easternLocal(t), date::local_days{2026_y / 4 / 10} + hours(10));
}

TEST(MarketCalendar, DateText) {
  EXPECT_EQ(yyyymmdd(2026_y / 4 / 3), "20260403");
  EXPECT_EQ(parseYyyymmdd("20260403"), 2026_y / 4 / 3);
  // The third text has the right length and only digits, but month 13 is no date, so the shape
  // alone is not enough.
  for (const char* bad : {"2026043", "2026-04-03", "20261340", "abcdefgh"})
    EXPECT_THROW(parseYyyymmdd(bad), velkit::ValueError) << bad;
}
