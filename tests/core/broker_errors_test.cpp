// The broker's errors in the log: each at error level, charged to whoever placed its order.
#include "quorvane/core/broker_errors.hpp"
#include "support/core_fixture.hpp"
#include "velkit/error_tally.hpp"
#include "velkit/log_origin.hpp"

namespace qtest {

namespace {

using velkit::LogOrigin;

// A broker that takes an order without a word and reports its statuses only when told, as a
// remote one does some time after the order has left.
class LateBroker : public ScriptedBroker {
 public:
  std::shared_ptr<Trade> placeOrder(const Contract& c, const Order& o) override {
    auto t = ScriptedBroker::placeOrder(c, o);
    t->orderStatus.orderId = o.orderId;
    t->orderStatus.status = "PendingSubmit";
    open.push_back(t);
    return t;
  }
  void report(const std::shared_ptr<Trade>& t, const std::string& status) {
    t->orderStatus.status = status;
    onOrderStatus.notify(t);
  }
};

Order limitOrder(long long orderId) {
  Order o;
  o.orderId = orderId;
  o.totalQuantity = 10;
  o.lmtPrice = 150;
  return o;
}

}  // namespace

class BrokerErrorsTest : public CoreTest {
 protected:
  LateBroker* late = nullptr;

  void SetUp() override {
    CoreTest::SetUp();
    late = useBroker(std::make_unique<LateBroker>());
    spdlog::default_logger()->sinks().push_back(velkit::errorTally());
  }
  void send(const BrokerError& e) { late->onError.notify(e); }
};

// An error that arrives on its own is charged to the origin that placed its order, whoever is
// current when the broker first reports the order; one answering a request within its call is
// charged to that request's origin.
TEST_F(BrokerErrorsTest, AnErrorIsChargedToWhoPlacedItsOrder) {
  auto placer = LogOrigin::make("line (buy AAPL 10)", LogOrigin::Kind::foreground);
  std::shared_ptr<Trade> trade;
  {
    velkit::LogOriginScope placing(placer.get());
    trade = late->placeOrder(stock("AAPL", 1), limitOrder(9));
  }
  auto bystander = LogOrigin::make("rule 3 (AAPL last > 1)", LogOrigin::Kind::background);
  {
    velkit::LogOriginScope other(bystander.get());
    late->report(trade, "PendingSubmit");
  }
  send({9, 110, "The price does not conform to the minimum price variation for this contract"});
  EXPECT_EQ(placer->errors(), 1u);
  EXPECT_EQ(bystander->errors(), 0u);
  EXPECT_TRUE(sink->contains("Error 110, order 9: The price does not conform to the minimum price variation"));
  EXPECT_EQ(sink->lines.back().rfind("error|", 0), 0u) << sink->lines.back();

  auto modifier = LogOrigin::make("line (modify 9 @ 1)", LogOrigin::Kind::foreground);
  {
    velkit::LogOriginScope modifying(modifier.get());
    late->placeOrder(trade->contract, limitOrder(9));
    send({9, 110, "again"});
  }
  EXPECT_EQ(modifier->errors(), 1u);
  EXPECT_EQ(placer->errors(), 1u);

  // A cancellation notice is no error.
  send({9, 202, "Order cancelled - reason:A DAY order ends at the close"});
  EXPECT_EQ(placer->errors(), 1u);
  EXPECT_TRUE(sink->contains("info|Error 202, order 9: Order cancelled - reason:A DAY order ends at the close"));

  late->report(trade, "Cancelled");
  send({9, 202, "Order Canceled"});
  send({0, 1100, "Connectivity between the broker and the exchange has been lost"});
  EXPECT_EQ(placer->errors(), 1u);
  EXPECT_TRUE(sink->contains("Error 1100: Connectivity between the broker and the exchange has been lost"));
}

// Whoever else listens to the broker's statuses and errors, and stops listening, leaves the
// error log hooked.
TEST_F(BrokerErrorsTest, OtherListenersLeaveTheErrorLogHooked) {
  std::vector<std::string> heard;
  auto statuses = late->onOrderStatus.subscribe(
      [&](const std::shared_ptr<Trade>& t) { heard.push_back("status " + t->orderStatus.status); });
  auto errors = late->onError.subscribe([&](const BrokerError& e) { heard.push_back(BrokerErrors::text(e)); });

  auto trade = late->placeOrder(stock("AAPL", 1), limitOrder(4));
  late->report(trade, "Submitted");
  send({4, 201, "Order rejected"});
  EXPECT_EQ(heard, (std::vector<std::string>{"status Submitted", "Error 201, order 4: Order rejected"}));
  EXPECT_TRUE(sink->contains("error|Error 201, order 4: Order rejected"));

  statuses.reset();
  errors.reset();
  late->report(trade, "Cancelled");
  send({0, 1100, "Connectivity lost"});
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_TRUE(sink->contains("error|Error 1100: Connectivity lost"));
}

}  // namespace qtest
