/*
 * Checks that evict closes held positions by sending one order text per position to "buy". SetUp
 * holds three positions with live quotes and replaces "buy" and "add" with recorders, so the tests
 * compare recorded texts. The cases cover quantities, algorithms, the delta floor, missing quotes
 * or deltas, and errors before and during sending. The quote wait limit is shared state, shortened
 * in SetUp and put back in TearDown.
 */
#include "orders_fixture.hpp"
#include "quorvane/cmds/quote_wait.hpp"

namespace qtest {

// Positions: 100 AAPL (live at 230.00 / 230.10), short 2 SPXW puts (live, delta -0.85) and one
// ES future (live). "buy" and "add" are stand-ins.
class EvictTest : public OrdersTest {
 protected:
  Contract aapl, put, es;
  // Kept so that a test can take the put's delta away while its quote stays.
  std::shared_ptr<QuoteRecord> putRow;
  std::chrono::steady_clock::duration savedTimeout;

  void SetUp() override {
    OrdersTest::SetUp();
    savedTimeout = quoteWaitTimeout;
    // A test in which a delta never arrives waits this long, so the limit is kept short.
    quoteWaitTimeout = std::chrono::milliseconds(30);
    aapl = stock("AAPL", 1);
    put = option("SPX", "20240412", 5000, "P", 301, "SPXW");
    es = Future("ES", "20240621", "CME");
    es.conId = 30;
    es.localSymbol = "ESM4";
    hold(aapl, 100.0, 230.05);
    hold(put, -2.0, 1.5);
    hold(es, 1.0, 5000);
    liveRow(aapl, 230.00, 230.10);
    putRow = withDelta(put, 1.4, 1.6, -0.85);
    liveRow(es, 5000.0, 5000.25);
    useStandIns({"buy", "add"});
  }
  void TearDown() override {
    quoteWaitTimeout = savedTimeout;
    OrdersTest::TearDown();
  }

