/*
 * Checks the positions command and the totalFrame function that formats its table. The TotalFrame
 * tests pass hand-built rows straight to the function and compare the cells of the returned table,
 * whose last row is the Total. The PositionsTest tests put portfolio items, orders and quotes into
 * the scripted broker and session, run the command, and read its returned rows, log lines and
 * captured tables. Tables and log lines pile up over the runs of one test, so later checks look at
 * the last entry or at the running count.
 */
#include <algorithm>
#include <cmath>
#include <tuple>

#include "portfolio_fixture.hpp"
#include "quorvane/cmds/portfolio/frames.hpp"

namespace qtest::positions_test {

using velkit::Cell;
using velkit::Record;
using velkit::Table;

// ---------------------------------------------------------------- totalFrame

namespace {

// Stands for a missing number: positionRow turns it into an empty cell.
const double kNaN = std::nan("");

// One positions row: every column totalFrame reads, with non-zero defaults for the summed
// columns and the given overrides (a NaN number leaves the cell missing).
Record positionRow(std::vector<std::pair<std::string, Cell>> overrides) {
  // The money defaults agree with each other: a value of 1500 on a cost of 1000 gives a profit of
  // 500, which is 50 percent. A test that overrides one of them has to work out its expected
  // totals from the others as they stand here.
  Record r = {{"conId", std::int64_t{1}}, {"position", 1.0},       {"averageCost", 10.0}, {"marketPrice", 11.0},
              {"strike", Cell()},         {"marketValue", 1500.0}, {"totalCost", 1000.0}, {"unrealizedPNLPer", 5.0},
              {"unrealizedPNL", 500.0},   {"dailyPNL", 1.0},       {"%", 50.0},           {"delta", 1.0},
              {"gamma", 1.0},             {"theta", 1.0},          {"vega", 1.0},         {"dollarValue", 1.0}};
  // Overrides replace cells in place, so the column order stays fixed. A name that matches no
  // column is dropped silently, so a misspelt override leaves the default in the row.
  for (auto& [k, v] : overrides)
    for (auto& [name, cell] : r)
      if (name == k) cell = velkit::isMissing(v) ? Cell() : v;
  return r;
}

Table positionsTable(const std::vector<Record>& rows) { return Table::fromRecords(rows); }

// A cell that holds no text comes back as a marked string, so a comparison fails and shows the
// value. That keeps the number 40 apart from the formatted text "40.00".
std::string text(const Table& t, std::size_t row, const std::string& col) {
  const auto* s = t[col].getIf<std::string>(row);
  return s ? *s : "<not text: " + velkit::cellText(t.at(row, col)) + ">";
}

}  // namespace

TEST(TotalFrame, EmptyTableGivesNothing) {
  EXPECT_FALSE(portfolio::totalFrame(Table()).has_value());
  // Columns without rows count as empty too, so no lone Total row is made.
  EXPECT_FALSE(portfolio::totalFrame(Table(std::vector<std::string>{"conId", "position"})).has_value());
}

TEST(TotalFrame, TotalPercentOnMeanOfValueAndCostAndWeights) {
  // With a single data row, row 0 is the position and row 1 the Total.
  auto t = *portfolio::totalFrame(positionsTable({positionRow({})}));
  ASSERT_EQ(t.rowCount(), 2u);
  EXPECT_EQ(t.columns().back(), "w%");
  EXPECT_EQ(velkit::cellText(t.label(1)), "Total");
  EXPECT_EQ(text(t, 1, "%"), "40.00");  // (1500 - 1000) / 1250 * 100
  // A row's weight is its percent times its share of the total cost, here 50 * 1000 / 1000. The
  // Total adds the weights up, so it can differ from the Total percent of 40.
  EXPECT_EQ(text(t, 0, "w%"), "50.00");
  EXPECT_EQ(text(t, 1, "w%"), "50.00");
  EXPECT_EQ(text(t, 1, "marketValue"), "1,500.00");
  // A sum of these columns would mean nothing, so the Total shows an empty text there, not a zero
  // or a missing cell.
  for (const char* col : {"conId", "position", "unrealizedPNLPer", "strike", "marketPrice", "averageCost"})
    EXPECT_EQ(text(t, 1, col), "") << col;
  // Greeks are summed but neither rounded nor formatted; prices stay numbers.
  EXPECT_EQ(t.at(1, "delta"), Cell(1.0));
  EXPECT_EQ(t.at(0, "marketPrice"), Cell(11.0));
}

TEST(TotalFrame, TotalPercentAndWeightsInTheSpecialCases) {
  struct Case {
    const char* name;
    std::vector<Record> rows;
    std::vector<std::string> pct, weights;  // per row, Total last
  };
  // Two rows with default money give (3000 - 2000) / 2500 = 40 percent, as in the last case. The
  // first two cases fall back to 10 + 20 = 30, because dailyPNL or totalCost sums to 0. In the
  // third, (-1500 + 1000) / -1250 still gives 40, while the weight turns from 50 to -50.
  const std::vector<Case> cases = {
      {"a summed column totals 0: plain sum of %",
       {positionRow({{"%", 10.0}, {"dailyPNL", 0.0}}), positionRow({{"%", 20.0}, {"dailyPNL", 0.0}})},
       {"10.00", "20.00", "30.00"},
       {"5.00", "10.00", "15.00"}},
      {"costs cancel: every weight 0",
       {positionRow({{"totalCost", 500.0}, {"%", 10.0}}), positionRow({{"totalCost", -500.0}, {"%", 20.0}})},
       {"10.00", "20.00", "30.00"},
       {"0.00", "0.00", "0.00"}},
      {"negative total cost flips the weights",
       {positionRow({{"totalCost", -1000.0}, {"marketValue", -1500.0}, {"%", 50.0}})},
       {"50.00", "40.00"},
       {"-50.00", "-50.00"}},
      {"missing % gives an empty weight",
       {positionRow({{"%", kNaN}}), positionRow({{"%", 20.0}})},
       {"", "20.00", "40.00"},
       {"", "10.00", "10.00"}},
  };
  // The Total is part of the compared lists, so an extra or lost row fails as well.
  for (const auto& c : cases) {
    auto t = *portfolio::totalFrame(positionsTable(c.rows));
    std::vector<std::string> pct, weights;
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
      pct.push_back(text(t, r, "%"));
      weights.push_back(text(t, r, "w%"));
    }
    EXPECT_EQ(pct, c.pct) << c.name;
    EXPECT_EQ(weights, c.weights) << c.name;
  }
}

