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
      {"buy AAPL -$1000 MKT", "SELL", 4, "MKT", {}, "", "DAY"},  // whole units at the bid
      {"fast AAPL 10", "BUY", 10, "MKT", {}, "Adaptive", "DAY"},
      {"fast AAPL -10 149.5", "SELL", 10, "LMT", 149.5, "", "DAY"},
      // AF or AS written with a price: the algorithm works the limit order
      {"buy AAPL 5 AF @ 229.5", "BUY", 5, "LMT", 229.5, "Adaptive", "DAY"},
      {"fast AAPL -5 AS 231", "SELL", 5, "LMT", 231.0, "Adaptive", "DAY"},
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
    EXPECT_EQ(out["orderType"], std::string(c.tif) == "OPG" ? "MOO" : c.type);  // the kind entered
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
                          {"status", "Preview"},
                          {"value", 15000.0},  // what it would cost now, at its limit
                          {"commission", 0.0}}));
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

// Nothing absurd reaches the broker: quantities, prices and values beyond sense or the session's
// precautionary limits are refused with the reason; the limits are user variables.
TEST_F(OrderEntryTest, AbsurdOrdersAreRefused) {
  Contract c1 = option("AAPL", "20260417", 230, "C", 11);
  Contract c2 = option("AAPL", "20260417", 240, "C", 12);
  struct Case {
    const char* line;
    const char* why;
  } refused[] = {
      {"buy AAPL 1e308 MKT", "the quantity 1e+308 is beyond maxquantity (10000)"},
      {"buy AAPL 1e15 MKT", "the quantity 1000000000000000.0 is beyond maxquantity (10000)"},
      {"buy AAPL 99999999999 MKT", "beyond maxquantity"},
      {"buy AAPL $1e308 MKT", "beyond maxquantity"},
      {"buy AAPL 5000 MKT", "the order value 1,150,500.00 is beyond maxordervalue (1,000,000.00)"},  // at the ask
      {"buy AAPL 1 LMT @ 1e308", "the limit price 1e+308 is out of range"},
      {"buy AAPL -1 LMT @ 1e300", "the limit price 1e+300 is out of range (prices go up to 1,000,000,000)"},
      {"buy AAPL -1 LMT @ 1e9", "is beyond maxordervalue"},  // a sale rests at its limit
      {"buy AAPL 1 LMT @ -5", "the limit price -5.0 is not a positive price"},
      {"buy AAPL 1 LMT @ 0", "the limit price 0.0 is not a positive price"},
      {"buy AAPL 1 LMT @ -1e308", "the limit price -1e+308 is out of range"},
      {"buy AAPL 1 LMT @ 1e-320", "is not a positive price"},
      {"buy AAPL 1e-320 LMT @ 1", "the quantity 1e-320 is below the smallest size 1"},
      {"buy AAPL 0.0000001 MKT", "the quantity 1e-07 is below the smallest size 1"},
      {"buy AAPL 2.5 MKT", "the quantity 2.5 is not a multiple of the size increment 1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    EXPECT_EQ(run(c.line), Value(false));
    EXPECT_TRUE(sink->contains("error|[AAPL] Order refused: ")) << (sink->lines.empty() ? "" : sink->lines.back());
    EXPECT_TRUE(sink->contains(c.why)) << (sink->lines.empty() ? "" : sink->lines.back());
  }
  EXPECT_TRUE(orders->placedOrders.empty());

  // A spread may be priced at a credit; raised limits let a large order through.
  run("add \"bto 1 AAPL260417C00230000 sto 1 AAPL260417C00240000\"");
  EXPECT_NE(run("buy \"bto 1 AAPL260417C00230000 sto 1 AAPL260417C00240000\" 1 LMT @ -1.5"), Value(false));
  core->session().updateGlobalStateVariable("maxquantity", 100'000);
  core->session().updateGlobalStateVariable("maxordervalue", 1e9);
  EXPECT_NE(run("buy AAPL 50000 MKT"), Value(false));
  EXPECT_EQ(orders->placedOrders.size(), 2u);
  (void)c1, (void)c2;
}

// An order written without a price, for an instrument the view does not hold, is valued at a
// one-off snapshot of its market (a buy at the ask, else the midpoint or the last price), which adds no row; with no
// price to be had it is refused, naming the limit that could not be checked.
TEST_F(OrderEntryTest, AnOrderWithoutAPriceIsValuedAtTheBrokersPrice) {
  Contract msft = stock("MSFT", 2);
  Ticker sides;
  sides.bid = 400.0;
  sides.ask = 401.0;
  sides.last = 1.0;
  Ticker lastOnly;
  lastOnly.last = 300.0;
  struct Case {
    const char* line;
    std::optional<Ticker> snapshot;
    const char* why;  // "" when placed
  } cases[] = {
      {"buy MSFT 10 MKT", std::nullopt, "cannot check maxordervalue: no price for MSFT"},
      {"fast MSFT 10", std::nullopt, "cannot check maxordervalue: no price for MSFT"},
      {"buy MSFT -10 MOC", std::nullopt, "cannot check maxordervalue: no price for MSFT"},
      {"buy MSFT 2500 MKT", sides, "the order value 1,002,500.00 is beyond maxordervalue (1,000,000.00)"},
      {"buy MSFT 2490 AS", sides, ""},
      {"buy MSFT 3334 MKT", lastOnly, "the order value 1,000,200.00 is beyond maxordervalue"},
      {"buy MSFT 3333 MKT", lastOnly, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    broker->snapshots.erase(msft.conId);
    if (c.snapshot) broker->snapshots[msft.conId] = *c.snapshot;
    sink->lines.clear();
    const auto placed = orders->placedOrders.size();
    Value got = run(c.line);
    if (*c.why) {
      EXPECT_EQ(got, Value(false));
      EXPECT_TRUE(sink->contains(std::string("error|[MSFT] Order refused: ") + c.why))
          << ::testing::PrintToString(sink->lines);
      EXPECT_EQ(orders->placedOrders.size(), placed);
    } else {
      EXPECT_EQ(got["status"], "Submitted") << got.dump();
    }
  }
  EXPECT_EQ(rowKeys(), std::vector<std::string>{"AAPL"});
}

// Quantities follow the instrument's size rule from its details: whole units unless they allow
// fractions, and never below the smallest size.
TEST_F(OrderEntryTest, QuantitiesFollowTheInstrumentsSizeRule) {
  Contract frac = stock("FRAC", 77);
  ContractDetails d;
  d.contract = frac;
  d.minSize = 0.01;
  d.sizeIncrement = 0.001;
  broker->details.push_back(d);
  await(core->contracts().qualify({frac}));
  liveRow(frac, 10.0, 10.1);
  struct Case {
    const char* line;
    const char* why;  // "" when placed
  } cases[] = {
      {"buy FRAC 0.5 MKT", ""},
      {"buy FRAC 0.012 MKT", ""},
      {"buy FRAC 0.009 MKT", "the quantity 0.009 is below the smallest size 0.01"},
      {"buy FRAC 0.0125 MKT", "the quantity 0.0125 is not a multiple of the size increment 0.001"},
      {"buy AAPL 0.5 MKT", "the quantity 0.5 is below the smallest size 1"},  // not qualified here: whole units
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink->lines.clear();
    Value got = run(c.line);
    if (*c.why) {
      EXPECT_EQ(got, Value(false));
      EXPECT_TRUE(sink->contains(c.why)) << (sink->lines.empty() ? "" : sink->lines.back());
    } else {
      EXPECT_EQ(got["status"], "Submitted") << got.dump();
    }
  }
  EXPECT_EQ(orders->placedOrders.size(), 2u);
}

// The limits stay in force: `set` refuses a value that is not a number, and a limit that holds
// one anyway (set by any other road) refuses every order, naming the setting.
TEST_F(OrderEntryTest, LimitsThatDoNotReadAsNumbersRefuseOrders) {
  for (const char* line : {"set maxquantity 5,000", "set maxquantity 5k", "set maxquantity inf",
                           "set maxquantity nan", "set maxordervalue 1,000"})
    EXPECT_THROW(run(line), velkit::ArgumentError) << line;
  sink->lines.clear();
  EXPECT_EQ(run("buy AAPL 20000 LMT @ 1 preview"), Value(false));
  EXPECT_TRUE(sink->contains("beyond maxquantity (10000)")) << ::testing::PrintToString(sink->lines);
  EXPECT_EQ(run("buy AAPL 5000 LMT @ 240 preview"), Value(false));
  EXPECT_TRUE(sink->contains("beyond maxordervalue (1,000,000.00)")) << ::testing::PrintToString(sink->lines);

  struct Case {
    const char* key;
    Value held;
    const char* why;
  } cases[] = {
      {"maxquantity", "5,000", "maxquantity holds '5,000', which is not a positive number"},
      {"maxquantity", std::numeric_limits<double>::infinity(), "maxquantity holds inf, which is not a positive number"},
      {"maxquantity", -1, "maxquantity holds -1, which is not a positive number"},
      {"maxordervalue", "1k", "maxordervalue holds '1k', which is not a positive number"},
      {"maxordervalue", Value::array(), "maxordervalue holds [], which is not a positive number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    core->session().updateGlobalStateVariable(c.key, c.held);
    sink->lines.clear();
    EXPECT_EQ(run("buy AAPL 1 LMT @ 1 preview"), Value(false));
    EXPECT_TRUE(sink->contains(c.why)) << ::testing::PrintToString(sink->lines);
    EXPECT_EQ(run("buy AAPL 1 MKT"), Value(false));
    core->session().updateGlobalStateVariable(c.key);
  }
  EXPECT_TRUE(orders->placedOrders.empty());
  EXPECT_NE(run("buy AAPL 1 LMT @ 1 preview"), Value(false));
}

}  // namespace qtest
