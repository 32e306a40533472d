// Orders, fills, portfolio and account of the simulated broker, and what it refuses while it is
// not connected.
#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <tuple>

#include "fixture.hpp"
#include "velkit/errors.hpp"
#include "velkit/log_origin.hpp"

using namespace simtest;

namespace {

Order limit(const std::string& action, double qty, double price) {
  Order o;
  o.action = action;
  o.totalQuantity = qty;
  o.orderType = "LMT";
  o.lmtPrice = price;
  return o;
}

std::vector<std::string> statuses(const Trade& t) {
  std::vector<std::string> out;
  for (const auto& e : t.log) out.push_back(e.status);
  return out;
}

std::optional<PortfolioItem> holding(SimBroker& b, long long conId) {
  for (const auto& p : b.portfolio())
    if (p.contract.conId == conId) return p;
  return std::nullopt;
}

using S = std::vector<std::string>;

// What a request answered: the message it failed with, "answered" when it did not fail.
std::string requestOutcome(const std::function<void()>& request) {
  try {
    request();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "answered";
}

// The state of every trade the broker holds, as a text to compare.
std::string tradesState(SimBroker& b) {
  std::string out;
  for (const auto& t : b.trades())
    out += fmt::format("{} {} {} {} {} {};", t->order.orderId, t->orderStatus.status, t->order.totalQuantity,
                       t->order.lmtPrice.value_or(0), t->orderStatus.filled, t->log.size());
  return out;
}

}  // namespace

TEST_F(SimTest, LimitOrderRestsUntilMarketableThenFills) {
  connected(42, {.seedOrders = false});
  auto aapl = q(Stock("AAPL"));
  auto tk = broker->reqMktData(aapl);
  std::vector<std::string> seen;
  auto heard =
      broker->onOrderStatus.subscribe([&](const std::shared_ptr<Trade>& t) { seen.push_back(t->orderStatus.status); });

  double bid = *tk->bid;
  auto t = broker->placeOrder(aapl, limit("BUY", 100, bid));
  EXPECT_EQ(t->orderStatus.status, "Submitted");
  EXPECT_EQ(statuses(*t), (S{"PendingSubmit", "Submitted"}));
  EXPECT_EQ(seen, (S{"PendingSubmit", "Submitted"}));
  EXPECT_GT(t->order.orderId, 0);
  EXPECT_GT(t->order.permId, 0);
  EXPECT_EQ(t->order.clientId, 5);
  EXPECT_EQ(t->order.account, "DU1234567");
  EXPECT_TRUE(t->isActive());
  ASSERT_EQ(broker->openTrades().size(), 1u);
  EXPECT_EQ(broker->openTrades()[0], t);

  // The path brings the ask down to the bid on a later tick, a second later each.
  int steps = 0;
  while (!t->isDone() && steps < 5000) {
    clock->set(clock->now() + std::chrono::seconds(1));
    broker->step();
    ++steps;
  }
  ASSERT_EQ(t->orderStatus.status, "Filled") << "after " << steps << " steps";
  EXPECT_GT(steps, 0);
  EXPECT_LE(t->orderStatus.avgFillPrice, bid + 1e-9);
  EXPECT_EQ(t->orderStatus.filled, 100);
  EXPECT_EQ(t->orderStatus.remaining, 0);
  EXPECT_EQ(statuses(*t).back(), "Filled");
  EXPECT_TRUE(broker->openTrades().empty());
  EXPECT_EQ(seen.back(), "Filled");
}

TEST_F(SimTest, MarketableOrdersFillAtTheTouchAndBookThePosition) {
  connected(42, {.seedOrders = false});
  auto aapl = q(Stock("AAPL"));
  auto tk = broker->reqMktData(aapl);
  double ask = *tk->ask;

  auto buy = broker->placeOrder(aapl, limit("BUY", 100, ask + 1));
  ASSERT_EQ(buy->orderStatus.status, "Filled");
  EXPECT_EQ(statuses(*buy), (S{"PendingSubmit", "Submitted", "Filled"}));
  EXPECT_DOUBLE_EQ(buy->orderStatus.avgFillPrice, ask);
  ASSERT_EQ(buy->fills.size(), 1u);
  const Fill& f = buy->fills[0];
  EXPECT_EQ(f.execution.side, "BOT");
  EXPECT_EQ(f.execution.shares, 100);
  EXPECT_DOUBLE_EQ(f.execution.price, ask);
  EXPECT_EQ(f.execution.cumQty, 100);
  EXPECT_EQ(f.execution.orderId, buy->order.orderId);
  EXPECT_EQ(f.execution.time, clock->now());
  EXPECT_FALSE(f.execution.execId.empty());
  EXPECT_EQ(f.commissionReport.execId, f.execution.execId);
  EXPECT_DOUBLE_EQ(f.commissionReport.commission, 1.0);  // $0.005 a share, $1 minimum
  ASSERT_EQ(broker->fills().size(), 1u);

  auto item = holding(*broker, aapl.conId);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->position, 100);
  EXPECT_NEAR(item->averageCost, ask + 0.01, 1e-9);  // the commission is part of the cost
  EXPECT_NEAR(item->marketValue, 100 * item->marketPrice, 1e-6);
  EXPECT_NEAR(item->unrealizedPNL, item->marketValue - 100 * item->averageCost, 1e-6);