TEST(TotalFrame, DisplayTextsOfMoneyAndPositionCells) {
  struct Case {
    double value;
    const char* money;
    const char* position;
  };
  // Money has two fixed decimals, while a position keeps its own digits and changes to exponent
  // form at 1e10 and at 0.00001. A small negative amount keeps its sign as "-0.00". 2.675 gives
  // "2.67" because the nearest double lies just below it.
  const std::vector<Case> cases = {
      {1234.5, "1,234.50", "1,234.5"},  {-1234.567, "-1,234.57", "-1,234.567"},
      {-0.004, "-0.00", "-0.004"},      {0, "0.00", "0"},
      {1500, "1,500.00", "1,500"},      {0.5, "0.50", "0.5"},
      {2.675, "2.67", "2.675"},         {1e9, "1,000,000,000.00", "1,000,000,000"},
      {1e10, "10,000,000,000.00", "1e+10"}, {0.00001, "0.00", "1e-05"},
      {kNaN, "", ""},
  };
  // All values go into one table, so row i belongs to case i; the Total after them is not looked
  // at.
  std::vector<Record> rows;
  for (const auto& c : cases) rows.push_back(positionRow({{"unrealizedPNL", c.value}, {"position", c.value}}));
  auto t = *portfolio::totalFrame(positionsTable(rows));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(text(t, i, "unrealizedPNL"), cases[i].money) << cases[i].value;
    EXPECT_EQ(text(t, i, "position"), cases[i].position) << cases[i].value;
  }
}

