/*
 * Checks the limits of the supported calendar, 1900-01-01 to 2199-12-31, from both sides. A table
 * of days goes through the yes/no test and the throwing test, which must agree on each row. A
 * second table steps back from a fixed moment and expects the result to stop at the first
 * supported moment.
 */
#include "velkit/datetext/daterange.hpp"

#include <gtest/gtest.h>

#include "velkit/errors.hpp"

using namespace velkit;
using namespace std::chrono;

namespace {

TEST(SupportedDates, HoldTheirEdgesAndRefuseBeyondWithTheRange) {
  struct Case {
    date::year_month_day day;
    bool supported;
  } cases[] = {
      {date::year(1900) / 1 / 1, true},    {date::year(1899) / 12 / 31, false}, {date::year(2199) / 12 / 31, true},
      {date::year(2200) / 1 / 1, false},   {date::year(0) / 1 / 1, false},      {date::year(9999) / 12 / 31, false},
      {date::year(2026) / 2 / 30, false},  // no such day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.day.year()) << "-" << static_cast<unsigned>(c.day.month())
                                      << "-" << static_cast<unsigned>(c.day.day()));
    EXPECT_EQ(supportedDay(c.day), c.supported);
    if (c.supported) {
      EXPECT_NO_THROW(requireSupportedDay(c.day));
    } else {
      // The label passed in must open the refusal, so a caller can tell which of its dates was
      // wrong.
      try {
        requireSupportedDay(c.day, "end date");
        ADD_FAILURE() << "accepted";
      } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("end date "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("outside the supported dates 1900-01-01 to 2199-12-31"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

// Going back from a moment stops at the first supported moment instead of wrapping.
TEST(SupportedDates, GoingBackIsHeldAtTheFirstSupportedMoment) {
  const auto end = date::sys_days{date::year(2026) / 1 / 1} + 10h;
  const auto first = firstSupportedMoment();
  EXPECT_EQ(first, date::sys_days{date::year(1900) / 1 / 1});
  EXPECT_EQ(lastSupportedMoment(), date::sys_days{date::year(2199) / 12 / 31} + 23h + 59min + 59s);
  struct Case {
    seconds span;
    system_clock::time_point want;
  } cases[] = {
      {seconds(0), end},
      {hours(24), end - hours(24)},
      {seconds(-5), end},
      {duration_cast<seconds>(end - first), first},
      {hours(24) * 365 * 1000, first},                  // past 1678 in one step
      {seconds(std::numeric_limits<long long>::max() / 2), first},  // far past what the clock holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span.count());
    // A span of zero or less leaves the end as it is, and a span of exactly end - first lands on
    // the limit itself.
    EXPECT_EQ(backFrom(end, c.span), c.want);
  }
  // Both edge days count, hence the subtraction from 2200-01-01: 300 years of 365 days plus 73
  // leap days make 109573.
  EXPECT_EQ(supportedSpanDays(), (date::sys_days{date::year(2200) / 1 / 1} - date::sys_days{date::year(1900) / 1 / 1}).count());
}

}  // namespace