  // A market sell of part of it realizes P&L at the bid, net of both commissions' shares.
  double bid = *tk->bid;
  auto sell = broker->placeOrder(aapl, marketOrder("SELL", 40));
  ASSERT_EQ(sell->orderStatus.status, "Filled");
  EXPECT_DOUBLE_EQ(sell->orderStatus.avgFillPrice, bid);
  EXPECT_EQ(sell->fills[0].execution.side, "SLD");
  double realized = (bid - (ask + 0.01)) * 40 - 1.0;
  EXPECT_NEAR(sell->fills[0].commissionReport.realizedPNL, realized, 1e-9);
  item = holding(*broker, aapl.conId);
  EXPECT_EQ(item->position, 60);
  EXPECT_NEAR(item->realizedPNL, realized, 1e-9);
  EXPECT_EQ(broker->fills().size(), 2u);

  // Adaptive algo orders behave like their base type.
  Order algo = marketOrder("SELL", 60);
  algo.algoStrategy = "Adaptive";
  algo.algoParams = {{"adaptivePriority", "Normal"}};
  EXPECT_EQ(broker->placeOrder(aapl, algo)->orderStatus.status, "Filled");
  EXPECT_FALSE(holding(*broker, aapl.conId));
}

TEST_F(SimTest, CancelAndModify) {
  connected(42, {.seedOrders = false});
  auto spy = q(Option("SPY", "20260515", 600, "C"));
  auto tk = broker->reqMktData(spy);
  auto placer = velkit::LogOrigin::make("line (buy)", velkit::LogOrigin::Kind::foreground);
  std::shared_ptr<Trade> t;
  {
    velkit::LogOriginScope placing(placer.get());
    t = broker->placeOrder(spy, limit("BUY", 2, *tk->bid - 1));
  }
  ASSERT_EQ(t->orderStatus.status, "Submitted");
  EXPECT_EQ(t->placer.lock(), placer);

  // Placing the same order id again modifies the trade in place, which keeps who placed it; a
  // marketable price fills it.
  Order mod = t->order;
  mod.lmtPrice = *tk->bid - 0.5;
  auto modifier = velkit::LogOrigin::make("line (modify)", velkit::LogOrigin::Kind::foreground);
  {
    velkit::LogOriginScope modifying(modifier.get());
    EXPECT_EQ(broker->placeOrder(spy, mod), t);
  }
  EXPECT_EQ(t->placer.lock(), placer);
  EXPECT_EQ(*t->order.lmtPrice, *tk->bid - 0.5);
  EXPECT_EQ(t->log.back().message, "Modify");
  EXPECT_EQ(broker->trades().size(), 1u);

  auto c = broker->cancelOrder(t->order);
  ASSERT_EQ(c, t);
  EXPECT_EQ(statuses(*t), (S{"PendingSubmit", "Submitted", "Submitted", "PendingCancel", "Cancelled"}));
  EXPECT_TRUE(broker->openTrades().empty());
  EXPECT_TRUE(broker->fills().empty());
  // A done trade is neither cancelled again nor modified.
  broker->cancelOrder(t->order);
  mod.lmtPrice = *tk->ask + 1;
  broker->placeOrder(spy, mod);
  EXPECT_EQ(t->log.size(), 5u);
  EXPECT_EQ(t->orderStatus.status, "Cancelled");
  Order unknown;
  unknown.orderId = 9999;
  EXPECT_EQ(broker->cancelOrder(unknown), nullptr);

  // An option fill costs per contract and books the multiplier.
  auto t2 = broker->placeOrder(spy, limit("BUY", 2, *tk->ask));
  ASSERT_EQ(t2->orderStatus.status, "Filled");
  EXPECT_GT(t2->order.orderId, t->order.orderId);
  EXPECT_DOUBLE_EQ(t2->fills[0].commissionReport.commission, 1.30);
  auto item = holding(*broker, spy.conId);
  ASSERT_TRUE(item);
  EXPECT_NEAR(item->averageCost, t2->fills[0].execution.price * 100 + 0.65, 1e-9);
  EXPECT_NEAR(item->marketValue, 2 * 100 * item->marketPrice, 1e-6);
}

