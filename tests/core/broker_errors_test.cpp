// The broker's errors in the log: each at error level, charged to whoever placed its order.
#include "support/core_fixture.hpp"
#include "velkit/error_tally.hpp"
#include "velkit/log_origin.hpp"

namespace qtest {

namespace {

using velkit::LogOrigin;

std::shared_ptr<Trade> tradeWithStatus(long long orderId, const std::string& status) {
  auto t = std::make_shared<Trade>();
  t->order.orderId = orderId;
  t->orderStatus.orderId = orderId;
  t->orderStatus.status = status;
  return t;
}

}  // namespace

class BrokerErrorsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    spdlog::default_logger()->sinks().push_back(velkit::errorTally());
  }
  void send(const BrokerError& e) { broker->onError(e); }
};

// An error that arrives on its own is charged to the origin that placed its order; one answering a
// request within its call is charged to that request's origin; an order's origin is forgotten once
// it is done.
TEST_F(BrokerErrorsTest, AnErrorIsChargedToWhoPlacedItsOrder) {
  auto placer = LogOrigin::make("line (buy AAPL 10)", LogOrigin::Kind::foreground);
  auto trade = tradeWithStatus(9, "PendingSubmit");
  {
    velkit::LogOriginScope placing(placer.get());
    broker->onOrderStatus(trade);
  }
  send({9, 110, "The price does not conform to the minimum price variation for this contract"});
  EXPECT_EQ(placer->errors(), 1u);
  EXPECT_TRUE(sink->contains("Error 110, order 9: The price does not conform to the minimum price variation"));
  EXPECT_EQ(sink->lines.back().rfind("error|", 0), 0u) << sink->lines.back();

  auto modifier = LogOrigin::make("line (modify 9 @ 1)", LogOrigin::Kind::foreground);
  {
    velkit::LogOriginScope modifying(modifier.get());
    send({9, 110, "again"});
  }
  EXPECT_EQ(modifier->errors(), 1u);
  EXPECT_EQ(placer->errors(), 1u);

  // A cancellation notice is no error.
  send({9, 202, "Order cancelled - reason:A DAY order ends at the close"});
  EXPECT_EQ(placer->errors(), 1u);
  EXPECT_TRUE(sink->contains("info|Error 202, order 9: Order cancelled - reason:A DAY order ends at the close"));

  trade->orderStatus.status = "Cancelled";
  broker->onOrderStatus(trade);
  send({9, 202, "Order Canceled"});
  send({0, 1100, "Connectivity between the broker and the exchange has been lost"});
  EXPECT_EQ(placer->errors(), 1u);
  EXPECT_TRUE(sink->contains("Error 1100: Connectivity between the broker and the exchange has been lost"));
}

}  // namespace qtest
