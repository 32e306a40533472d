#include "velkit/datetext/monthdays.hpp"

#include <gtest/gtest.h>

namespace {

using namespace date::literals;

// The month's first weekday decides: a month opening on a Friday has it on the 15th, one opening
// on a Saturday on the 21st, the latest it can fall.
TEST(MonthDays, ThirdFridayFollowsTheMonthsFirstWeekday) {
  const date::year_month_day cases[] = {
      {2026_y / 4 / 17},
      {2026_y / 5 / 15},   // May 1 is a Friday
      {2026_y / 8 / 21},   // August 1 is a Saturday
      {2024_y / 2 / 16},   // leap year
      {2027_y / 12 / 17},  // year end
  };
  for (const auto& want : cases) {
    EXPECT_EQ(velkit::thirdFriday(want.year(), want.month()), want) << want;
    EXPECT_EQ(date::weekday{date::sys_days{want}}, date::Friday) << want;
  }
}

}  // namespace
