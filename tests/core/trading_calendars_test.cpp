// Exchange calendars: NYSE closures and early closes against the exchange's published lists,
// observance rules, unscheduled closings, session hours, the break calendar, and the market-date
// helpers reading the same list.
#include <gtest/gtest.h>

#include "quorvane/core/trading_calendars.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "velkit/errors.hpp"

namespace {

using namespace date;
using namespace quorvane;

const TradingCalendar& nyse() { return TradingCalendars::shared().get("NYSE"); }

std::vector<year_month_day> closuresOf(int y) {
  std::vector<year_month_day> out;
  for (const auto& c : nyse().rulesOf(year{y}).closures) out.push_back(c.day);
  return out;
}

std::string hhmm(const TradingCalendar& cal, sys_seconds t) {
  auto local = cal.zone()->to_local(t);
  return date::format("%H:%M", local);
}

TEST(TradingCalendars, NysePublishedYearsMatch) {
  struct Case {
    int year;
    std::vector<year_month_day> holidays;
    std::vector<year_month_day> earlyCloses;
  };
  const Case cases[] = {
      {2026,
       {2026_y / 1 / 1, 2026_y / 1 / 19, 2026_y / 2 / 16, 2026_y / 4 / 3, 2026_y / 5 / 25, 2026_y / 6 / 19,
        2026_y / 7 / 3, 2026_y / 9 / 7, 2026_y / 11 / 26, 2026_y / 12 / 25},
       {2026_y / 11 / 27, 2026_y / 12 / 24}},
      {2027,
       {2027_y / 1 / 1, 2027_y / 1 / 18, 2027_y / 2 / 15, 2027_y / 3 / 26, 2027_y / 5 / 31, 2027_y / 6 / 18,
        2027_y / 7 / 5, 2027_y / 9 / 6, 2027_y / 11 / 25, 2027_y / 12 / 24},
       {2027_y / 11 / 26}},
      {2025,
       {2025_y / 1 / 1, 2025_y / 1 / 9, 2025_y / 1 / 20, 2025_y / 2 / 17, 2025_y / 4 / 18, 2025_y / 5 / 26,
        2025_y / 6 / 19, 2025_y / 7 / 4, 2025_y / 9 / 1, 2025_y / 11 / 27, 2025_y / 12 / 25},
       {2025_y / 7 / 3, 2025_y / 11 / 28, 2025_y / 12 / 24}},
      // Same weekdays and Easter in both years; Independence Day on a Thursday closed early on the
      // Friday after until 2012, on the Wednesday before from 2013.
      {2002,
       {2002_y / 1 / 1, 2002_y / 1 / 21, 2002_y / 2 / 18, 2002_y / 3 / 29, 2002_y / 5 / 27, 2002_y / 7 / 4,
        2002_y / 9 / 2, 2002_y / 11 / 28, 2002_y / 12 / 25},
       {2002_y / 7 / 5, 2002_y / 11 / 29, 2002_y / 12 / 24}},
      {2013,
       {2013_y / 1 / 1, 2013_y / 1 / 21, 2013_y / 2 / 18, 2013_y / 3 / 29, 2013_y / 5 / 27, 2013_y / 7 / 4,
        2013_y / 9 / 2, 2013_y / 11 / 28, 2013_y / 12 / 25},
       {2013_y / 7 / 3, 2013_y / 11 / 29, 2013_y / 12 / 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(closuresOf(c.year), c.holidays);
    EXPECT_EQ(nyse().rulesOf(year{c.year}).earlyCloses, c.earlyCloses);
  }
  // Jul 5 2027 is the holiday, so the Friday before is a full day.
  EXPECT_FALSE(nyse().isEarlyClose(2027_y / 7 / 2));
  EXPECT_TRUE(nyse().isSessionDay(2027_y / 7 / 2));
}

TEST(TradingCalendars, ObservanceAndUnscheduledClosings) {
  struct Case {
    year_month_day day;
    bool session;
  };
  const Case cases[] = {
      {2021_y / 12 / 31, true},   // New Year's Day 2022 on a Saturday: no Friday closure
      {2023_y / 1 / 2, false},    // New Year's Day on a Sunday: the Monday after
      {2021_y / 6 / 18, true},    // Juneteenth only from 2022
      {2022_y / 6 / 20, false},   // Juneteenth 2022 on a Sunday
      {2021_y / 12 / 24, false},  // Christmas on a Saturday: the Friday before
      {2001_y / 9 / 11, false},  {2001_y / 9 / 14, false}, {2001_y / 9 / 17, true},
      {2004_y / 6 / 11, false},  {2007_y / 1 / 2, false},  {2012_y / 10 / 29, false},
      {2012_y / 10 / 30, false}, {2018_y / 12 / 5, false}, {2025_y / 1 / 9, false},
      {2026_y / 7 / 4, false},   // a Saturday
      {2099_y / 12 / 25, false}, {2100_y / 12 / 24, false}, {2100_y / 12 / 27, true},  // past the cached span
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format("%F", c.day));
    EXPECT_EQ(nyse().isSessionDay(c.day), c.session);
    EXPECT_EQ(isTradingDay(c.day), c.session);  // the market-date helpers read the same list
  }
  EXPECT_EQ(holidayName(2025_y / 1 / 9), "Day of Mourning for President Carter");
  EXPECT_EQ(holidayName(2026_y / 4 / 3), "Good Friday");
  EXPECT_EQ(tradingDayOnOrBefore(2012_y / 10 / 30), 2012_y / 10 / 26);
}

// Every day of the span, and a month either side of it, is a session exactly when it is a weekday
// and no closure, for each calendar.
TEST(TradingCalendars, ASessionDayIsAWeekdayWithoutAClosure) {
  for (const auto& name : TradingCalendars::shared().names()) {
    const auto& cal = TradingCalendars::shared().get(name);
    for (sys_days d{1999_y / 12 / 1}; d <= sys_days{2100_y / 1 / 31}; d += days{1}) {
      const year_month_day day{d};
      const bool weekday = date::weekday{d} != Saturday && date::weekday{d} != Sunday;
      ASSERT_EQ(cal.isSessionDay(day), weekday && !cal.closure(day)) << name << " " << format("%F", day);
    }
  }
}

TEST(TradingCalendars, CoveredYears) {
  for (auto [d, covered] : {std::pair{1999_y / 12 / 31, false}, {2000_y / 1 / 1, true}, {2099_y / 12 / 31, true},
                            {2100_y / 1 / 1, false}, {2025_y / 2 / 30, false}}) {
    SCOPED_TRACE(testing::Message() << int(d.year()) << '-' << unsigned(d.month()) << '-' << unsigned(d.day()));
    EXPECT_EQ(nyse().covers(d), covered);
  }
  EXPECT_EQ(TradingCalendar::coveredDaysText(), "2000-01-01 to 2099-12-31");
}

TEST(TradingCalendars, HolidayListIsAscendingWeekdaysOverTheSpan) {
  const auto& list = nyse().holidays();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), 2000_y / 1 / 17);  // Jan 1 2000 was a Saturday
  EXPECT_EQ(list.back(), 2099_y / 12 / 25);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
  for (auto d : list) {
    weekday wd{sys_days{d}};
    ASSERT_TRUE(wd != Saturday && wd != Sunday) << format("%F", d);
  }
}

