// The core's order services: changes of open orders and the positions to close.
#include "support/orders_broker.hpp"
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
  std::shared_ptr<const Order> modified(const std::shared_ptr<Trade>& t, OrderChanges ch) {
    return await(core->orders().safeModify(t->contract, std::shared_ptr<const Order>(t, &t->order), ch));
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
    auto got = modified(c.t, c.ch);
    EXPECT_EQ(got.get(), &c.t->order);  // the very order given
    EXPECT_TRUE(sink->contains(c.why));
  }
  // Accepted changes give a new order at the instrument's decimals.
  auto got = modified(lmt, {.lmtPrice = 151.004, .totalQuantity = 60.0});
  EXPECT_NE(got.get(), &lmt->order);
  EXPECT_EQ(velkit::pyRepr(*got->lmtPrice), "151.0");
  EXPECT_EQ(got->totalQuantity, 60);
  EXPECT_EQ(got->orderId, 5);
  EXPECT_EQ(lmt->order.lmtPrice, 150.0);  // the trade's own order is untouched
  EXPECT_EQ(modified(stp, {.stop = 138.5})->auxPrice, 138.5);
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
