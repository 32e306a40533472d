// The simulated exchange keeps the calendar's hours: prices hold outside the regular session,
// orders rest until the open, auction orders fill at their open or close, expired contracts
// and prices off the tick are refused.
#include <algorithm>

#include "fixture.hpp"

using namespace simtest;

namespace hours {

Order order(const std::string& type, double qty, std::optional<double> price = std::nullopt,
            const std::string& tif = "DAY") {
  Order o;
  o.action = "BUY";
  o.totalQuantity = qty;
  o.orderType = type;
  o.lmtPrice = price;
  o.tif = tif;
  return o;
}

const std::string kOffTick =
    "The price does not conform to the minimum price variation for this contract";

}  // namespace hours

using hours::order;

// Saturday, the night and a holiday hold every price, an option's too; the walk moves again
// once the session runs.
TEST_F(SimTest, PricesHoldOutsideTheSession) {
  clock->set(eastern(2026_y / 7 / 18, 11));  // a Saturday
  connected(42, {.seedOrders = false});
  auto aapl = q(Stock("AAPL"));
  auto option = q(Option("SPY", "20260731", 600, "C"));
  auto held = [&] { return std::pair{*broker->referencePrice(aapl), *broker->referencePrice(option)}; };
  const auto saturday = held();
  for (auto at : {eastern(2026_y / 7 / 18, 11), eastern(2026_y / 7 / 19, 20), eastern(2026_y / 7 / 20, 9, 29)}) {
    clock->set(at);
    broker->step(20);
    EXPECT_EQ(held(), saturday);
  }
  // Independence Day observed, a Friday, holds Thursday's close.
  clock->set(eastern(2026_y / 7 / 2, 16));
  const double thursday = held().first;
  clock->set(eastern(2026_y / 7 / 3, 11));
  broker->step(20);
  EXPECT_EQ(held().first, thursday);

  clock->set(eastern(2026_y / 7 / 20, 10));
  broker->step(20);
  EXPECT_NE(held().first, saturday.first);
}

// An order placed while the market is closed waits in PreSubmitted and fills once the next
// session runs: not on Saturday, at 20:00, at 03:00 or on a holiday.
TEST_F(SimTest, OrdersRestUntilTheNextOpen) {
  struct Case {
    TimePoint placed, stillClosed, open;
  } cases[] = {
      {eastern(2026_y / 7 / 18, 11), eastern(2026_y / 7 / 20, 9, 29), eastern(2026_y / 7 / 20, 9, 30)},
      {eastern(2026_y / 7 / 15, 20), eastern(2026_y / 7 / 16, 3), eastern(2026_y / 7 / 16, 9, 31)},
      {eastern(2026_y / 7 / 3, 11), eastern(2026_y / 7 / 5, 23), eastern(2026_y / 7 / 6, 10)},
      {eastern(2026_y / 11 / 27, 13, 5), eastern(2026_y / 11 / 28, 10), eastern(2026_y / 11 / 30, 10)},  // early close
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(date::format("%F %R", c.placed));
    clock->set(c.placed);
    connected(42, {.seedOrders = false});
    auto aapl = q(Stock("AAPL"));
    auto t = broker->placeOrder(aapl, order("MKT", 100));
    EXPECT_EQ(t->orderStatus.status, "PreSubmitted");
    clock->set(c.stillClosed);
    broker->step(5);
    EXPECT_EQ(t->orderStatus.status, "PreSubmitted");
    EXPECT_TRUE(t->fills.empty());
    clock->set(c.open);
    broker->step();
    EXPECT_EQ(t->orderStatus.status, "Filled");
    ASSERT_EQ(t->fills.size(), 1u);
    EXPECT_EQ(t->fills[0].time, c.open);
  }
}

