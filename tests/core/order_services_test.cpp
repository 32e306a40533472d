// The core's order services: changes of open orders and the positions to close.
#include <csignal>

#include "support/orders_broker.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace qtest {

class SafeModifyTest : public CoreTest {
 protected:
  OrdersBroker* orders = nullptr;
  Contract aapl;
  void SetUp() override {
    CoreTest::SetUp();
    orders = useBroker(std::make_unique<OrdersBroker>());
    aapl = stock("AAPL", 1);
  }
  std::shared_ptr<Trade> trade(const Contract& c, long long orderId, const std::string& action, double qty,
                               const std::string& type, std::optional<double> lmt, int clientId = 7,
                               std::vector<std::string> statuses = {"Submitted"}) {
    return orders->addTrade(c, orderId, action, qty, type, lmt, clientId, std::move(statuses));
  }
  void hold(const Contract& c, double position, double marketPrice) { orders->hold(c, position, marketPrice); }
  // A change through the order gateway: the order it sent (nothing when refused) and the reason.
  struct Changed {
    std::optional<Order> order;
    std::string refusal;
  };
  Changed change(const std::shared_ptr<Trade>& t, OrderChanges ch) {
    const Order before = t->order;
    const std::size_t placed = orders->placedOrders.size();
    auto sent = await(core->orders().change(t, ch));
    Changed out{std::nullopt, sent.refusal};
    if (orders->placedOrders.size() > placed) out.order = orders->placedOrders.back().second;
    t->order = before;  // the broker changes it in place: each change starts from the order as it was
    return out;
  }
  std::optional<Order> modified(const std::shared_ptr<Trade>& t, OrderChanges ch) { return change(t, ch).order; }
  // A known contract whose details name market rule `rule`.
  Contract withRule(Contract c, long long conId, int rule) {
    c.conId = conId;
    broker->known.push_back(c);
    ContractDetails d;
    d.contract = c;
    d.marketRuleIds = std::to_string(rule);
    d.minTick = 0.01;
    broker->details.push_back(d);
    return *await(core->contracts().qualify({makeContract(conId)})).at(0);
  }
};