TEST(TotalFrame, IdsAndPriceCells) {
  // An id of 0 and a missing id both end as empty text. An id held as the double 1234.0 prints
  // without decimals or a thousands comma.
  auto t = *portfolio::totalFrame(positionsTable({
      positionRow({{"conId", std::int64_t{0}}, {"marketPrice", std::string("1234.5")}}),
      positionRow({{"conId", kNaN}, {"marketPrice", std::string("n/a here")}}),
      positionRow({{"conId", 1234.0}, {"marketPrice", 2.5}}),
  }));
  EXPECT_EQ(text(t, 0, "conId"), "");
  EXPECT_EQ(text(t, 1, "conId"), "");
  EXPECT_EQ(text(t, 2, "conId"), "1234");
  // The column holds a text with a blank, so it is not read as numbers: plain texts become
  // price texts, the other text stays, numbers stay numbers.
  EXPECT_EQ(text(t, 0, "marketPrice"), "1,234.50");
  EXPECT_EQ(text(t, 1, "marketPrice"), "n/a here");
  EXPECT_EQ(t.at(2, "marketPrice"), Cell(2.5));
  EXPECT_EQ(text(t, 0, "strike"), "");
}

TEST(TotalFrame, CostPriceSumsPricesAndPosition) {
  // The last argument turns on the sums of the price columns: 2.5 - 1.5 = 1 for the cost and twice
  // the default 11 for the market price. Without it those Total cells are empty.
  auto t = *portfolio::totalFrame(positionsTable({positionRow({{"position", 1.0}, {"averageCost", 2.5}}),
                                                  positionRow({{"position", -1.0}, {"averageCost", -1.5}})}),
                                  true);
  EXPECT_EQ(t.at(2, "averageCost"), Cell(1.0));
  EXPECT_EQ(t.at(2, "marketPrice"), Cell(22.0));
  EXPECT_EQ(text(t, 2, "position"), "0");
  // The zero position sum does not stop the Total "%" from being recomputed.
  EXPECT_EQ(text(t, 2, "%"), "40.00");
}

TEST(TotalFrame, UnreadableMoneyCellIsAnError) {
  // A summed column must be numeric: a word in it raises an error and is not skipped as missing.
  EXPECT_THROW(portfolio::totalFrame(positionsTable({positionRow({{"marketValue", std::string("lots")}})})),
               velkit::ValueError);
}

// ---------------------------------------------------------------- positions

class PositionsTest : public PortfolioTest {
 protected:
  // averageCost is per contract with the multiplier already in it, while marketPrice is per unit.
  // Two futures at 5100 with multiplier 50 are worth 510000, and against a cost of 2 * 250000 the
  // default profit is 10000. The returned reference lasts only until the next hold, since the
  // vector may move its items.
  PortfolioItem& hold(const Contract& c, double position, double averageCost, double marketPrice,
                      std::optional<double> unrealized = std::nullopt) {
    PortfolioItem item;
    item.contract = c;
    item.position = position;
    item.averageCost = averageCost;
    item.marketPrice = marketPrice;
    // An empty multiplier counts as 1, and std::stod would throw on it.
    double mult = c.multiplier.empty() ? 1 : std::stod(c.multiplier);
    item.marketValue = position * marketPrice * mult;
    item.unrealizedPNL = unrealized.value_or(item.marketValue - position * averageCost);
    pb->items.push_back(item);
    return pb->items.back();
  }
  Contract future(const std::string& sym, long long conId) {
    Contract c = Future(sym, "20260619", "CME");
    c.conId = conId;
    c.multiplier = "50";
    c.localSymbol = sym + "M6";
    // Registered with the broker so that the command can qualify it.
    broker->known.push_back(c);
    return c;
  }
  // The row of the result whose "sym" and "conId" match (the result's cells are texts).
  Value row(const Value& result, long long conId) {
    // The Total has an empty id text and so never matches. When no row matches, the caller gets a
    // null value.
    for (const auto& r : result)
      if (r["conId"] == std::to_string(conId)) return r;
    return nullptr;
  }
};

TEST_F(PositionsTest, NoPositionsLogsAndAnswersNothing) {
  EXPECT_TRUE(run("positions").is_null());
  EXPECT_EQ(logged("info"), std::vector<std::string>{"No current positions found!"});
  EXPECT_TRUE(frames.frames().empty());
}