// A market-on-close order fills at the day's close (13:00 on an early close), at the price of
// that moment; a market-on-open order at the next open. Each keeps its own type.
TEST_F(SimTest, AuctionOrdersFillAtTheirOpenOrClose) {
  connected(42, {.seedOrders = false});  // Friday 2026-04-10 10:00
  auto aapl = q(Stock("AAPL"));
  auto moc = broker->placeOrder(aapl, order("MOC", 10));
  auto moo = broker->placeOrder(aapl, order("MKT", 10, std::nullopt, "OPG"));
  EXPECT_EQ(moc->orderStatus.status, "Submitted");
  EXPECT_EQ(moo->orderStatus.status, "Submitted");
  broker->step(30);
  clock->set(eastern(2026_y / 4 / 10, 15, 59));
  broker->step(30);
  EXPECT_TRUE(moc->fills.empty());
  EXPECT_TRUE(moo->fills.empty());

  clock->set(eastern(2026_y / 4 / 10, 16));
  broker->step();
  ASSERT_EQ(moc->orderStatus.status, "Filled");
  EXPECT_NEAR(moc->orderStatus.avgFillPrice, *broker->referencePrice(aapl), 0.0051);  // the close
  EXPECT_EQ(moc->order.orderType, "MOC");
  EXPECT_TRUE(moo->fills.empty());

  // The Monday open comes after the weekend: the open of Monday's bar.
  clock->set(eastern(2026_y / 4 / 13, 10));
  broker->step(40);
  ASSERT_EQ(moo->orderStatus.status, "Filled");
  auto monday = runSync(io, broker->reqHistoricalDataAsync(aapl, "", "1 D", "1 day", "TRADES", true));
  ASSERT_EQ(monday.size(), 1u);
  EXPECT_EQ(moo->orderStatus.avgFillPrice, monday.back().open);
  EXPECT_EQ(moo->order.orderType, "MKT");
  EXPECT_EQ(moo->order.tif, "OPG");

  // Placed on Saturday, a market-on-close order waits for Monday's close, not its open.
  clock->set(eastern(2026_y / 11 / 21, 11));
  auto weekend = broker->placeOrder(aapl, order("MOC", 1));
  clock->set(eastern(2026_y / 11 / 23, 15));
  broker->step(3);
  EXPECT_EQ(weekend->orderStatus.status, "Submitted");
  clock->set(eastern(2026_y / 11 / 23, 16));
  broker->step();
  EXPECT_EQ(weekend->orderStatus.status, "Filled");
  // On the day after Thanksgiving the close is at 13:00.
  clock->set(eastern(2026_y / 11 / 27, 10));
  auto early = broker->placeOrder(aapl, order("MOC", 1));
  clock->set(eastern(2026_y / 11 / 27, 13));
  broker->step();
  EXPECT_EQ(early->orderStatus.status, "Filled");
}

// An option is refused once its expiration's close has passed. A GTC order resting on it, or on
// a spread of its legs, is cancelled then with the broker's notice, as a DAY order is at the
// close.
TEST_F(SimTest, AnExpiredOptionIsRefused) {
  connected(42, {.seedOrders = false});
  auto expiring = q(Option("SPY", "20260410", 580, "C"));
  auto higher = q(Option("SPY", "20260410", 590, "C"));
  auto resting = broker->placeOrder(expiring, order("LMT", 1, 0.01, "GTC"));
  auto spread = broker->placeOrder(
      Bag("SPY", {{expiring.conId, 1, "BUY", "SMART"}, {higher.conId, 1, "SELL", "SMART"}}),
      order("LMT", 1, 0.01, "GTC"));
  std::vector<BrokerError> notices;
  auto heard = broker->onError.subscribe([&notices](const BrokerError& e) { notices.push_back(e); });
  clock->set(eastern(2026_y / 4 / 10, 16, 30));
  broker->step();
  heard.reset();
  const std::string ended = "Order cancelled - reason:The contract has expired";
  ASSERT_EQ(notices.size(), 2u);
  for (const auto& t : {resting, spread}) {
    SCOPED_TRACE(t->contract.isBag() ? "spread" : "option");
    EXPECT_EQ(t->orderStatus.status, "Cancelled");
    EXPECT_EQ(t->log.back().message, ended);
    EXPECT_EQ(t->log.back().errorCode, BrokerError::kOrderCancelled);
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [&](const BrokerError& e) {
      return e.orderId == t->order.orderId && e.errorCode == BrokerError::kOrderCancelled && e.errorString == ended;
    }));
  }

  auto late = broker->placeOrder(expiring, order("MKT", 1));
  EXPECT_EQ(late->orderStatus.status, "Cancelled");
  EXPECT_EQ(late->log.back().message, "Order rejected - reason:The contract has expired");
  EXPECT_EQ(late->log.back().errorCode, 201);
  EXPECT_TRUE(late->fills.empty());
  // A later expiration is still taken, to rest until Monday.
  auto later = broker->placeOrder(q(Option("SPY", "20260417", 600, "C")), order("MKT", 1));
  EXPECT_EQ(later->orderStatus.status, "PreSubmitted");
}

// A monthly index option settles on its expiration day's opening print: it last trades the day
// before, while the weekly class of the same date trades to that day's close.
TEST_F(SimTest, AnOpeningSettledOptionLastTradesTheDayBefore) {
  clock->set(eastern(2026_y / 4 / 16, 15));
  connected(42, {.seedOrders = false});
  std::optional<Contract> monthly, weekly;
  for (const auto& d : details(Option("SPX", "20260417", 0, "C"))) {
    if (!monthly && d.contract.tradingClass == "SPX") monthly = d.contract;
    if (!weekly && d.contract.tradingClass == "SPXW") weekly = d.contract;
  }
  ASSERT_TRUE(monthly && weekly);
  EXPECT_EQ(broker->placeOrder(*monthly, order("MKT", 1))->orderStatus.status, "Filled");
  clock->set(eastern(2026_y / 4 / 17, 10));
  broker->step();
  auto late = broker->placeOrder(*monthly, order("MKT", 1));
  EXPECT_EQ(late->orderStatus.status, "Cancelled");
  EXPECT_EQ(late->log.back().message, "Order rejected - reason:The contract has expired");
  EXPECT_TRUE(late->fills.empty());
  EXPECT_EQ(broker->placeOrder(*weekly, order("MKT", 1))->orderStatus.status, "Filled");
}