TEST_F(SafeModifyTest, RefusesChangesThatDoNotFit) {
  auto lmt = trade(aapl, 5, "BUY", 100, "LMT", 150.0);
  auto mkt = trade(aapl, 6, "BUY", 100, "MKT", std::nullopt);
  auto stp = trade(aapl, 7, "SELL", 100, "STP", std::nullopt);
  stp->order.auxPrice = 140.0;
  lmt->orderStatus.filled = 40;
  auto gone = trade(aapl, 8, "BUY", 100, "LMT", 150.0, 7, {"Submitted", "Cancelled"});
  gone->orderStatus.status = "Cancelled";
  struct Case {
    std::shared_ptr<Trade> t;
    OrderChanges ch;
    const char* why;
  } cases[] = {
      {lmt, {.stop = 149.0}, "a LMT order has no stop price"},
      {mkt, {.lmtPrice = 151.0}, "a MKT order has no limit price"},
      {stp, {.lmtPrice = 139.0}, "a STP order has no limit price"},
      {lmt, {.lmtPrice = -1.0}, "the limit price -1.0 is not valid"},
      {lmt, {.lmtPrice = INFINITY}, "the limit price inf is not valid"},
      {lmt, {.totalQuantity = 30.0}, "40 are already filled"},
      {lmt, {.totalQuantity = 0.0}, "the quantity must be a positive number"},
      {gone, {.lmtPrice = 151.0}, "the order is no longer open"},
      {lmt, {.lmtPrice = 1e308}, "the limit price 1e+308 is out of range"},  // named as given, not once rounded
      {stp, {.stop = 1.5e308}, "the stop price 1.5e+308 is out of range"},
      {lmt, {.totalQuantity = 1e308}, "is beyond maxquantity (10000)"},
      {lmt, {.totalQuantity = 9000.0}, "the order value 1,350,000.00 is beyond maxordervalue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    sink->lines.clear();
    auto got = change(c.t, c.ch);
    EXPECT_FALSE(got.order) << "sent";
    EXPECT_NE(got.refusal.find(c.why), std::string::npos) << got.refusal;
    EXPECT_TRUE(sink->contains(c.why));
  }
  // Accepted changes are sent.
  auto got = modified(lmt, {.lmtPrice = 151.01, .totalQuantity = 60.0});
  ASSERT_TRUE(got);
  EXPECT_EQ(velkit::pyRepr(*got->lmtPrice), "151.01");
  EXPECT_EQ(got->totalQuantity, 60);
  EXPECT_EQ(got->orderId, 5);
  EXPECT_EQ(modified(stp, {.stop = 138.5})->auxPrice, 138.5);
}

// A typed price loses only the binary noise of its decimal; a price off the increment is refused,
// never moved onto it.
TEST_F(SafeModifyTest, OnlyBinaryNoiseOfATypedPriceIsRounded) {
  broker->rules = {{26, {{0, 0.01}}}};
  Contract stockWithRule = withRule(Stock("AAPL"), 11, 26);
  auto lmt = trade(stockWithRule, 5, "BUY", 10, "LMT", 150.0);
  struct Case {
    double typed;
    const char* out;  // the limit sent, or nothing when refused
  } cases[] = {
      {150.01, "150.01"},
      {0.1 + 0.2 + 150, "150.3"},  // 150.30000000000001: noise of the typed decimal
      {150.005, nullptr},
      {250.005, nullptr},
      {249.996, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto got = change(lmt, {.lmtPrice = c.typed});
    if (c.out) {
      ASSERT_TRUE(got.order) << got.refusal;
      EXPECT_EQ(velkit::pyRepr(*got.order->lmtPrice), c.out);
    } else {
      EXPECT_FALSE(got.order);
      EXPECT_EQ(got.refusal, "the limit price " + velkit::pyRepr(c.typed) + " is not a multiple of the price increment 0.01");
    }
  }
}

// Every price the console makes lands on the instrument's increment at that price: a buy's
// rounded down, a sale's up; where no increment is known, on the step of its decimals.
TEST_F(SafeModifyTest, MadePricesLandOnTheIncrement) {
  broker->rules = {{32, {{0, 0.05}, {3, 0.10}}}, {67, {{0, 0.25}}}};
  Contract index = withRule(Option("SPXW", "20260814", 6400, "P"), 21, 32);
  Contract future = withRule(FuturesOption("ES", "20260814", 6585, "C"), 22, 67);
  Contract unknown = stock("ZZZ", 23);
  struct Case {
    const Contract* c;
    double made;
    bool down;
    double out;
  } cases[] = {
      {&index, 56.55, true, 56.5},   {&index, 56.55, false, 56.6},  {&index, 2.97, true, 2.95},
      {&index, 2.97, false, 3.0},    {&index, 56.5, true, 56.5},    {&future, 119.88, true, 119.75},
      {&future, 119.88, false, 120}, {&future, 0.1 + 0.2, true, 0.25}, {&unknown, 1.005, true, 1.0},
      {&unknown, 1.005, false, 1.01}, {&index, 0.02, true, 0.0},  {&index, 0.0, true, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(velkit::pyRepr(c.made) + (c.down ? " down" : " up"));
    const double made = core->orders().tickPrice(*c.c, c.made, c.down);
    EXPECT_DOUBLE_EQ(made, c.out);
    EXPECT_EQ(velkit::pyRepr(made), velkit::pyRepr(c.out));  // a buy rounded down to zero is 0.0, never -0.0
  }
}

// A broker that never answers a snapshot: the order check waits its bound, then has no price.
TEST_F(SafeModifyTest, ASnapshotThatNeverComesIsNoPrice) {
  struct Silent : OrdersBroker {
    asio::awaitable<std::optional<Ticker>> reqSnapshotAsync(Contract) override {
      asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
      co_await never.async_wait(asio::use_awaitable);
      co_return std::nullopt;
    }
  };
  useBroker(std::make_unique<Silent>());
  core->orders().snapshotWait = std::chrono::milliseconds(20);
  Order market;
  market.action = "BUY";
  market.totalQuantity = 1;
  market.orderType = "MKT";
  EXPECT_EQ(await(core->orders().preview(stock("MSFT", 2), market)).refusal,
            "cannot check maxordervalue: no price for MSFT");
}

// An order with no quote is valued at its own price, with the commission the broker charges
// at that price.
TEST_F(SafeModifyTest, AnOrderWithoutAQuoteCarriesItsCommission) {
  struct Charging : OrdersBroker {
    mutable std::vector<std::pair<double, std::optional<double>>> asked;  // quantity and price of each leg
    double commissionEstimate(const Contract&, const std::vector<LegPrice>& legs) const override {
      for (const auto& l : legs) asked.emplace_back(l.quantity, l.price);
      return 1.25;
    }
  };
  auto* charging = useBroker(std::make_unique<Charging>());
  Order limit;
  limit.action = "BUY";
  limit.totalQuantity = 10;
  limit.lmtPrice = 150.0;
  const auto shown = await(core->orders().preview(stock("MSFT", 2), limit));
  EXPECT_EQ(shown.refusal, "");
  EXPECT_EQ(shown.value, 1501.25);
  EXPECT_EQ(shown.commission, 1.25);
  using Asked = std::vector<std::pair<double, std::optional<double>>>;
  EXPECT_EQ(charging->asked, (Asked{{10, 150.0}}));
  core->session().updateGlobalStateVariable("maxordervalue", 1500.5);
  EXPECT_EQ(await(core->orders().place(stock("MSFT", 2), limit)).refusal,
            "the order value 1,501.25 is beyond maxordervalue (1,500.50)");
  EXPECT_TRUE(charging->placedOrders.empty());
}

// The gateway's own stop check, without the line's that comes first on every typed road: once the
// session is ending neither a new order nor a change leaves it, while a cancel, which only takes
// risk away, still does.
TEST_F(SafeModifyTest, NothingLeavesTheGatewayOnceTheSessionIsEnding) {
  auto lmt = trade(aapl, 5, "BUY", 10, "LMT", 150.0);
  Order o;
  o.action = "BUY";
  o.totalQuantity = 1;
  o.lmtPrice = 150.0;
  core->stop().request(SIGTERM);
  struct Road {
    const char* name;
    std::function<void()> send;
  } roads[] = {
      {"place", [&] { await(core->orders().place(aapl, o)); }},
      {"change", [&] { await(core->orders().change(lmt, {.lmtPrice = 151.0})); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    try {
      road.send();
      ADD_FAILURE() << "sent after the stop";
    } catch (const std::exception&) {
      EXPECT_TRUE(velkit::isCancellation(std::current_exception()));
    }
  }
  EXPECT_TRUE(orders->placedOrders.empty());
  core->orders().cancel(lmt->order);
  EXPECT_EQ(orders->cancelled, std::vector<long long>{5});
}

TEST_F(SafeModifyTest, PositionsMatchByLocalSymbol) {
  Contract call = option("AAPL", "20260417", 230, "C", 101);
  Contract es = Future("ES", "20240621", "CME");
  es.localSymbol = "ESM4";
  hold(aapl, 100, 230);
  hold(call, -3, 2.5);
  hold(es, 2, 5000);
  hold(stock("MSFT", 2), 0, 400);  // flat positions are never answered
  auto syms = [&](const std::string& pattern, std::optional<double> qty) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& e : core->orders().contractsForPosition(pattern, qty)) out.emplace_back(e.contract.localSymbol, e.quantity);
    return out;
  };
  using Got = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(syms("AAPL", std::nullopt), (Got{{"AAPL", 100}}));
  EXPECT_EQ(syms("AAPL*", 2.0), (Got{{"AAPL", 2}, {"AAPL  260417C00230000", -2}}));
  EXPECT_EQ(syms("AAPL260417C*", std::nullopt), (Got{{"AAPL  260417C00230000", -3}}));
  EXPECT_EQ(syms("ES", std::nullopt), Got{});
  EXPECT_EQ(syms("ES*", 5.0), (Got{{"ESM4", 2}}));
  EXPECT_EQ(syms("*", std::nullopt).size(), 3u);
  EXPECT_EQ(syms("msft", std::nullopt), Got{});
}

}  // namespace qtest