TEST_F(SimTest, RejectedOrders) {
  connected(42, {.seedOrders = false});
  struct Case {
    const char* name;
    Contract c;
    Order o;
    int code;
  } cases[] = {
      {"unknown contract", Stock("NOPE"), marketOrder("BUY", 1), 200},
      {"index", Index("SPX"), marketOrder("BUY", 1), 201},
      {"zero quantity", Stock("AAPL"), marketOrder("BUY", 0), 201},
      {"limit without price", Stock("AAPL"), [] { Order o = marketOrder("BUY", 1); o.orderType = "LMT"; return o; }(), 201},
      // Marketable, it would fill at the ask: no margin past the funds, but off the tick.
      {"absurd limit", Stock("AAPL"), limit("BUY", 1, 1e300), 110},
      {"beyond buying power", Stock("AAPL"), marketOrder("BUY", 1e9), 201},
  };
  // The broker sends each refusal as an error before the status it brings; a what-if answers
  // the same error and places nothing.
  std::vector<std::string> events;
  auto errors = broker->onError.subscribe([&](const BrokerError& e) {
    events.push_back(fmt::format("error {} {} {}", e.orderId, e.errorCode, e.errorString));
  });
  auto changes = broker->onOrderStatus.subscribe([&](const std::shared_ptr<Trade>& t) {
    events.push_back(fmt::format("status {} {}", t->order.orderId, t->orderStatus.status));
  });
  for (const auto& c : cases) {
    events.clear();
    auto whatIf = runSync(io, broker->whatIfOrderAsync(c.c, c.o));
    ASSERT_TRUE(whatIf) << c.name;
    EXPECT_EQ(whatIf->errorCode, c.code) << c.name;
    EXPECT_TRUE(events.empty()) << c.name;
    auto t = broker->placeOrder(c.c, c.o);
    EXPECT_EQ(t->orderStatus.status, "Cancelled") << c.name;
    EXPECT_EQ(t->log.back().errorCode, c.code) << c.name;
    EXPECT_FALSE(t->log.back().message.empty()) << c.name;
    const long long id = t->order.orderId;
    EXPECT_EQ(events, (S{fmt::format("status {} PendingSubmit", id),
                         fmt::format("error {} {} {}", id, c.code, t->log.back().message),
                         fmt::format("status {} Cancelled", id)}))
        << c.name;
  }
  EXPECT_FALSE(runSync(io, broker->whatIfOrderAsync(Stock("AAPL"), marketOrder("BUY", 1))));
  EXPECT_TRUE(broker->openTrades().empty());
  EXPECT_TRUE(broker->fills().empty());
  EXPECT_NE(broker->trades().back()->log.back().message.find("MUST EXCEED THE INITIAL MARGIN"), std::string::npos);
}