TEST_F(PositionsTest, RowsOfStockFutureAndShortOption) {
  hold(stock("AAPL", 1), 100, 40, 50);
  hold(future("ES", 2), 2, 250000, 5100);
  hold(option("SPY", "20260417", 500, "C", 3), -2, 150, 1.0);
  Value out = run("positions");
  // Three positions and the Total.
  ASSERT_EQ(out.size(), 4u);

  Value aapl = row(out, 1);
  EXPECT_EQ(aapl["position"], "100");
  EXPECT_EQ(aapl["%"], "25.00");
  EXPECT_EQ(aapl["averageCost"], 40.0);
  // A share counts as one delta, so the delta equals the position, and the dollar value is 100 *
  // 50.
  EXPECT_EQ(aapl["delta"], 100.0);
  EXPECT_EQ(aapl["gamma"], 0.0);
  EXPECT_EQ(aapl["dollarValue"], 5000.0);
  EXPECT_TRUE(aapl["PC"].is_null());
  EXPECT_TRUE(aapl["date"].is_null());
  EXPECT_EQ(aapl["strike"], "");

  Value es = row(out, 2);
  // The cost is shown per unit, 250000 / 50, to compare with the market price.
  EXPECT_EQ(es["averageCost"], 5000.0);
  EXPECT_EQ(es["%"], "2.00");  // (5100 * 50 - 250000) / 250000
  EXPECT_EQ(es["delta"], 0.0);
  EXPECT_EQ(es["dollarValue"], 0.0);

  Value spy = row(out, 3);
  // A short option's prices are shown negative: 150 / 100 becomes -1.5. The percent stays positive
  // for a gain: 300 received against 200 to buy back is 100 / 300.
  EXPECT_EQ(spy["averageCost"], -1.5);
  EXPECT_EQ(spy["marketPrice"], -1.0);
  EXPECT_EQ(spy["%"], "33.33");
  EXPECT_EQ(spy["totalCost"], "-300.00");
  EXPECT_EQ(spy["date"], "2026-04-17");
  EXPECT_EQ(spy["PC"], "C");
  EXPECT_EQ(spy["strike"], 500.0);

  // Dated rows first; rows without a date by symbol.
  std::vector<std::string> syms;
  // The Total has no symbol; the empty string marks its place at the end.
  for (const auto& r : out) syms.push_back(r["sym"].is_null() ? "" : r["sym"].get<std::string>());
  EXPECT_EQ(syms, (std::vector<std::string>{"SPY", "AAPL", "ES", ""}));
  // A single option makes no spread, so only the main table is printed.
  ASSERT_EQ(frames.frames().size(), 1u);
  EXPECT_EQ(frames.frames()[0].second, "All Positions");
}

TEST_F(PositionsTest, ClosingEstimates) {
  struct Case {
    const char* name;
    double position;
    std::vector<std::pair<double, double>> orders;  // (quantity, limit) of the closing orders
    Value closeOrder;
    const char* value;
    const char* profit;
  };
  // A sale has a negative price and value, a purchase positive ones. Selling 3 at 2.5 brings 750
  // on a cost of 3 * 150, a profit of 300; buying 2 back at 1.0 costs 200 of the 300 received.
  // With several orders the cells become texts with one entry per order, such as 250 - 150 = 100
  // and 480 - 300 = 180.
  const std::vector<Case> cases = {
      {"one price for a long", 3, {{3, 2.5}}, -2.5, "-750.00", "300.00"},
      {"pairs for a long", 3, {{1, 2.5}, {2, 2.4}}, "(1.0, -2.5) (2.0, -2.4)", "-250.00 -480.00", "100.00 180.00"},
      {"one price for a short counts as (|position|, price)", -2, {{2, 1.0}}, 1.0, "200.00", "100.00"},
      {"pairs for a short", -2, {{1, 1.0}, {1, 0.5}}, "(1.0, 1.0) (1.0, 0.5)", "100.00 50.00", "50.00 100.00"},
  };
  for (const auto& c : cases) {
    // The items and orders of the last case must go, or they would mix with this one under the
    // same contract id.
    pb->items.clear();
    pb->open.clear();
    Contract opt = option("SPY", "20260417", 500, "C", 3);
    hold(opt, c.position, 150, 1.0);
    // Only the side opposite to the position closes it.
    for (const auto& [qty, lmt] : c.orders) trade(opt, c.position > 0 ? "SELL" : "BUY", qty, "LMT", lmt);
    Value r = row(run("positions"), 3);
    EXPECT_EQ(r["closeOrder"], c.closeOrder) << c.name;
    EXPECT_EQ(r["closeOrderValue"], c.value) << c.name;
    EXPECT_EQ(r["closeOrderProfit"], c.profit) << c.name;
  }
}

