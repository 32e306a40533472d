#include "orders_fixture.hpp"

namespace qtest {

class ScaleTest : public OrdersTest {
 protected:
  Contract aapl;

  void SetUp() override {
    OrdersTest::SetUp();
    aapl = stock("AAPL", 1);
    liveRow(aapl, 150.0, 150.2);
    // A short poll keeps the tests quick, since the task looks at its orders again after each such
    // pause.
    core->orders().scaleInPoll = std::chrono::milliseconds(1);
  }

  // Gives quantity and limit of each order in the order placed; an order without a limit shows as
  // price 0, so it cannot match an expected rung.
  std::vector<std::pair<double, double>> placedRungs() const {
    std::vector<std::pair<double, double>> out;
    for (const auto& [c, o] : orders->placedOrders) out.emplace_back(o.totalQuantity, o.lmtPrice.value_or(0));
    return out;
  }
};

TEST_F(ScaleTest, StartsTheScaleInAsANamedTask) {
  // Set before the line runs: with the orders filled the task can finish, so the checks below see
  // it already gone.
  orders->fillAtOnce = true;
  EXPECT_TRUE(run("scale AAPL 100 MKT").is_null());
  EXPECT_EQ(sink->lines.front(),
            "info|[AAPL 100 MKT] Requesting: OrderRequest(symbol='AAPL', qty=100.0, amount=None, algo='MKT', "
            "limit=None, preview=False, config={})");
  // A market scale-in starts at the ask and steps down 0.25 a rung.
  EXPECT_EQ(placedRungs(), (std::vector<std::pair<double, double>>{{25, 150.2}, {25, 149.95}, {25, 149.7}, {25, 149.45}}));
  // Although the line says MKT, each rung goes out as a limit order.
  for (const auto& [c, o] : orders->placedOrders) {
    EXPECT_EQ(o.action, "BUY");
    EXPECT_EQ(o.orderType, "LMT");
  }
  EXPECT_TRUE(sink->contains("info|[AAPL] Scale-In done: filled 100 of 100"));
  EXPECT_TRUE(core->tasks().tasks().empty());  // finished and gone
}

TEST_F(ScaleTest, TheTaskIsListedUntilStoppedAndStoppingCancelsItsOrders) {
  // Spawned rather than passed to run(), because nothing fills these orders and the task would
  // keep the loop busy.
  auto fut = asio::co_spawn(ioc, core->buildAndRun("scale AAPL -10 LMT @ 151 rungs=3 ticklow=0.10 tickhigh=0.50"),
                            asio::use_future);
  // The command ends; its task keeps looking.
  ASSERT_TRUE(runUntil([&fut] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(fut.get().is_null());
  ASSERT_EQ(core->tasks().tasks().size(), 1u);
  EXPECT_EQ(core->tasks().tasks()[0]->name, "[AAPL] Scale-In Automation");
  // Ten units over three rungs split 4, 3, 3, the remainder going to the first. A sale climbs:
  // 151.0, then ticklow 0.10 to 151.1, then tickhigh 0.50 to 151.6.
  EXPECT_EQ(placedRungs(), (std::vector<std::pair<double, double>>{{4, 151.0}, {3, 151.1}, {3, 151.6}}));
  // The minus sign of the quantity picks the side; the orders themselves carry positive
  // quantities.
  EXPECT_EQ(orders->placedOrders[0].second.action, "SELL");
  core->tasks().task_stop_id(core->tasks().tasks()[0]->id);
  // A stopped io_context returns from run() at once, so it is restarted to let the stopped task
  // cancel its orders.
  ioc.restart();
  ioc.run();
  EXPECT_EQ(orders->cancelled, (std::vector<long long>{1001, 1002, 1003}));
  EXPECT_TRUE(sink->contains("warning|[AAPL] Scale-In stopped: cancelled 3 open orders"));
}

TEST_F(ScaleTest, APreviewOnlyShowsTheLadder) {
  EXPECT_TRUE(run("scale AAPL 100 LMT @ 150.00 preview").is_null());
  EXPECT_TRUE(orders->placedOrders.empty());
  EXPECT_TRUE(core->tasks().tasks().empty());
  // Three default steps of 0.25 below 150.0 give 149.25 for the fourth rung.
  for (const char* line : {"info|[AAPL] Scale-In preview 1 of 4: BUY 25 @ 150.0",
                           "info|[AAPL] Scale-In preview 4 of 4: BUY 25 @ 149.25"})
    EXPECT_TRUE(sink->contains(line)) << line;
}

TEST_F(ScaleTest, PreconditionsStopBeforeAnyTask) {
  for (const char* line : {"scale", "scale AAPL 0 MKT", "scale AAPL MKT", "scale AAPL 100 tickhigh=fast"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(run(line), velkit::ArgumentError);
  }
  // A price missing after @ raises a different error type from the argument checks above.
  EXPECT_THROW(run("scale AAPL 100 LMT @"), velkit::ValueError);
  EXPECT_TRUE(core->tasks().tasks().empty());
  EXPECT_TRUE(orders->placedOrders.empty());

  sink->lines.clear();
  // An unknown symbol is no exception: the line answers null and logs the error with the symbol in
  // capitals.
  EXPECT_TRUE(run("scale zzzz 5 MKT").is_null());
  EXPECT_TRUE(sink->contains("error|Contract not found for: ZZZZ"));
  EXPECT_TRUE(core->tasks().tasks().empty());
}

TEST_F(ScaleTest, WordsWithBlanksReachTheParserQuoted) {
  run("scale \"BUY 1 AAPL260417C00230000 SELL 1 AAPL260417C00240000\" 1 LMT @ 1.5 preview");
  EXPECT_TRUE(sink->contains("info|['BUY 1 AAPL260417C00230000 SELL 1 AAPL260417C00240000' 1 LMT @ 1.5 preview] "
                             "Requesting: OrderRequest(symbol='BUY 1 AAPL260417C00230000 SELL 1 "
                             "AAPL260417C00240000', qty=1.0"));
}

// Words that make no ladder are refused with the reason and the usage, never an internal check.
TEST_F(ScaleTest, WordsThatMakeNoLadderAreRefusedWithTheReason) {
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"scale", "A scale-in needs an instrument and a quantity"},
      {"scale AAPL", "A scale-in needs a non-zero quantity of units: AAPL"},
      {"scale AAPL 0", "A scale-in needs a non-zero quantity of units: AAPL 0"},
      {"scale AAPL 100 LMT @ 150 ticklow=abc", "ticklow must be a positive number, got 'abc'"},
      {"scale AAPL 100 LMT @ 150 tickhigh=-1", "tickhigh must be a positive number, got -1"},
  };
  for (const auto& c : cases) expectRefused(c.line, c.reason);
  EXPECT_TRUE(orders->placedOrders.empty());
  EXPECT_TRUE(core->tasks().tasks().empty());
  // A whole-number step is a number like any other.
  EXPECT_TRUE(run("scale AAPL 100 LMT @ 150 preview ticklow=1 tickhigh=2").is_null());
  // The first rung stands at the limit itself, so the steps given do not move it.
  EXPECT_TRUE(sink->contains("info|[AAPL] Scale-In preview 1 of 4: BUY 25 @ 150.0"));
}

}  // namespace qtest
