#include "velkit/datetext/datetext.hpp"

#include <gtest/gtest.h>

#include <vector>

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
      {"a.m. 9:30", "2026-04-10 09:30:00"},  // am/pm first, with no number before it
      // the edges of the supported dates
      {"1900-01-01", "1900-01-01 00:00:00"},
      {"2199-12-31 23:59:59", "2199-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read(c.text), c.want);
  }
}

TEST(ReadDateTime, RefusesWhatItCannotReadWithTheReason) {
  struct Case {
    std::string text;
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
      // am/pm with no number before it
      {"pm", "no date or time"},
      {"pm say hi", "unknown word 'say'"},
      // months and days past their range (once wrapped modulo 256)
      {"2025-257-01", "no month 257 (1 to 12)"},
      {"1/257/2025", "no day 257 in a month (1 to 31)"},
      {"April 257th 2025", "no day 257 in a month (1 to 31)"},
      {"1/257/2027 10:00", "no day 257"},
      {"2025-0-01", "no month 0"},
      // years the clock cannot hold
      {"0000-01-01", "year 0 is outside the supported dates 1900-01-01 to 2199-12-31"},
      {"1600-01-01", "year 1600 is outside the supported dates"},
      {"2262-04-12", "year 2262 is outside the supported dates"},
      {"2611-07-06 10:34:42", "year 2611 is outside the supported dates"},
      {"9999-12-31 23:59", "year 9999 is outside the supported dates"},
      // a long text is refused unread rather than read word by word
      {std::string(100 * 2, 't').c_str(), "date text too long (200 characters; at most 100)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      readDateTime(c.text, kToday);
      ADD_FAILURE() << "read";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.text << ": " << e.what();
    }
  }
}

// A text of many words that each split again ("1t1t1t..."): refused at once, with no deep
// descent through the words, at the bound and past it.
TEST(ReadDateTime, AVeryLongTextIsRefusedAtItsLength) {
  std::string longText;
  for (int i = 0; i < 40000; ++i) longText += "1t";
  std::string spaced(kMaxDateTextLength - 3, ' ');
  spaced.append("9:30");
  std::vector<std::string> texts{longText, spaced};
  for (const auto& text : texts) {
    try {
      readDateTime(text, kToday);
      ADD_FAILURE() << "read";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("date text too long"), std::string::npos) << e.what();
    }
  }
  spaced.erase(0, 1);  // exactly at the bound
  EXPECT_EQ(read(spaced), "2026-04-10 09:30:00");
}

}  // namespace
