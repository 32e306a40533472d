// The simulated broker lays its chains, session hours and bars out by the calendar it is given.
#include <stdexcept>

#include "velkit/errors.hpp"

#include "fixture.hpp"

using namespace simtest;

namespace {

// The market calendar with some more days closed.
BrokerCalendar closing(std::set<date::year_month_day> closed) {
  BrokerCalendar cal = marketBrokerCalendar();
  cal.isTradingDay = [open = cal.isTradingDay, closed = std::move(closed)](date::year_month_day d) {
    return !closed.count(d) && open(d);
  };
  return cal;
}

}  // namespace

// On Friday 2026-04-10, with Wednesday 04-08, Monday 04-13 and the monthly expiration Friday 04-17
// closed as well: the past closure leaves no bar, the next ones drop out of the daily chain and
// the week's hours, and the monthly and weekly expirations move to Thursday.
TEST_F(SimTest, FollowsTheCalendarItIsGiven) {
  SimBroker b(io.get_executor(), closing({2026_y / 4 / 8, 2026_y / 4 / 13, 2026_y / 4 / 17}), 42);
  runSync(io, b.connect(5));
  auto details = [&](const Contract& c) { return runSync(io, b.reqContractDetailsAsync(c)); };

  auto spy = dates(details(Option("SPY", "202604", 600, "C")));
  for (const char* d : {"20260410", "20260414", "20260416"}) EXPECT_TRUE(spy.count(d)) << d;
  for (const char* d : {"20260413", "20260417"}) EXPECT_FALSE(spy.count(d)) << d;
  EXPECT_EQ(dates(details(Option("AAPL", "202604", 230, "C"))),
            (std::set<std::string>{"20260410", "20260416", "20260424"}));

  auto stock = details(Stock("AAPL")).at(0);
  EXPECT_NE(stock.tradingHours.find("20260413:CLOSED"), std::string::npos) << stock.tradingHours;
  EXPECT_NE(stock.tradingHours.find("20260414:0930-20260414:1600"), std::string::npos) << stock.tradingHours;

  // March 11 to April 10 holds 22 market trading days; one of them is closed here.
  auto daily = runSync(io, b.reqHistoricalDataAsync(Stock("SPY"), "", "30 D", "1 day", "TRADES", false));
  EXPECT_EQ(daily.size(), 21u);
  for (const auto& bar : daily) EXPECT_NE(easternToday(bar.date), 2026_y / 4 / 8);
}

// The session hours are the calendar's: with a session from 10:00 to 11:00 an order placed at
// 11:30 waits for the next day's 10:00, and the regular hours of the details say so.
TEST_F(SimTest, KeepsTheHoursOfItsCalendar) {
  BrokerCalendar cal = marketBrokerCalendar();
  cal.hoursOf = [](date::year_month_day) {
    return std::pair<std::chrono::seconds, std::chrono::seconds>{std::chrono::hours(10), std::chrono::hours(11)};
  };
  clock->set(eastern(2026_y / 4 / 9, 11, 30));
  SimBroker b(io.get_executor(), cal, 42, {.seedOrders = false});
  runSync(io, b.connect(5));
  auto aapl = runSync(io, b.qualifyContractsAsync({Stock("AAPL")})).at(0);
  ASSERT_TRUE(aapl);
  EXPECT_NE(runSync(io, b.reqContractDetailsAsync(*aapl)).at(0).liquidHours.find("20260410:1000-20260410:1100"),
            std::string::npos);
  Order o;
  o.action = "BUY";
  o.totalQuantity = 1;
  o.orderType = "MKT";
  auto t = b.placeOrder(*aapl, o);
  clock->set(eastern(2026_y / 4 / 10, 9, 45));
  b.step();
  EXPECT_EQ(t->orderStatus.status, "PreSubmitted");
  clock->set(eastern(2026_y / 4 / 10, 10));
  b.step();
  EXPECT_EQ(t->orderStatus.status, "Filled");
}

// A calendar missing any of its members is refused when the broker is built.
TEST_F(SimTest, RefusesAnIncompleteCalendar) {
  using Member = void (*)(BrokerCalendar&);
  const Member drops[] = {
      [](BrokerCalendar& c) { c.isTradingDay = nullptr; },
      [](BrokerCalendar& c) { c.dateOf = nullptr; },
      [](BrokerCalendar& c) { c.momentAt = nullptr; },
      [](BrokerCalendar& c) { c.hoursOf = nullptr; },
  };
  for (std::size_t i = 0; i < std::size(drops); ++i) {
    BrokerCalendar cal = marketBrokerCalendar();
    drops[i](cal);
    EXPECT_THROW(SimBroker(io.get_executor(), cal, 42), std::invalid_argument) << "member " << i;
  }
}

// A calendar that never trades answers an error instead of walking back for ever.
TEST(BrokerCalendarWalk, ACalendarThatNeverTradesIsAnError) {
  BrokerCalendar never = marketBrokerCalendar();
  never.isTradingDay = [](date::year_month_day) { return false; };
  EXPECT_THROW(never.tradingDayOnOrBefore(2026_y / 4 / 8), velkit::ValueError);
  EXPECT_EQ(marketBrokerCalendar().tradingDayOnOrBefore(2026_y / 4 / 5), 2026_y / 4 / 2);  // Good Friday, a weekend
}
