// The line a start outside a session logs: when the market opens, in US/Eastern and from now.
#include <gtest/gtest.h>

#include "app/market_notice.hpp"
#include "quorvane/core/market_calendar.hpp"

namespace {

using namespace quorvane;
using namespace std::chrono;
using namespace date::literals;

TEST(MarketNotice, NamesTheNextOpenAndTheWait) {
  const BrokerCalendar cal = marketBrokerCalendar();
  struct Case {
    date::year_month_day day;
    seconds at;
    const char* line;
  } cases[] = {
      {2026_y / 7 / 20, 8h + 5min,  // a Monday before the open
       "The market is closed; it opens at 2026-07-20 09:30 US/Eastern (in 1 h 25 min)"},
      {2026_y / 7 / 16, 9h + 29min + 50s, "The market is closed; it opens at 2026-07-16 09:30 US/Eastern (in 10 s)"},
      {2026_y / 7 / 17, 16h + 5min,  // a Friday after the close: Monday's open
       "The market is closed; it opens at 2026-07-20 09:30 US/Eastern (in 2 d 17 h 25 min)"},
      {2026_y / 7 / 2, 20h,  // the eve of a holiday
       "The market is closed; it opens at 2026-07-06 09:30 US/Eastern (in 3 d 13 h 30 min)"},
      {2026_y / 11 / 27, 13h + 30min,  // after an early close
       "The market is closed; it opens at 2026-11-30 09:30 US/Eastern (in 2 d 20 h)"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::closedMarketNotice(cal, easternAt(c.day, c.at)), c.line) << c.line;
  EXPECT_FALSE(app::closedMarketNotice(cal, easternAt(2026_y / 7 / 16, 9h + 30min)));
  EXPECT_FALSE(app::closedMarketNotice(cal, easternAt(2026_y / 7 / 16, 15h + 59min + 59s)));
}

}  // namespace