  // An empty delta still sets the greeks, only without a delta in them.
  std::shared_ptr<QuoteRecord> withDelta(const Contract& c, double bid, double ask, std::optional<double> delta) {
    auto row = liveRow(c, bid, ask);
    Greeks g;
    g.delta = delta;
    row->ticker->modelGreeks = g;
    return row;
  }
  // Returns the recorder's own list, so clearing it resets the record between runs.
  std::vector<std::string>& buys() { return recorder("buy")->calls; }
};

TEST_F(EvictTest, EachPositionGoesToBuyWithItsAlgorithm) {
  using Texts = std::vector<std::string>;
  // The quantity sent has the opposite sign of the position: short 2 puts become 2.0. A request
  // for 500 is cut to the 100 held, and -1 means the whole position. The future needs "ES*", as
  // plain "ES" finds nothing.
  struct Case {
    const char* line;
    Texts buys;
  } cases[] = {
      {"evict AAPL", {"AAPL -100.0 MIDPRICE"}},
      {"evict AAPL 50", {"AAPL -50.0 MIDPRICE"}},
      {"evict AAPL 500", {"AAPL -100.0 MIDPRICE"}},
      {"evict SPXW*", {"SPXW240412P05000000 2.0 AF"}},
      {"evict SPXW* 1", {"SPXW240412P05000000 1.0 AF"}},
      {"evict ES*", {"/ES -1.0 PRTMKT"}},
      {"evict ES", {}},
      {"evict * -1 0", {"AAPL -100.0 MIDPRICE", "SPXW240412P05000000 2.0 AF", "/ES -1.0 PRTMKT"}},
      {"evict * -1 0 AF MIDPRICE", {"AAPL -100.0 AF", "SPXW240412P05000000 2.0 AF", "/ES -1.0 AF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    buys().clear();
    EXPECT_TRUE(run(c.line).is_null());
    EXPECT_EQ(buys(), c.buys);
  }
  EXPECT_TRUE(recorder("add")->calls.empty());
  EXPECT_TRUE(sink->contains("error|No contracts found for: ES"));
  EXPECT_TRUE(sink->contains(
      "info|[SPXW*] [('SPXW  240412P05000000', -2.0, 1.5)] Submitting through spread tracking order automation..."));
}

TEST_F(EvictTest, ArgumentsOutOfRangeAreRefused) {
  // -1 is the one negative quantity accepted. The delta floor must lie within 0 to 1, so 1.5 and
  // -0.1 are refused.
  for (const char* line : {"evict AAPL 0", "evict AAPL -2", "evict AAPL -0.5", "evict AAPL nan", "evict AAPL -1 1.5",
                           "evict AAPL -1 -0.1", "evict"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(run(line), velkit::ArgumentError);
  }
  EXPECT_TRUE(buys().empty());
}

TEST_F(EvictTest, TheDeltaFloorKeepsOptionsBelowIt) {
  Contract c85 = option("SPX", "20240412", 4900, "C", 302, "SPXW");
  Contract c50 = option("SPX", "20240412", 5100, "C", 303, "SPXW");
  Contract c80 = option("SPX", "20240412", 5000, "C", 304, "SPXW");
  // Against a floor of 0.8, the 0.5 call is kept and the call at exactly 0.8 is evicted. The put's
  // -0.85 counts by its size, so it goes too.
  for (const auto& [c, d] : {std::pair{c85, 0.85}, std::pair{c50, 0.5}, std::pair{c80, 0.8}}) {
    hold(c, 1.0, 1.0);
    withDelta(c, 1.0, 1.2, d);
  }
  run("evict SPXW* -1 0.8");
  EXPECT_EQ(buys(), (std::vector<std::string>{"SPXW240412P05000000 2.0 AF", "SPXW240412C04900000 -1.0 AF",
                                              "SPXW240412C05000000 -1.0 AF"}));
  // Other instruments count as delta 1: the floor never keeps them.
  buys().clear();
  run("evict AAPL -1 0.99");
  EXPECT_EQ(buys(), std::vector<std::string>{"AAPL -100.0 MIDPRICE"});
}

TEST_F(EvictTest, ADeltaThatNeverArrivesSkipsThePosition) {
  putRow->ticker->modelGreeks.reset();
  EXPECT_TRUE(run("evict SPXW* -1 0.5").is_null());
  EXPECT_TRUE(buys().empty());
  EXPECT_TRUE(sink->contains("warning|[SPXW240412P05000000] No delta arrived, so the position is not evicted"));
}

TEST_F(EvictTest, AMissingQuoteIsAddedAndAOneSidedQuoteStopsEverything) {
  core->quotes().removeQuote("AAPL");
  // Stands in for the real add: the quote appears only once evict has asked for it.
  recorder("add")->effect = [this](const std::string& text) {
    if (text == "AAPL") liveRow(aapl, 230.0, 230.1);
  };
  run("evict AAPL");
  EXPECT_EQ(recorder("add")->calls, std::vector<std::string>{"AAPL"});
  EXPECT_TRUE(sink->contains("info|Quote didn't exist, adding now..."));
  EXPECT_EQ(buys(), std::vector<std::string>{"AAPL -100.0 MIDPRICE"});

  // A bid of zero on any position stops the run before any order text is sent.
  buys().clear();
  core->quotes().quoteState.at("/ES")->ticker->bid = 0.0;
  EXPECT_THROW(run("evict *"), velkit::AssertionFailure);
  EXPECT_TRUE(buys().empty());
}

TEST_F(EvictTest, AnUnqualifiedContractIsQualifiedFirst) {
  // Cleared so that the bare put is the only position; the qualified put from SetUp would match as
  // well.
  orders->positions.clear();
  Contract bare = put;
  bare.conId = 0;
  bare.localSymbol = "";
  hold(bare, -2.0, 1.5);
  run("evict SPX");
  EXPECT_EQ(buys(), std::vector<std::string>{"SPXW240412P05000000 2.0 AF"});
  EXPECT_TRUE(sink->contains("info|[SPX] [('SPXW  240412P05000000', -2.0, 1.5)]"));
}

TEST_F(EvictTest, AFailingBuyEndsTheRun) {
  // Only the AAPL order fails, yet its error reaches the caller of evict.
  recorder("buy")->effect = [](const std::string& text) {
    if (text.rfind("AAPL", 0) == 0) throw velkit::ValueError("rejected");
  };
  EXPECT_THROW(run("evict *"), velkit::ValueError);
  EXPECT_EQ(buys().size(), 3u);  // all were started together
}

}  // namespace qtest