TEST_F(PositionsTest, ClosingEstimateFromTheLiveQuoteOrNothing) {
  Contract aapl = stock("AAPL", 1);
  hold(aapl, 10, 100, 105);
  Value r = row(run("positions"), 1);
  EXPECT_TRUE(r["closeOrder"].is_null());  // nothing known: the three cells stay empty
  EXPECT_TRUE(r["closeOrderValue"].is_null());
  addRow(aapl, 104.5, 105.5);
  r = row(run("positions"), 1);
  EXPECT_EQ(r["closeOrder"], -104.5);  // a sale at the bid
  // (104.5 - 100) * 10 shares, at the bid and not at the portfolio's market price of 105.
  EXPECT_EQ(r["closeOrderProfit"], "45.00");
}

TEST_F(PositionsTest, FilterWordsMatchSymbolLocalSymbolOrClass) {
  hold(stock("AAPL", 1), 10, 100, 105);
  hold(option("SPY", "20260417", 500, "C", 3), 1, 150, 1.0);
  // The lower-case word still finds the symbol.
  Value out = run("positions aapl");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["sym"], "AAPL");
  EXPECT_EQ(frames.frames().back().second, "All Positions for AAPL");
  // Qualification comes before the filter, so the option that is filtered out is counted as well.
  EXPECT_EQ(broker->qualifyCalls.size(), 2u);  // every item is qualified

  out = run("positions SPY260417C00500000");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["sym"], "SPY");

  // Drops the lines of the two runs above, so that the check sees this run alone.
  sink->lines.clear();
  EXPECT_TRUE(run("positions MSFT").is_null());
  EXPECT_EQ(logged("info"), std::vector<std::string>{"No current positions found!"});
}

TEST_F(PositionsTest, AWordMatchingNothingChangesNothing) {
  hold(stock("AAPL", 1), 10, 100, 105);
  hold(option("SPY", "20260417", 500, "C", 3), 1, 150, 1.0);
  EXPECT_TRUE(run("positions ???").is_null());
  EXPECT_EQ(logged("info"), std::vector<std::string>{"No current positions found!"});
  // Filtered items are only qualified: no P&L subscription, no quote row, nothing printed.
  EXPECT_EQ(broker->qualifyCalls.size(), 2u);
  EXPECT_TRUE(pb->pnlRequests.empty());
  EXPECT_TRUE(core->quotes().quoteState.empty());
  EXPECT_TRUE(frames.frames().empty());
}

TEST_F(PositionsTest, DailyPnlSubscribedOnFirstSight) {
  hold(stock("AAPL", 1), 10, 100, 105);
  Value r = row(run("positions"), 1);
  // The run that subscribes leaves the cell empty; the subscription is first read by the next run.
  EXPECT_EQ(r["dailyPNL"], "");
  EXPECT_EQ(logged("warning"), std::vector<std::string>{"Subscribing to live PNL updates for: AAPL"});
  EXPECT_EQ(pb->pnlRequests, std::vector<long long>{1});
  ASSERT_TRUE(core->session().pnlSingle.count(1));

  EXPECT_EQ(row(run("positions"), 1)["dailyPNL"], "-1.00");  // subscribed, no value yet
  // Writes to the session's shared object, as an update from the broker would, so the next run
  // shows the value without a new request.
  core->session().pnlSingle[1]->dailyPnL = 12.5;
  EXPECT_EQ(row(run("positions"), 1)["dailyPNL"], "12.50");
  EXPECT_EQ(pb->pnlRequests.size(), 1u);
}

