/*
 * Pins down the strict readers and writers of fixed-layout dates and times. Each date row carries
 * the same day in the dashed and the compact layout, so one pass checks both readers, their
 * refusal of each other's layout, and the writers' round trip. Times of day are only read, as
 * seconds since midnight. Refusals come back as an empty optional, not as an exception.
 */
#include "velkit/datetext/isodate.hpp"

#include <gtest/gtest.h>

using namespace velkit;
using namespace std::chrono;

namespace {

using date::year;
// An empty optional of the readers' own result type, so a refusal is compared like any other
// answer.
constexpr std::optional<date::year_month_day> kNone;

// Both date layouts: digits exactly where the layout has them, and a date that exists.
TEST(IsoDate, ReadsBothLayoutsAndRefusesAnyOtherText) {
  struct Case {
    const char* iso;
    const char* compact;
    std::optional<date::year_month_day> day;
  } cases[] = {
      {"2025-04-15", "20250415", year(2025) / 4 / 15},
      {"2024-02-29", "20240229", year(2024) / 2 / 29},  // leap day
      {"0000-01-01", "00000101", year(0) / 1 / 1},      // the supported dates are the caller's check
      {"9999-12-31", "99991231", year(9999) / 12 / 31},
      {"2023-02-29", "20230229", kNone},  // no leap day that year
      {"2025-13-01", "20251301", kNone},
      {"2025-00-10", "20250010", kNone},
      {"2025-01-00", "20250100", kNone},
      {"2025-04-31", "20250431", kNone},
      {"20259-01-01", "202590101", kNone},  // a fifth year digit
      {"abcd-01-01", "abcd0101", kNone},
      {"+025-01-01", "+0250101", kNone},
      {"-025-01-01", "-0250101", kNone},
      {" 025-01-01", " 0250101", kNone},
      {"2025-1-015", "2025-1-1", kNone},
      {"2025/01/01", "2025.1.1", kNone},
      {"2025-01-01 ", "20250101 ", kNone},  // nothing may follow
      {"", "", kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(readIsoDate(c.iso), c.day);
    // Length alone cannot decide: "2025-1-1" has the eight characters of a compact date and is
    // still refused.
    EXPECT_EQ(readCompactDate(c.compact), c.day);
    // Each reader takes its own layout only.
    EXPECT_EQ(readIsoDate(c.compact), kNone);
    EXPECT_EQ(readCompactDate(c.iso), kNone);
    // Refused rows have no day to write back, so the round trip runs for real dates only.
    if (c.day) {
      EXPECT_EQ(isoDateText(*c.day), c.iso);
      EXPECT_EQ(compactDateText(*c.day), c.compact);
    }
  }
}

// Hours and minutes need two digits each and seconds may be left out. The last time read is
// 23:59:59, or 86399 seconds; 24:00 is refused, not taken as the next midnight.
TEST(IsoDate, ReadsTimesOfDayWithinTheDay) {
  struct Case {
    const char* text;
    std::optional<seconds> time;
  } cases[] = {
      {"00:00", 0s},
      {"09:30", 9h + 30min},
      {"23:59:59", 23h + 59min + 59s},
      {"16:00:01", 16h + 1s},
      {"24:00", std::nullopt},
      {"24:00:00", std::nullopt},
      {"99:99:99", std::nullopt},
      {"12:60", std::nullopt},
      {"12:00:60", std::nullopt},
      {"9:30", std::nullopt},
      {"09:30:5", std::nullopt},
      {"09-30-05", std::nullopt},
      {"09:30 ", std::nullopt},
      {"+9:30", std::nullopt},
      {"09:3a", std::nullopt},
      {"093005", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readTimeOfDay(c.text), c.time);
  }
}

}  // namespace