// A limit or stop price off the instrument's price increment is refused, at entry and when
// an order is changed (which then keeps its price); prices on the increment are taken.
TEST_F(SimTest, PricesOffTheTickAreRefused) {
  connected(42, {.seedOrders = false});
  auto aapl = q(Stock("AAPL"));
  auto es = q(Future("ES"));
  struct Case {
    Contract contract;
    Order order;
    bool taken;
  } cases[] = {
      {aapl, order("LMT", 10, 100.001), false},
      {aapl, order("LMT", 10, 100.01), true},
      {es, order("LMT", 1, 5000.1), false},
      {es, order("LMT", 1, 5000.25), true},
      {aapl, [] { Order o = order("STP", 10); o.auxPrice = 999.995; return o; }(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*(c.order.lmtPrice ? c.order.lmtPrice : c.order.auxPrice));
    auto t = broker->placeOrder(c.contract, c.order);
    if (c.taken) {
      EXPECT_EQ(t->orderStatus.status, "Submitted");
      continue;
    }
    EXPECT_EQ(t->orderStatus.status, "Cancelled");
    EXPECT_EQ(t->log.back().message, hours::kOffTick);
    EXPECT_EQ(t->log.back().errorCode, 110);
  }
  auto resting = broker->placeOrder(aapl, order("LMT", 10, 100.00));
  Order changed = resting->order;
  changed.lmtPrice = 100.005;
  broker->placeOrder(aapl, changed);
  EXPECT_EQ(resting->orderStatus.status, "Submitted");
  EXPECT_EQ(resting->order.lmtPrice, 100.00);
  EXPECT_EQ(resting->log.back().errorCode, 110);
}

// A DAY order ends at the close of the session it was placed for (13:00 on an early close), the
// seeded DAY orders too; one placed after the close works through the next session. A GTC order
// rests on.
TEST_F(SimTest, DayOrdersEndAtTheClose) {
  struct Case {
    TimePoint placed, lastWorking, close;
  } cases[] = {
      {eastern(2026_y / 7 / 15, 10), eastern(2026_y / 7 / 15, 15, 59), eastern(2026_y / 7 / 15, 16)},
      {eastern(2026_y / 11 / 27, 10), eastern(2026_y / 11 / 27, 12, 59), eastern(2026_y / 11 / 27, 13)},
      {eastern(2026_y / 7 / 15, 17), eastern(2026_y / 7 / 16, 15, 59), eastern(2026_y / 7 / 16, 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(date::format("%F %R", c.placed));
    clock->set(c.placed);
    auto& b = connected(42);
    auto aapl = q(Stock("AAPL"));
    auto day = b.placeOrder(aapl, order("LMT", 10, 100));
    auto gtc = b.placeOrder(aapl, order("LMT", 10, 100, "GTC"));
    const auto seeded = b.openTrades();
    ASSERT_EQ(seeded.size(), 5u);
    clock->set(c.lastWorking);
    b.step();
    EXPECT_EQ(b.openTrades().size(), 5u);

    std::vector<BrokerError> notices;
    auto heard = b.onError.subscribe([&notices](const BrokerError& e) { notices.push_back(e); });
    clock->set(c.close);
    b.step();
    heard.reset();
    EXPECT_EQ(day->orderStatus.status, "Cancelled");
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().errorCode, 202);
    EXPECT_EQ(notices.front().errorString, "Order cancelled - reason:A DAY order ends at the close");
    EXPECT_EQ(day->log.back().message, "Order cancelled - reason:A DAY order ends at the close");
    EXPECT_EQ(day->log.back().time, c.close);
    EXPECT_TRUE(day->fills.empty());
    // What rests is GTC: the seeded stock order and the one placed; the seeded option and spread were DAY.
    std::vector<long long> resting;
    for (const auto& t : b.openTrades()) {
      EXPECT_EQ(t->order.tif, "GTC");
      resting.push_back(t->order.orderId);
    }
    EXPECT_EQ(resting.size(), 2u);
    EXPECT_NE(std::find(resting.begin(), resting.end(), gtc->order.orderId), resting.end());
    for (const auto& t : seeded)
      EXPECT_EQ(t->orderStatus.status, t->order.tif == "DAY" ? "Cancelled" : "Submitted") << t->contract.symbol;
  }
}
