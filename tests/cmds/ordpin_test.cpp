/*
 * Drives the ordpin command against a scripted broker whose open trades are pushed by hand. Each
 * test fills broker->open first and runs the command after. The outcome is then read from the
 * quote rows, the recorded qualification calls, the logged lines and the saved snapshot.
 */
#include "fixture.hpp"

namespace qtest {

class OrdpinTest : public CmdTest {
 protected:
  // The bag's legs are c1 and c2, so it shows up in qualification lists as ids 11 and 12.
  Contract aapl, msft, c1, c2, bag;
  void SetUp() override {
    CmdTest::SetUp();
    aapl = stock("AAPL", 1);
    msft = stock("MSFT", 2);
    c1 = option("SPY", "20260417", 500, "C", 11);
    c2 = option("SPY", "20260417", 510, "C", 12);
    bag = spread({c1, c2});
  }
  // Trades are appended without any check for duplicates, so the order of calls is the broker's
  // order and two clients may share one order id.
  void openOrder(long long orderId, const Contract& c, int clientId = 0) {
    auto t = std::make_shared<Trade>();
    t->order.orderId = orderId;
    t->orderStatus.clientId = clientId;
    t->contract = c;
    broker->open.push_back(t);
  }
  // The contract ids of each qualification, one list per call.
  std::vector<std::vector<long long>> qualifiedIds() const {
    std::vector<std::vector<long long>> out;
    for (const auto& [cs, overwrite] : scripted->qualifyCalls) {
      std::vector<long long> ids;
      for (const auto& c : cs) {
        EXPECT_EQ(c, makeContract(c.conId));  // built from the id alone
        ids.push_back(c.conId);
      }
      out.push_back(ids);
    }
    return out;
  }
};

TEST_F(OrdpinTest, EveryOpenOrderIsAddedThenTheViewSaved) {
  openOrder(123, aapl);
  openOrder(200, bag);
  openOrder(300, msft);
  EXPECT_TRUE(run("ordpin").is_null());
  using Ids = std::vector<std::vector<long long>>;
  // One call per id, in order of the trades: the bag between the two stocks is split into its legs
  // 11 and 12.
  EXPECT_EQ(qualifiedIds(), (Ids{{1}, {11}, {12}, {2}}));
  auto rows = core->quotes().quotesPositional();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].second->contract, aapl);
  EXPECT_EQ(rows[1].second->contract, bag);  // the whole combination, not its legs
  EXPECT_EQ(rows[2].second->contract, msft);
  auto snap = snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["contracts"].size(), 3u);  // saved after the last row
}

TEST_F(OrdpinTest, IdsTakeTheFirstMatchingTradeAndReportTheMissing) {
  openOrder(123, aapl, 1);
  // Same order id from another client: the trade pushed first wins, so no MSFT row may appear.
  openOrder(123, msft, 2);
  run("ordpin 123 456");
  EXPECT_EQ(rowKeys(), std::vector<std::string>{"AAPL"});
  EXPECT_EQ(sink->lines, std::vector<std::string>{"error|No order found for id 456"});
  // The missing id 456 does not keep the view from being saved for 123.
  EXPECT_TRUE(snapshot());
}

TEST_F(OrdpinTest, NothingSelectedAddsAndSavesNothing) {
  struct Case {
    bool withOrder;
    const char* line;
    std::vector<std::string> logs;
  } cases[] = {
      {false, "ordpin", {}},
      {true, "ordpin 456", {"error|No order found for id 456"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The cases share one fixture, so trades and log lines of the previous case must go first.
    broker->open.clear();
    sink->lines.clear();
    if (c.withOrder) openOrder(123, aapl);
    EXPECT_TRUE(run(c.line).is_null());
    EXPECT_TRUE(rowKeys().empty());
    EXPECT_EQ(sink->lines, c.logs);
    EXPECT_FALSE(snapshot());
  }
}

TEST_F(OrdpinTest, OnlyUnknownIdsAreQualifiedAndFailuresStillAddTheRow) {
  core->contracts().remember(aapl);
  core->contracts().remember(c1);
  Contract stray = spread({c1, makeContract(99)});  // 99 is no contract the broker knows
  openOrder(123, aapl);
  openOrder(200, bag);
  openOrder(300, stray);
  run("ordpin");
  using Ids = std::vector<std::vector<long long>>;
  // The trades name ids 1, 11, 12, 11 and 99; the remembered 1 and 11 drop out, which leaves one
  // call each for 12 and 99.
  EXPECT_EQ(qualifiedIds(), (Ids{{12}, {99}}));
  EXPECT_EQ(core->quotes().quotesPositional().size(), 3u);
  EXPECT_EQ(core->quotes().quotesPositional()[2].second->contract, stray);
}

TEST_F(OrdpinTest, WordsThatAreNoIdsAreRefused) {
  openOrder(123, aapl);
  // The order is open, yet the bad word raises before any row is added.
  EXPECT_THROW(run("ordpin abc"), velkit::ArgumentError);
  EXPECT_TRUE(rowKeys().empty());
}

}  // namespace qtest