TEST_F(SimTest, StopOrdersWaitForTheirTrigger) {
  connected(42, {.seedOrders = false});
  auto es = q(Future("ES"));
  auto tk = broker->reqMktData(es);
  Order stop;
  stop.action = "SELL";
  stop.totalQuantity = 1;
  stop.orderType = "STP";
  stop.auxPrice = *tk->last - 0.5;  // two ticks below
  auto t = broker->placeOrder(es, stop);
  EXPECT_EQ(t->orderStatus.status, "PreSubmitted");
  int steps = 0;
  while (!t->isDone() && steps < 20000) {
    clock->set(clock->now() + std::chrono::seconds(1));
    broker->step();
    ++steps;
  }
  ASSERT_EQ(t->orderStatus.status, "Filled");
  EXPECT_LE(t->fills[0].execution.price, *stop.auxPrice);
  EXPECT_EQ(statuses(*t), (S{"PendingSubmit", "PreSubmitted", "Submitted", "Filled"}));
  // A short future: no cash for the notional, just the commission.
  auto item = holding(*broker, es.conId);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->position, -1);
  EXPECT_NEAR(item->averageCost, t->fills[0].execution.price * 50 - 2.25, 1e-9);
}

TEST_F(SimTest, SpreadOrderFillsEveryLeg) {
  connected(42, {.seedOrders = false});
  auto hi = q(Option("SPY", "20260515", 590, "P"));
  auto lo = q(Option("SPY", "20260515", 570, "P"));
  Contract bag = Bag("SPY", {{hi.conId, 1, "BUY", "SMART"}, {lo.conId, 2, "SELL", "SMART"}});
  auto tk = broker->reqMktData(bag);
  auto his = broker->reqMktData(hi);
  auto los = broker->reqMktData(lo);
  auto t = broker->placeOrder(bag, limit("BUY", 3, *tk->ask));
  ASSERT_EQ(t->orderStatus.status, "Filled");
  ASSERT_EQ(t->fills.size(), 2u);
  EXPECT_EQ(t->fills[0].contract.conId, hi.conId);
  EXPECT_EQ(t->fills[0].execution.side, "BOT");
  EXPECT_EQ(t->fills[0].execution.shares, 3);
  // Each leg trades at its touch: the bought one at its ask, the sold one at its bid.
  EXPECT_DOUBLE_EQ(*his->ask, 8.40);
  EXPECT_DOUBLE_EQ(t->fills[0].execution.price, 8.40);
  EXPECT_EQ(t->fills[1].execution.side, "SLD");
  EXPECT_EQ(t->fills[1].execution.shares, 6);
  EXPECT_DOUBLE_EQ(*los->bid, 2.91);
  EXPECT_DOUBLE_EQ(t->fills[1].execution.price, 2.91);
  EXPECT_NEAR(t->orderStatus.avgFillPrice, *tk->ask, 1e-9);
  EXPECT_EQ(holding(*broker, hi.conId)->position, 3);
  EXPECT_EQ(holding(*broker, lo.conId)->position, -6);
}

// A spread's sold leg whose bid is zero finds no buyer, as it finds none alone: the spread
// rests. With a bid on every side it fills, each leg keeping a sound average cost, and the
// commission minimum is the order's, not each leg's.
TEST_F(SimTest, SpreadLegsKeepSoundAverageCosts) {
  connected(42, {.seedOrders = false});
  auto hi = q(Option("SPY", "20260417", 590, "P"));
  std::optional<Contract> lo, bid;
  for (double k = 480; k < 590; k += 5) {
    auto c = q(Option("SPY", "20260417", k, "P"));
    auto tk = broker->reqMktData(c);
    if (tk->bid == 0.0 && !lo) lo = c;
    if (tk->bid && *tk->bid > 0 && !bid) bid = c;
  }
  ASSERT_TRUE(lo) << "no put with a zero bid";
  ASSERT_TRUE(bid) << "no put with a bid";
  Contract resting = Bag("SPY", {{hi.conId, 1, "BUY", "SMART"}, {lo->conId, 1, "SELL", "SMART"}});
  EXPECT_FALSE(broker->reqMktData(resting)->ask) << "a spread bought where a leg cannot be sold shows no ask";
  auto t = broker->placeOrder(resting, marketOrder("BUY", 1));
  EXPECT_EQ(t->orderStatus.status, "Submitted");
  EXPECT_TRUE(t->fills.empty());
  auto single = broker->placeOrder(*lo, marketOrder("SELL", 1));
  EXPECT_EQ(single->orderStatus.status, "Submitted");
  EXPECT_TRUE(single->fills.empty());

  Contract bag = Bag("SPY", {{hi.conId, 1, "BUY", "SMART"}, {bid->conId, 1, "SELL", "SMART"}});
  auto filled = broker->placeOrder(bag, marketOrder("BUY", 1));
  ASSERT_EQ(filled->orderStatus.status, "Filled");
  ASSERT_EQ(filled->fills.size(), 2u);
  EXPECT_NEAR(filled->orderStatus.avgFillPrice,
              filled->fills[0].execution.price - filled->fills[1].execution.price, 1e-9);
  for (const auto& f : filled->fills) EXPECT_DOUBLE_EQ(f.commissionReport.commission, 0.65);
  auto shortLeg = holding(*broker, bid->conId);
  ASSERT_TRUE(shortLeg);
  EXPECT_EQ(shortLeg->position, -1);
  EXPECT_NEAR(shortLeg->averageCost, filled->fills[1].execution.price * 100 - 0.65, 1e-9);
  EXPECT_GT(holding(*broker, hi.conId)->averageCost, 0);
}

