// Order entry in the order language (buy, fast): the texts evict and users hand to it.
#include "orders_fixture.hpp"

namespace qtest {

// AAPL is live at 230.00 / 230.10 and is row 0 of the live view.
class OrderEntryTest : public OrdersTest {
 protected:
  Contract aapl;

  void SetUp() override {
    OrdersTest::SetUp();
    aapl = stock("AAPL", 1);
    liveRow(aapl, 230.00, 230.10);
  }
};

TEST_F(OrderEntryTest, OrderTextsBecomeOrders) {
  struct Case {
    const char* line;
    const char* action;
    double qty;
    const char* type;
    std::optional<double> lmt;
    const char* algo;
    const char* tif;
  } cases[] = {
      {"buy AAPL 100 AF", "BUY", 100, "MKT", {}, "Adaptive", "DAY"},
      {"buy AAPL 100 LMT @ 150.00", "BUY", 100, "LMT", 150.0, "", "DAY"},
      {"buy :0 -2 1.25", "SELL", 2, "LMT", 1.25, "", "DAY"},
      {"buy AAPL 100", "BUY", 100, "LMT", 230.05, "", "DAY"},  // a limit at the midpoint
      {"buy AAPL -100.0 MIDPRICE", "SELL", 100, "MIDPRICE", {}, "", "DAY"},
      {"buy AAPL -1 PRTMKT", "SELL", 1, "MKT", {}, "", "DAY"},
      {"buy AAPL 3 MOO", "BUY", 3, "MKT", {}, "", "OPG"},
      {"buy AAPL $5000 LMT @ 200", "BUY", 25, "LMT", 200.0, "", "DAY"},
      {"buy AAPL -$1000 MKT", "SELL", 4, "MKT", {}, "", "DAY"},  // whole units at the midpoint
      {"fast AAPL 10", "BUY", 10, "MKT", {}, "Adaptive", "DAY"},
      {"fast AAPL -10 149.5", "SELL", 10, "LMT", 149.5, "", "DAY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Value out = run(c.line);
    ASSERT_FALSE(orders->placedOrders.empty());
    const auto& [contract, o] = orders->placedOrders.back();
    EXPECT_EQ(contract.conId, 1);
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(o.totalQuantity, c.qty);
    EXPECT_EQ(o.orderType, c.type);
    EXPECT_EQ(o.lmtPrice, c.lmt);
    EXPECT_EQ(o.algoStrategy, c.algo);
    EXPECT_EQ(o.tif, c.tif);
    EXPECT_EQ(o.clientId, 7);
    EXPECT_EQ(out["symbol"], "AAPL");
    EXPECT_EQ(out["status"], "Submitted");
  }
}

TEST_F(OrderEntryTest, APreviewOrABadOrderPlacesNothing) {
  Value shown = run("buy AAPL 100 LMT @ 150 preview");
  EXPECT_EQ(shown, (Value{{"orderId", 0},
                          {"symbol", "AAPL"},
                          {"action", "BUY"},
                          {"quantity", 100.0},
                          {"orderType", "LMT"},
                          {"lmtPrice", 150.0},
                          {"status", "Preview"}}));
  EXPECT_TRUE(sink->contains("info|[AAPL] Preview: "));

  struct Case {
    const char* line;
    const char* logged;
  } refused[] = {
      {"buy AAPL 0", "error|[AAPL] Quantity must be a non-zero number"},
      {"buy AAPL", "error|[AAPL] Quantity must be a non-zero number"},
      {"buy", "error|[] An order needs an instrument and a quantity"},
      {"buy ZZZZ 5 MKT", "error|[ZZZZ] Contract not found"},
      {"buy AAPL $100 LMT @ 200", "error|[AAPL] 100.00 buys no whole unit at 200.0"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    EXPECT_EQ(run(c.line), Value(false));
    EXPECT_TRUE(sink->contains(c.logged));
  }
  for (const char* line : {"buy AAPL 100 FOO", "buy AAPL 100 @"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(run(line), velkit::ValueError);
  }
  EXPECT_TRUE(orders->placedOrders.empty());
}

}  // namespace qtest