TEST_F(PositionsTest, OptionGreeksFromTheLiveQuote) {
  Contract opt = option("SPY", "20260417", 500, "C", 3);
  hold(opt, 2, 150, 1.0);
  Value r = row(run("positions"), 3);
  EXPECT_TRUE(core->quotes().quoteExists(core->contracts().lookupKey(opt)));  // added to the live view
  for (const char* col : {"delta", "gamma", "theta", "vega", "dollarValue"}) EXPECT_EQ(r[col], 0.0) << col;

  // Relies on the run above, which added the quote row that is looked up here.
  auto& rec = *core->quotes().quoteState.find(core->contracts().lookupKey(opt));
  rec->ticker->modelGreeks = Greeks{0.2, 0.51234, 0.01, -0.05, 0.1, 1.0, 502.0};
  r = row(run("positions"), 3);
  // The delta is rounded to four places before it is scaled by 2 contracts of 100; unrounded,
  // 0.51234 * 200 would show as 102.47. The other Greeks are scaled by the same 200.
  EXPECT_EQ(r["delta"], 102.46);  // 0.5123 * 2 * 100
  EXPECT_EQ(r["gamma"], 2.0);
  EXPECT_EQ(r["theta"], -10.0);
  EXPECT_EQ(r["vega"], 20.0);
  EXPECT_EQ(r["dollarValue"], 51434.92);  // 102.46 * 502

  rec->ticker->modelGreeks->delta = std::nan("");
  r = row(run("positions"), 3);
  // A NaN delta ends as null, unlike the 0 shown while no Greeks have arrived, and it takes the
  // dollar value with it.
  EXPECT_TRUE(r["delta"].is_null());  // NaN
  EXPECT_TRUE(r["dollarValue"].is_null());
}

TEST_F(PositionsTest, UnreadableExpiryKeepsTheRowUndated) {
  Contract bad = option("SPY", "20260417", 500, "C", 3);
  // Only this copy gets the bad expiry; id 3 stays the same, so the row can still be found.
  bad.lastTradeDateOrContractMonth = "soon";
  hold(bad, 1, 150, 1.0);
  hold(option("SPY", "20260417", 510, "C", 4), 1, 150, 1.0);
  hold(stock("AAPL", 1), 10, 100, 105);
  Value out = run("positions");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["conId"], "4");
  EXPECT_EQ(out[1]["conId"], "1");  // undated rows by symbol
  EXPECT_EQ(out[2]["conId"], "3");
  EXPECT_TRUE(out[2]["date"].is_null());
  EXPECT_EQ(out[2]["PC"], "C");
  auto errors = logged("error");
  ASSERT_EQ(errors.size(), 1u);
  // Only the start is compared, as the rest of the line describes the row.
  EXPECT_EQ(errors[0].rfind("Row didn't have a good date? ", 0), 0u);
  EXPECT_EQ(frames.frames().size(), 1u);  // no spread: the undated option counts in none
}

TEST_F(PositionsTest, SpreadsOfOneSymbolAndExpiry) {
  Contract c1 = option("SPY", "20260417", 500, "C", 3), c2 = option("SPY", "20260417", 510, "C", 4);
  Contract p1 = option("SPY", "20260515", 480, "P", 5);
  hold(c1, 1, 500, 6.0);
  hold(c2, -1, 300, 3.5);
  hold(p1, 1, 200, 2.0);
  hold(stock("AAPL", 1), 10, 100, 105);
  addRow(c1, 5.9, 6.1);
  addRow(c2, 3.4, 3.6);
  run("positions");
  ASSERT_EQ(frames.frames().size(), 2u);
  const auto& [spread, title] = frames.frames()[1];
  EXPECT_EQ(title, "[SPY] Potential Spread Identified");
  // The two April calls and the Total; the May put is left out of this table.
  ASSERT_EQ(spread.rowCount(), 3u);
  EXPECT_EQ(text(spread, 2, "position"), "0");
  // Costs per contract of 500 and 300 become 5 and -3 per unit, so the spread cost 2.
  EXPECT_EQ(spread.at(2, "averageCost"), Cell(5.0 - 3.0));
  // Closing one unit: the long call sold at its bid, the short one bought back at its ask,
  // and (chosen by symbol alone) the put of the other expiry sold at its mark.
  EXPECT_EQ(logged("info").back(), "Potential Closing Side: -4.3");
}