// An auction spread trades at its moment or not at all: one whose sold leg has no bid there
// ends as a DAY order ends, with the reason, and never trades as a market order afterwards.
TEST_F(SimTest, AnAuctionSpreadWithALegWithoutItsSideEndsAtTheAuction) {
  struct Case {
    const char* type;
    const char* tif;
    TimePoint auction;
  } cases[] = {
      {"MOC", "DAY", eastern(2026_y / 4 / 10, 16)},
      {"MKT", "OPG", eastern(2026_y / 4 / 13, 9, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    clock->set(eastern(2026_y / 4 / 10, 10));
    connected(42, {.seedOrders = false});
    auto hi = q(Option("SPY", "20260417", 590, "P"));
    std::optional<Contract> lo;
    for (double k = 480; k < 590 && !lo; k += 5) {
      auto put = q(Option("SPY", "20260417", k, "P"));
      if (broker->reqMktData(put)->bid == 0.0) lo = put;
    }
    ASSERT_TRUE(lo) << "no put with a zero bid";
    Contract bag = Bag("SPY", {{hi.conId, 1, "BUY", "SMART"}, {lo->conId, 1, "SELL", "SMART"}});
    Order o = marketOrder("BUY", 1);
    o.orderType = c.type;
    o.tif = c.tif;
    auto t = broker->placeOrder(bag, o);
    ASSERT_EQ(t->orderStatus.status, "Submitted");
    std::vector<BrokerError> errors;
    auto heard = broker->onError.subscribe([&](const BrokerError& e) { errors.push_back(e); });
    clock->set(c.auction);
    broker->step();
    ASSERT_EQ(broker->reqMktData(*lo)->bid, 0.0) << "the sold leg has a bid at the auction";
    EXPECT_EQ(t->orderStatus.status, "Cancelled");
    EXPECT_TRUE(t->fills.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].errorCode, BrokerError::kOrderCancelled);
    EXPECT_EQ(errors[0].errorString, "Order cancelled - reason:A leg had nothing on its side at the auction");
    EXPECT_EQ(t->log.back().message, errors[0].errorString);
    // The sessions after it trade nothing of it.
    clock->set(eastern(2026_y / 4 / 14, 10));
    broker->step(20);
    EXPECT_TRUE(broker->fills().empty());
  }
}

TEST_F(SimTest, SeededRestingOrders) {
  auto& b = connected(42);
  auto open = b.openTrades();
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0]->contract.symbol, "AAPL");
  EXPECT_EQ(open[0]->contract.kind, ContractKind::Stock);
  EXPECT_NE(open[0]->orderStatus.clientId, 5);  // another client's order
  EXPECT_EQ(open[0]->order.totalQuantity, 100);
  EXPECT_LT(*open[0]->order.lmtPrice, *b.referencePrice(Stock("AAPL")) * 0.95);
  EXPECT_EQ(open[1]->contract.kind, ContractKind::Option);
  EXPECT_EQ(open[2]->contract.kind, ContractKind::Bag);
  EXPECT_EQ(open[2]->contract.comboLegs.size(), 2u);
  for (const auto& t : open) {
    EXPECT_FALSE(t->log.empty());
    EXPECT_FALSE(t->contract.localSymbol.empty() && !t->contract.isBag());
  }
  EXPECT_EQ(open[1]->orderStatus.clientId, 5);
  b.step(300);
  EXPECT_EQ(b.openTrades().size(), 3u);
  EXPECT_TRUE(b.fills().empty());

  // Seeded once, deterministic for the seed.
  runSync(io, b.connect(5));
  EXPECT_EQ(b.openTrades().size(), 3u);
  auto prices = [](SimBroker& x) {
    std::vector<double> out;
    for (const auto& t : x.openTrades()) out.push_back(*t->order.lmtPrice);
    return out;
  };
  auto first = prices(b);
  EXPECT_EQ(prices(connected(42)), first);
  EXPECT_TRUE(connected(42, {.seedOrders = false}).openTrades().empty());
}