TEST(TradingCalendars, SessionHoursInTheExchangeZone) {
  const auto& cal = nyse();
  auto full = cal.session(2026_y / 3 / 9);  // the Monday after the spring change
  ASSERT_TRUE(full);
  EXPECT_EQ(hhmm(cal, full->open), "09:30");
  EXPECT_EQ(hhmm(cal, full->close), "16:00");
  EXPECT_EQ(full->open.time_since_epoch(), (sys_days{2026_y / 3 / 9} + std::chrono::hours(13) + std::chrono::minutes(30)).time_since_epoch());
  EXPECT_FALSE(full->breakStart);
  auto early = cal.session(2026_y / 11 / 27);
  ASSERT_TRUE(early);
  EXPECT_EQ(hhmm(cal, early->close), "13:00");
  EXPECT_FALSE(cal.session(2026_y / 11 / 26));
  EXPECT_EQ(cal.schedule(2026_y / 7 / 1, 2026_y / 7 / 10).size(), 7u);
  EXPECT_TRUE(cal.schedule(2026_y / 7 / 10, 2026_y / 7 / 1).empty());
}

TEST(TradingCalendars, BreakCalendarAndUnknownNames) {
  const auto& cal = TradingCalendars::shared().get("BREAK-TEST");
  EXPECT_TRUE(cal.hasBreaks());
  EXPECT_EQ(cal.zoneName(), "Asia/Tokyo");
  auto s = cal.session(2026_y / 7 / 1);
  ASSERT_TRUE(s && s->breakStart && s->breakEnd);
  EXPECT_EQ(hhmm(cal, *s->breakStart), "11:30");
  EXPECT_EQ(hhmm(cal, *s->breakEnd), "12:30");
  auto halfDay = cal.session(2026_y / 12 / 31);
  ASSERT_TRUE(halfDay);
  EXPECT_FALSE(halfDay->breakStart);
  EXPECT_FALSE(cal.session(2026_y / 1 / 2));
  EXPECT_THROW(TradingCalendars::shared().get("nyse"), velkit::ValueError);
  EXPECT_THROW(TradingCalendars::shared().get(""), velkit::ValueError);
}

}  // namespace
