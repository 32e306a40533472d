#include "velkit/datetext/datetext.hpp"

#include <gtest/gtest.h>

#include "velkit/errors.hpp"

using namespace velkit;

namespace {

const date::year_month_day kToday = date::year(2026) / 4 / 10;  // a Friday

std::string read(const std::string& text) {
  auto t = readDateTime(text, kToday);
  auto secs = date::floor<std::chrono::seconds>(t);
  return t == secs ? date::format("%F %T", secs) : date::format("%F %T", t);
}

TEST(ReadDateTime, ReadsTheCommonWritings) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      // numeric dates, month first; a four-digit first part is a year
      {"2025-04-15 16:00", "2025-04-15 16:00:00"},
      {"2025-04-15T16:00:30", "2025-04-15 16:00:30"},
      {"4/15/2025 16:00", "2025-04-15 16:00:00"},
      {"04/05/2025", "2025-04-05 00:00:00"},
      {"04.05.2025 9:30", "2025-04-05 09:30:00"},
      {"13/04/2025", "2025-04-13 00:00:00"},  // no month 13: read day first
      {"4/15/25 4pm", "2025-04-15 16:00:00"},
      {"4/15/75", "2075-04-15 00:00:00"},  // two-digit years within 50 years of today's
      {"4/15/76", "1976-04-15 00:00:00"},
      {"4/15", "2026-04-15 00:00:00"},
      {"20250415 9:30", "2025-04-15 09:30:00"},
      // month names
      {"April 15 2025 4:00 PM", "2025-04-15 16:00:00"},
      {"Apr 15, 2025 9:30am", "2025-04-15 09:30:00"},
      {"15 April 2025", "2025-04-15 00:00:00"},
      {"Sept. 3rd 9 pm", "2026-09-03 21:00:00"},
      {"15-Apr-2025 10:15", "2025-04-15 10:15:00"},
      {"dec 31 at 11:59:59 p.m.", "2026-12-31 23:59:59"},
      {"Tuesday, April 15 2025", "2025-04-15 00:00:00"},
      // a time alone is today's; am/pm at the edges
      {"16:00", "2026-04-10 16:00:00"},
      {"9:05:07.25", "2026-04-10 09:05:07.250000"},
      {"12am", "2026-04-10 00:00:00"},
      {"12:30 pm", "2026-04-10 12:30:00"},
      {"  9 AM  ", "2026-04-10 09:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read(c.text), c.want);
  }
}

TEST(ReadDateTime, RefusesWhatItCannotReadWithTheReason) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"tomorrow 9:30", "relative word 'tomorrow'"},
      {"now", "relative word 'now'"},
      {"next friday", "relative word 'next'"},
      {"16:00 EST", "zone or offset 'est'"},
      {"2025-04-15T16:00:00Z", "zone or offset 'z'"},
      {"2025-04-15 16:00-05:00", "zone or offset '-05:00'"},
      {"2025-04-15 16:00 +0000", "zone or offset '+0000'"},
      {"4/15/2025 9:30 US/Eastern", "zone or offset 'us/eastern'"},
      {"", "no date or time"},
      {"soon", "unknown word 'soon'"},
      {"2/30/2025", "no such date"},
      {"25:00", "no such time of day"},
      {"9:61", "no such time of day"},
      {"13pm", "hour 13 with am/pm"},
      {"friday", "a weekday alone"},
      {"Monday April 15 2025", "2025-04-15 is a tuesday"},
      {"4/15/2025 5/16/2025", "two dates given"},
      {"9:30 10:30", "two times given"},
      {"4/15/2025 77", "unexpected number '77'"},
      {"9:3", "unreadable time '9:3'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      readDateTime(c.text, kToday);
      ADD_FAILURE() << "read";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.text << ": " << e.what();
    }
  }
}

}  // namespace