// A day's P&L starts from the previous close at each session, for a position bought on an
// earlier day and for one held from the start; the close it starts from is the day bar's.
TEST_F(SimTest, DailyPnlStartsAtEachSessionFromThePreviousClose) {
  SimBroker::Options opts;
  opts.seedOrders = false;
  opts.positions = {{Stock("MSFT"), 50, 300.0}};
  connected(42, opts);
  auto aapl = q(Stock("AAPL")), msft = q(Stock("MSFT"));
  ASSERT_EQ(broker->placeOrder(aapl, marketOrder("BUY", 100))->orderStatus.status, "Filled");
  auto aaplPnl = broker->reqPnLSingle("DU1234567", "", aapl.conId);
  auto msftPnl = broker->reqPnLSingle("DU1234567", "", msft.conId);

  // Friday's close, read off its day bar on Monday.
  clock->set(eastern(2026_y / 4 / 13, 11));
  broker->step();
  auto fridayClose = [&](const Contract& c) {
    auto bars = runSync(io, broker->reqHistoricalDataAsync(c, "20260410 23:00:00", "1 D", "1 day", "TRADES", true));
    EXPECT_EQ(bars.at(bars.size() - 1).date, eastern(2026_y / 4 / 10, 0));
    return bars.at(bars.size() - 1).close;
  };
  for (auto [c, pnl, position] : {std::tuple{aapl, aaplPnl, 100.0}, std::tuple{msft, msftPnl, 50.0}}) {
    ASSERT_TRUE(pnl->dailyPnL) << c.symbol;
    EXPECT_NEAR(*pnl->dailyPnL, position * (*broker->referencePrice(c) - fridayClose(c)), 1e-6) << c.symbol;
  }
}

// A new subscription answers its own position's figures at once; the others keep theirs until
// the market ticks.
TEST_F(SimTest, NewPnlSubscriptionComputesOnlyItsOwnPosition) {
  SimBroker::Options opts;
  opts.seedOrders = false;
  opts.positions = {{Stock("AAPL"), 100, 200.0}, {Stock("MSFT"), -50, 300.0}};
  auto& b = connected(42, opts);
  auto aapl = q(Stock("AAPL")), msft = q(Stock("MSFT"));
  auto aaplPnl = b.reqPnLSingle("", "", aapl.conId);
  ASSERT_TRUE(aaplPnl->unrealizedPnL && aaplPnl->dailyPnL);
  const double unrealized = *aaplPnl->unrealizedPnL, daily = *aaplPnl->dailyPnL;
  clock->set(clock->now() + std::chrono::seconds(100));
  auto msftPnl = b.reqPnLSingle("", "", msft.conId);
  EXPECT_EQ(*aaplPnl->unrealizedPnL, unrealized);
  EXPECT_EQ(*aaplPnl->dailyPnL, daily);
  auto figuresMatch = [&](const Contract& c, const PnLSingle& pnl) {
    for (const auto& item : b.portfolio())
      if (item.contract.conId == c.conId) {
        EXPECT_EQ(pnl.position, item.position) << c.symbol;
        ASSERT_TRUE(pnl.value && pnl.unrealizedPnL) << c.symbol;
        EXPECT_EQ(*pnl.value, item.marketValue) << c.symbol;
        EXPECT_EQ(*pnl.unrealizedPnL, item.unrealizedPNL) << c.symbol;
      }
  };
  figuresMatch(msft, *msftPnl);
  b.step();
  EXPECT_NE(*aaplPnl->unrealizedPnL, unrealized);
  figuresMatch(aapl, *aaplPnl);
  figuresMatch(msft, *msftPnl);
}

