// US/Eastern moments from free text: the date left out is the Eastern one, and wall times the
// daylight changes skip or repeat are placed the "compatible" way.
#include <date/tz.h>
#include <gtest/gtest.h>

#include "quorvane/core/market_calendar.hpp"
#include "velkit/bgtask/bgtask.hpp"
#include "velkit/errors.hpp"
#include "support/utc_text.hpp"

using namespace quorvane;

namespace {

TimePoint utc(const char* text) { return testsupport::utcAt(text); }

std::string eastern(TimePoint t) { return velkit::momentText(t, easternZone()); }

TEST(EasternDateTime, PlacesWallTimesAcrossTheDaylightChanges) {
  const TimePoint now = utc("2025-01-01 12:00:00");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"2025-03-09 01:59:59", "2025-03-09 01:59:59-05:00 EST"},
      {"2025-03-09 02:30", "2025-03-09 03:30:00-04:00 EDT"},  // skipped: moved forward by the gap
      {"2025-03-09 03:00", "2025-03-09 03:00:00-04:00 EDT"},
      {"2025-11-02 01:30", "2025-11-02 01:30:00-04:00 EDT"},  // repeated: the earlier one
      {"2025-11-02 02:00", "2025-11-02 02:00:00-05:00 EST"},
      {"7/4/2025 9:30am", "2025-07-04 09:30:00-04:00 EDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(eastern(readEasternDateTime(c.text, now)), c.want);
  }
}

TEST(EasternDateTime, MissingDatePartsComeFromTheEasternDate) {
  // 23:30 on April 10 in New York is already April 11 in UTC (and in a host east of it).
  const TimePoint now = utc("2026-04-11 03:30:00");
  EXPECT_EQ(eastern(readEasternDateTime("23:45", now)), "2026-04-10 23:45:00-04:00 EDT");
  EXPECT_EQ(eastern(readEasternDateTime("May 1", now)), "2026-05-01 00:00:00-04:00 EDT");
  EXPECT_THROW(readEasternDateTime("tomorrow 9:30", now), velkit::ValueError);
}

// Wall-clock times past the supported dates are refused before any conversion could wrap.
TEST(EasternDateTime, DatesOutsideTheSupportedOnesAreRefusedNotWrapped) {
  using namespace std::chrono;
  struct Case {
    date::year_month_day day;
    bool supported;
  } cases[] = {
      {date::year(0) / 1 / 1, false},     {date::year(1600) / 1 / 1, false}, {date::year(1899) / 12 / 31, false},
      {date::year(1900) / 1 / 1, true},   {date::year(2199) / 12 / 31, true}, {date::year(2262) / 4 / 12, false},
      {date::year(9999) / 12 / 31, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.day.year()));
    const date::local_days day{c.day};
    if (c.supported) {
      EXPECT_EQ(easternLocal(easternAt(c.day, hours(23) + minutes(59))), date::local_seconds{day} + 23h + 59min);
      EXPECT_EQ(easternLocal(fromEasternCompatible(date::local_time<microseconds>{day} + 10h)),
                date::local_seconds{day} + 10h);
    } else {
      EXPECT_THROW(easternAt(c.day, hours(23) + minutes(59)), velkit::ValueError);
      EXPECT_THROW(fromEasternCompatible(date::local_time<microseconds>{day} + 10h), velkit::ValueError);
      EXPECT_THROW(fromEastern(date::local_seconds{day}), velkit::ValueError);
    }
  }
}

}  // namespace
