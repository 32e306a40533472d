/*
 * Runs the `orders` command on trades opened at the test broker and checks what it returns, logs
 * and prints. The returned rows carry one record for each order shown, followed by a Total row,
 * which is why expected sizes are one above the order count. Tests that loop over cases clear the
 * open trades or the logged lines between runs, as both would otherwise carry over into the next
 * check.
 */
#include "portfolio_fixture.hpp"

namespace qtest {

class OrdersViewTest : public PortfolioTest {
 protected:
  // The record of an order id in a result.
  static Value record(const Value& out, long long id) {
    // The Total row is scanned too but has a text id, so it never equals a number.
    for (const auto& r : out)
      if (r["id"] == id) return r;
    // Null lets a test assert that an order was left out of the result.
    return nullptr;
  }
  // Makes a combination that buys the first leg and sells the others, one unit each. It needs at
  // least one leg, since the symbol is taken from the first.
  Contract bagOf(const std::vector<Contract>& legs) {
    std::vector<ComboLeg> combo;
    for (std::size_t i = 0; i < legs.size(); ++i) combo.push_back({legs[i].conId, 1, i ? "SELL" : "BUY", "SMART"});
    Contract bag = Bag(legs.front().symbol, combo);
    bag.secType = "BAG";
    return bag;
  }
};

// The message lists the filter words sorted, whatever order they were typed in: MSFT AAPL is
// reported as [AAPL, MSFT]. Matching is case-sensitive, so "aapl" does not find the open AAPL
// order.
TEST_F(OrdersViewTest, NothingOpenNamesTheFilterWords) {
  struct Case {
    const char* line;
    const char* open;  // the symbol of the one open order, if any
    const char* message;
  };
  const std::vector<Case> cases = {
      {"orders", nullptr, "No open orders exist for client id 7!"},
      {"orders AAPL", "NVDA", "[AAPL] No open orders exist for client id 7!"},
      {"orders MSFT AAPL", "NVDA", "[AAPL, MSFT] No open orders exist for client id 7!"},
      {R"(orders "" MSFT AAPL)", "NVDA", "[AAPL, MSFT] No open orders exist for client id 7!"},  // an empty word is left out
      {"orders aapl", "AAPL", "[aapl] No open orders exist for client id 7!"},
  };
  for (const auto& c : cases) {
    pb->open.clear();
    // An order the filter must reject shows that the message comes from the filter and not from an
    // empty book.
    if (c.open) trade(stock(c.open, 1), "BUY", 10, "LMT", 100.0);
    sink->lines.clear();
    EXPECT_TRUE(run(c.line).is_null()) << c.line;
    // Comparing the whole list also proves that no other info line was logged.
    EXPECT_EQ(logged("info"), std::vector<std::string>{c.message}) << c.line;
  }
  EXPECT_TRUE(frames.frames().empty());
}

TEST_F(OrdersViewTest, MoneyColumns) {
  Contract opt = option("SPY", "20260417", 500, "C", 3);
  Contract opt2 = option("SPY", "20260417", 510, "C", 4);
  Contract aapl = stock("AAPL", 1);
  struct Case {
    const char* name;
    Contract contract;
    const char* action;
    double qty;
    const char* type;
    std::optional<double> lmt, aux;
    const char* lreturn;
    const char* lcost;
  };
  const std::vector<Case> cases = {
      {"buy option limit", opt, "BUY", 2, "LMT", 1.5, {}, "0.00", "300.00"},
      {"sell option limit", opt, "SELL", 10, "LMT", 2.5, {}, "2,500.00", "0.00"},
      {"buy combination at a credit", bagOf({opt, opt2}), "BUY", 5, "LMT", -1.2, {}, "600.00", "0.00"},
      {"buy stop limit uses the trigger", aapl, "BUY", 10, "STP LMT", 151.0, 150.0, "0.00", "1,500.00"},
      {"sell at market", aapl, "SELL", 10, "MKT", 0.0, 0.0, "0.00", "0.00"},
      {"combination of a stock and an option leg", bagOf({aapl, opt}), "BUY", 1, "LMT", 2.0, {}, "0.00", "101.00"},
  };
  long long id = 1;
  // Ids are given from 1 in table order, so case i is read back below as id i + 1.
  for (const auto& c : cases) trade(c.contract, c.action, c.qty, c.type, c.lmt, c.aux, id++);
  Value out = run("orders");
  ASSERT_EQ(out.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Value r = record(out, static_cast<long long>(i + 1));
    EXPECT_EQ(r["lreturn"], cases[i].lreturn) << cases[i].name;
    EXPECT_EQ(r["lcost"], cases[i].lcost) << cases[i].name;
  }
  Value total = out.back();
  EXPECT_EQ(total["id"], "Total");
  // The totals are the sums of the rows: 2,500 + 600 returned, and 300 + 1,500 + 101 in costs.
  EXPECT_EQ(total["lreturn"], "3,100.00");
  EXPECT_EQ(total["lcost"], "1,901.00");
  // The remaining columns must be there as empty text, not missing or null.
  for (const auto& [k, v] : total.items()) {
    if (k != "id" && k != "lreturn" && k != "lcost") {
      EXPECT_EQ(v, "") << k;
    }
  }
  ASSERT_EQ(frames.frames().size(), 1u);
  EXPECT_EQ(frames.frames()[0].second, "");
}

// A sell below zero and an unknown action each stop the run: the error reaches the dispatcher,
// nothing is printed and no event log is logged.
TEST_F(OrdersViewTest, SellBelowZeroAndUnknownActionStopTheRun) {
  struct Case {
    const char* action;
    double lmt;
    const char* message;
  } cases[] = {
      {"SELL", -1.0, "How is your order trigger price negative? Order: {"},
      {"SSHORT", 100.0, "How did you get a non-BUY AND non-SELL order action? Got: {"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    pb->open.clear();
    sink->lines.clear();
    // A valid order goes first, to show that one bad order also keeps the good ones from being
    // printed.
    trade(stock("AAPL", 1), "BUY", 10, "LMT", 100.0, std::nullopt, 1);
    trade(option("SPY", "20260417", 500, "C", 3), c.action, 1, "LMT", c.lmt, std::nullopt, 2);
    try {
      run("orders");
      ADD_FAILURE() << "the run went on";
    } catch (const velkit::ValueError& e) {
      // Finding the text at position 0 makes this a prefix check, because the message goes on with
      // the contents of the order.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_TRUE(frames.frames().empty());
    EXPECT_FALSE(sink->contains("EVENT LOG"));
    EXPECT_TRUE(logged("error").empty());
  }
}

TEST_F(OrdersViewTest, RowColumnsAndDisplayTexts) {
  auto t = trade(option("SPY", "20260417", 500, "C", 3), "BUY", 1234, "LMT", 1.5);
  t->order.algoStrategy = "Adaptive";
  t->order.algoParams = {{"a", "1"}, {"b", "2"}};
  t->order.outsideRth = true;
  t->orderStatus.clientId = 0;
  // With 1,000 of 1,234 remaining, the filled column must read 234.
  t->orderStatus.remaining = 1000;
  Value r = run("orders")[0];
  // The whole record is compared, so a new or renamed column fails here as well. Counts and prices
  // are formatted text, while strike stays a number and "4-8" a boolean that follows outsideRth. A
  // client id of 0 and a missing parent both show as blank. The cost is 1,234 x 1.5 x 100 =
  // 185,100.
  const Value want = {{"id", 1},           {"parentId", ""},       {"clientId", ""},
                      {"action", "BUY"},   {"sym", "SPY"},         {"PC", "C"},
                      {"date", "2026-04-17"}, {"strike", 500.0},   {"xchange", "SMART"},
                      {"orderType", "LMT"}, {"strategy", "Adaptive"}, {"params", "a=1, b=2"},
                      {"vol", ""},         {"qty", "1,234"},       {"cashQty", ""},
                      {"filled", "234"},   {"rem", "1,000"},       {"lmt", "1.50"},
                      {"aux", "0.00"},     {"trail", ""},          {"tif", "DAY"},
                      {"4-8", true},       {"lreturn", "0.00"},    {"lcost", "185,100.00"},
                      {"occ", "SPY260417C00500000"}, {"legs", ""}};
  EXPECT_EQ(r, want);
}

// A combination shows a right, expiry or strike only where its option legs agree: the vertical
// leaves the strike blank, the calendar the date. Futures option legs give no right or date even
// though these two share both, and their strike reads 0.0 instead of blank.
TEST_F(OrdersViewTest, CombinationLegsShareRightExpiryOrStrike) {
  Contract c500 = option("SPY", "20260417", 500, "C", 3), c510 = option("SPY", "20260417", 510, "C", 4);
  Contract c500may = option("SPY", "20260515", 500, "C", 5);
  Contract es = FuturesOption("ES", "20260417", 6000, "C", "CME");
  es.conId = 6;
  es.localSymbol = "EW4J6 C6000";
  // The legs of a combination carry only contract ids, so the broker has to know these contracts
  // for the ids to be resolved.
  broker->known.push_back(es);
  Contract es2 = es;
  es2.conId = 7;
  es2.strike = 6100;
  broker->known.push_back(es2);
  trade(bagOf({c500, c510}), "BUY", 1, "LMT", 1.0, std::nullopt, 1);     // vertical
  trade(bagOf({c500, c500may}), "BUY", 1, "LMT", 1.0, std::nullopt, 2);  // calendar
  trade(bagOf({es, es2}), "BUY", 1, "LMT", 1.0, std::nullopt, 3);        // futures options
  Value out = run("orders");
  Value vertical = record(out, 1), calendar = record(out, 2), fops = record(out, 3);
  EXPECT_EQ(vertical["PC"], "C");
  EXPECT_EQ(vertical["date"], "2026-04-17");
  EXPECT_EQ(vertical["strike"], "");
  EXPECT_EQ(calendar["PC"], "C");
  EXPECT_EQ(calendar["date"], "");
  EXPECT_EQ(calendar["strike"], 500.0);
  EXPECT_EQ(fops["PC"], "");
  EXPECT_EQ(fops["date"], "");
  EXPECT_EQ(fops["strike"], 0.0);
  EXPECT_FALSE(vertical["legs"].get<std::string>().empty());
  // Legs unknown to the core were qualified once each, then found in its cache.
  EXPECT_EQ(broker->qualifyCalls.size(), 5u);
  // The three combinations have six legs but five different contracts, as c500 is in two of them.
  // A second run must add no calls.
  run("orders");
  EXPECT_EQ(broker->qualifyCalls.size(), 5u);
}

TEST_F(OrdersViewTest, InactiveTradesAndTheShowWord) {
  Contract aapl = stock("AAPL", 1), msft = stock("MSFT", 2);
  auto inactive = trade(aapl, "BUY", 10, "LMT", 100.0, std::nullopt, 1);
  // The last event in the log makes this trade inactive, and the plain command then leaves it out.
  inactive->log.push_back({eastern(2026, 4, 10, 9, 46), "Inactive", "rejected"});
  trade(msft, "BUY", 5, "LMT", 300.0, std::nullopt, 2);
  auto silent = trade(msft, "BUY", 1, "LMT", 300.0, std::nullopt, 3);
  silent->log.clear();  // no event at all: counts as not inactive

  Value out = run("orders");
  // Two orders and the Total row; the inactive one is missing.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(record(out, 1).is_null());

  sink->lines.clear();
  out = run("orders show");
  // The word "show" brings the inactive trade back into the table and also logs each trade as a
  // dump.
  EXPECT_EQ(out.size(), 4u);
  int dumps = 0;
  // A dump is recognised by its opening brace and line break; the comparison adds 1 or 0 to the
  // count.
  for (const auto& l : logged("info")) dumps += l.rfind("{\n", 0) == 0;
  EXPECT_EQ(dumps, 3);

  sink->lines.clear();
  out = run("orders show AAPL");
  EXPECT_EQ(out.size(), 2u);
  dumps = 0;
  for (const auto& l : logged("info")) dumps += l.rfind("{\n", 0) == 0;
  // The symbol narrows the table to one order and the total, but the dumps still cover all three
  // trades.
  EXPECT_EQ(dumps, 3);

  sink->lines.clear();
  EXPECT_TRUE(run("orders SHOW").is_null());  // only the lower-case word is reserved
}

// The logs follow the order in which the trades were opened, not their ids: 9 comes before 4. Each
// trade gets a heading and then its events, oldest first.
TEST_F(OrdersViewTest, EventLogsInTradeOrderBeforeTheTable) {
  auto b = trade(stock("MSFT", 2), "BUY", 5, "LMT", 300.0, std::nullopt, 9);
  b->log.push_back({eastern(2026, 4, 10, 9, 50), "Filled", "Fill 5@300"});
  trade(stock("AAPL", 1), "BUY", 10, "LMT", 100.0, std::nullopt, 4);
  run("orders");
  // An event without a message still ends in the dash and the no-break space, so both must stay in
  // the expected text.
  EXPECT_EQ(logged("info"),
            (std::vector<std::string>{
                "[9 :: MSFT :: ] EVENT LOG",
                "[9 :: MSFT :: ] 2026-04-10 09:45:00-04:00: Submitted \u2014\u00a0",
                "[9 :: MSFT :: ] 2026-04-10 09:50:00-04:00: Filled \u2014\u00a0Fill 5@300",
                "[4 :: AAPL :: ] EVENT LOG",
                "[4 :: AAPL :: ] 2026-04-10 09:45:00-04:00: Submitted \u2014\u00a0",
            }));
}

}  // namespace qtest