TEST_F(SimTest, StartingPortfolioAccountAndPnl) {
  auto aapl = [] { Contract c = Stock("AAPL"); return c; }();
  SimBroker::Options opts;
  opts.seedOrders = false;
  opts.startingCash = 100000;
  opts.positions = {{aapl, 100, 200.0}, {Future("ES", "202606"), 2, 0}};
  auto& b = connected(42, opts);
  auto items = b.portfolio();
  ASSERT_EQ(items.size(), 2u);
  double price = *b.referencePrice(aapl);
  EXPECT_EQ(items[0].contract.symbol, "AAPL");
  EXPECT_EQ(items[0].position, 100);
  EXPECT_NEAR(items[0].unrealizedPNL, 100 * (price - 200), 1e-6);
  EXPECT_EQ(items[0].account, "DU1234567");
  EXPECT_EQ(items[1].contract.localSymbol, "ESM6");

  auto pnl = b.reqPnLSingle("DU1234567", "", items[0].contract.conId);
  auto tk = b.reqMktData(aapl);
  ASSERT_TRUE(pnl->dailyPnL && pnl->unrealizedPnL);
  EXPECT_NEAR(*pnl->dailyPnL, 100 * (price - *tk->close), 0.5);  // the close is rounded to the cent
  EXPECT_EQ(pnl->position, 100);
  double daily = *pnl->dailyPnL;
  clock->set(clock->now() + std::chrono::seconds(100));
  b.step();
  EXPECT_NE(*pnl->dailyPnL, daily);  // kept current by the ticks
  EXPECT_NEAR(*pnl->unrealizedPnL, 100 * (*b.referencePrice(aapl) - 200), 1e-6);

  auto summary = b.accountSummary();
  std::vector<std::string> tags;
  std::map<std::string, double> v;
  for (const auto& a : summary) {
    tags.push_back(a.tag);
    v[a.tag] = std::stod(a.value);
    EXPECT_EQ(a.account, "DU1234567");
  }
  EXPECT_EQ(tags, (S{"NetLiquidation", "TotalCashValue", "BuyingPower", "AvailableFunds", "ExcessLiquidity",
                     "FullInitMarginReq", "FullMaintMarginReq", "GrossPositionValue", "SMA", "Cushion",
                     "DayTradesRemaining", "EquityWithLoanValue", "UnrealizedPnL", "RealizedPnL"}));
  items = b.portfolio();
  double futuresPnl = items[1].unrealizedPNL;
  EXPECT_NEAR(v["TotalCashValue"], 100000, 0.005);
  EXPECT_NEAR(v["GrossPositionValue"], items[0].marketValue, 0.005);
  EXPECT_NEAR(v["NetLiquidation"], 100000 + items[0].marketValue + futuresPnl, 0.01);
  EXPECT_NEAR(v["UnrealizedPnL"], items[0].unrealizedPNL + futuresPnl, 0.01);
  EXPECT_GT(v["FullInitMarginReq"], v["FullMaintMarginReq"]);
  EXPECT_NEAR(v["AvailableFunds"], v["NetLiquidation"] - v["FullInitMarginReq"], 0.02);
  EXPECT_EQ(summary[1].currency, "USD");
  EXPECT_EQ(b.managedAccounts(), (S{"DU1234567"}));

  // Closing the future realizes its P&L into cash.
  auto close = b.placeOrder(Future("ES", "202606"), marketOrder("SELL", 2));
  ASSERT_EQ(close->orderStatus.status, "Filled");
  double realized = close->fills[0].commissionReport.realizedPNL;
  v.clear();
  for (const auto& a : b.accountSummary()) v[a.tag] = std::stod(a.value);
  EXPECT_NEAR(v["TotalCashValue"], 100000 + realized, 0.01);
  EXPECT_NEAR(v["RealizedPnL"], realized, 0.01);
  EXPECT_EQ(b.portfolio().size(), 1u);

  EXPECT_THROW(make(42, {.positions = {{Stock("NOPE"), 1, 1}}}), velkit::ValueError);
}