// An open combination order over held legs of the symbol gives the spread's closing side: the
// broker's first one, whichever leg it starts with; one with a leg not held, one without a price
// and one already done give none.
TEST_F(PositionsTest, SpreadClosingSideFromTheFirstOpenCombinationOverItsLegs) {
  Contract c1 = option("SPY", "20260417", 500, "C", 3), c2 = option("SPY", "20260417", 510, "C", 4);
  Contract other = option("SPY", "20260417", 520, "C", 8);  // not held
  hold(c1, 1, 500, 6.0);
  hold(c2, -1, 300, 3.5);
  // The order of the legs is the caller's choice, so a case can start a combination with either
  // held leg or with one not held.
  auto bag = [](long long first, long long second) {
    return Bag("SPY", {{first, 1, "SELL", "SMART"}, {second, 1, "BUY", "SMART"}});
  };
  const struct {
    const char* name;
    std::vector<std::tuple<Contract, const char*, std::optional<double>>> orders;  // in the broker's order
    const char* logged;
  } cases[] = {
      {"one over both legs", {{bag(3, 4), "SELL", 2.75}}, "Potential Closing Side: -2.75"},
      {"the first, starting with the other leg",
       {{bag(8, 3), "BUY", 9.0}, {bag(4, 3), "BUY", 1.2}, {bag(3, 4), "SELL", 2.5}},
       "Potential Closing Side: 1.2"},
      {"a leg not held, or no price, is passed over",
       {{bag(3, 8), "SELL", 7.0}, {bag(3, 4), "SELL", std::nullopt}, {bag(4, 3), "SELL", 0.7}},
       "Potential Closing Side: -0.7"},
      {"none over the legs: the held legs at their marks", {{bag(3, 8), "SELL", 7.0}},
       "Potential Closing Side: -2.5"},
  };
  // The held legs stay for all cases; only the orders change.
  for (const auto& c : cases) {
    pb->open.clear();
    long long id = 100;
    for (const auto& [contract, action, lmt] : c.orders) trade(contract, action, 1, "LMT", lmt, std::nullopt, ++id);
    // A done order before them all counts for nothing.
    auto done = trade(bag(3, 4), "SELL", 1, "LMT", 4.4, std::nullopt, 99);
    done->orderStatus.status = "Filled";
    // New trades are appended, so the done one is moved from the end to the front. If it counted,
    // its 4.4 would win in every case.
    std::rotate(pb->open.begin(), pb->open.end() - 1, pb->open.end());
    run("positions");
    EXPECT_EQ(logged("info").back(), c.logged) << c.name;
  }
}

TEST_F(PositionsTest, SpreadCountsEachOptionTypeAlone) {
  Contract fop = FuturesOption("SPY", "20260417", 500, "C", "CME");
  // Symbol and expiry equal those of the option, so only the security type keeps the two apart.
  fop.secType = "FOP";
  fop.conId = 9;
  broker->known.push_back(fop);
  hold(option("SPY", "20260417", 500, "C", 3), 1, 150, 1.0);
  hold(fop, 1, 150, 1.0);
  run("positions");
  // One of each type is not two of a kind, so no spread table follows the main one.
  EXPECT_EQ(frames.frames().size(), 1u);

  hold(option("SPY", "20260417", 510, "C", 4), 1, 150, 1.0);
  run("positions");
  // One table from the first run, then the main table and a spread from the second, which now has
  // two plain options.
  ASSERT_EQ(frames.frames().size(), 3u);
  EXPECT_EQ(frames.frames()[2].first.rowCount(), 4u);  // all three rows and the Total
}

}  // namespace qtest::positions_test