// Every request made while the broker is down fails with "Not connected" and changes nothing:
// no order is placed, modified or cancelled, no subscription is opened. What the broker sent
// before stays readable, and once connected again it serves requests as before.
TEST_F(SimTest, ADisconnectedBrokerRefusesEveryRequestAndChangesNothing) {
  auto& b = connected(42);
  auto aapl = q(Stock("AAPL"));
  auto tk = b.reqMktData(aapl);
  ASSERT_EQ(b.placeOrder(aapl, limit("BUY", 10, *tk->ask))->orderStatus.status, "Filled");
  auto resting = b.placeOrder(aapl, limit("BUY", 5, *tk->bid - 5));
  ASSERT_EQ(resting->orderStatus.status, "Submitted");
  const std::string trades = tradesState(b);
  const auto summary = b.accountSummary();
  b.disconnect();
  ASSERT_FALSE(b.isConnected());

  Order changed = resting->order;
  changed.lmtPrice = *tk->ask + 1;  // would fill at once
  std::vector<bool> statusSeen;
  auto heard = b.onOrderStatus.subscribe([&](const std::shared_ptr<Trade>&) { statusSeen.push_back(true); });
  const std::pair<const char*, std::function<void()>> requests[] = {
      {"new order", [&] { b.placeOrder(aapl, limit("BUY", 1, *tk->ask)); }},
      {"modification", [&] { b.placeOrder(aapl, changed); }},
      {"cancel", [&] { b.cancelOrder(resting->order); }},
      {"market data", [&] { b.reqMktData(Stock("MSFT")); }},
      {"market depth", [&] { b.reqMktDepth(aapl); }},
      {"qualification", [&] { runSync(io, b.qualifyContractsAsync({Stock("MSFT")})); }},
      {"contract details", [&] { runSync(io, b.reqContractDetailsAsync(aapl)); }},
      {"market rule", [&] { runSync(io, b.reqMarketRuleAsync(26)); }},
      {"bars", [&] { runSync(io, b.reqHistoricalDataAsync(aapl, "", "1 D", "1 min", "TRADES", false)); }},
      {"fundamentals", [&] { runSync(io, b.reqFundamentalDataAsync(aapl, "ReportSnapshot")); }},
      {"executions", [&] { runSync(io, b.reqExecutionsAsync()); }},
      {"P&L", [&] { b.reqPnLSingle("", "", aapl.conId); }},
      {"account summary", [&] { b.accountSummary(); }},
  };
  for (const auto& [what, request] : requests) EXPECT_EQ(requestOutcome(request), "Not connected") << what;

  EXPECT_EQ(tradesState(b), trades);
  EXPECT_TRUE(statusSeen.empty());
  EXPECT_EQ(b.openDepthSubscriptions(), 0u);
  // What the broker sent stays readable; a subscription can still be given up.
  ASSERT_EQ(b.openTrades().size(), 4u);  // the three seeded and the resting one
  EXPECT_EQ(b.openTrades().back(), resting);
  EXPECT_EQ(b.fills().size(), 1u);
  ASSERT_EQ(b.portfolio().size(), 1u);
  EXPECT_EQ(b.portfolio()[0].position, 10);
  EXPECT_EQ(b.managedAccounts(), std::vector<std::string>{"DU1234567"});
  EXPECT_EQ(requestOutcome([&] { b.cancelMktData(aapl); }), "answered");

  runSync(io, b.connect(5));
  EXPECT_EQ(tradesState(b), trades);  // connecting again seeds no more orders
  const auto again = b.accountSummary();
  ASSERT_EQ(again.size(), summary.size());
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].value, summary[i].value) << again[i].tag;
  EXPECT_EQ(b.placeOrder(aapl, changed), resting);
  EXPECT_EQ(resting->orderStatus.status, "Filled");
  EXPECT_EQ(b.placeOrder(aapl, limit("BUY", 1, *tk->ask))->orderStatus.status, "Filled");
}
