/*
 * Runs the executions command over made-up fills and checks what comes out by three roads: the
 * rows it returns, the tables it prints and the lines it logs. A test puts fills into pb->fillList
 * through fill(), calls run(), then reads the returned rows, the captured tables in frames or the
 * log in sink, so the fills must be in place before the run. Fill rows come first in the result
 * and summary rows after them, which lets tests index fill rows by the order they were added. One
 * plain TEST checks the trading day rule that the day tables follow.
 */
#include "portfolio_fixture.hpp"
#include "quorvane/cmds/portfolio/frames.hpp"

namespace qtest {

using velkit::Cell;
using velkit::Table;
using velkit::Timestamp;

class ExecutionsTest : public PortfolioTest {
 protected:
  // The fields of one fill with defaults, so that a test names just what it is about. Tests set
  // them with designated initializers, which C++ takes in declaration order alone: moving a member
  // here breaks calls that name it together with one it has passed.
  struct F {
    std::string symbol = "AAPL";
    std::string side = "BOT";
    double shares = 10, price = 5, commission = 1, pnl = 0;
    std::optional<double> avgPrice;  // the price when not given
    TimePoint time = eastern(2026, 4, 10, 10, 0);
    long long orderId = 1;
    int clientId = 7;
    std::string multiplier;
    ContractKind kind = ContractKind::Stock;
    std::string orderRef;
  };
  // Builds a Fill from f and appends it to the list the command reads. cumQty equals shares, so
  // each fill reads as complete in itself, and one time goes into both the execution and the fill.
  void fill(const F& f) {
    Fill x;
    x.contract.kind = f.kind;
    x.contract.secType = defaultSecType(f.kind);
    x.contract.symbol = f.symbol;
    // Derived from the symbol, so fills of one symbol share an id. It lies in 1 to 1000 and cannot
    // meet the -1 that summary rows carry, but two symbols may still land on the same id.
    x.contract.conId = static_cast<long long>(std::hash<std::string>{}(f.symbol) % 1000) + 1;
    x.contract.localSymbol = f.symbol;
    x.contract.multiplier = f.multiplier;
    x.contract.exchange = "SMART";
    // Numbered by the list's length before the push: e0, e1 and so on. Ids stay distinct while
    // fills are only appended; erasing one and then adding another could repeat an id. The
    // commission report below must carry the same id.
    x.execution.execId = "e" + std::to_string(pb->fillList.size());
    x.execution.time = f.time;
    x.execution.side = f.side;
    x.execution.shares = f.shares;
    x.execution.cumQty = f.shares;
    x.execution.price = f.price;
    x.execution.avgPrice = f.avgPrice.value_or(f.price);
    x.execution.orderId = f.orderId;
    x.execution.clientId = f.clientId;
    x.execution.orderRef = f.orderRef;
    // Differs from the contract's SMART, so that a test can tell which of the two exchanges a row
    // shows.
    x.execution.exchange = "ISLAND";
    x.commissionReport.execId = x.execution.execId;
    x.commissionReport.commission = f.commission;
    x.commissionReport.realizedPNL = f.pnl;
    x.time = f.time;
    pb->fillList.push_back(x);
  }
  // The captured table with this title.
  const Table& printed(const std::string& title) {
    // The first table with the title wins. A missing one throws, which fails the test with the
    // title in the message.
    for (const auto& [t, name] : frames.frames())
      if (name == title) return t;
    throw std::runtime_error("no table titled " + title);
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& f : frames.frames()) out.push_back(f.second);
    return out;
  }
  static std::vector<std::string> column(const Table& t, const std::string& col) {
    std::vector<std::string> out;
    // Cells are compared as printed text, so an amount of fifty is "50.00" and a blank cell is "".
    for (const auto& c : t[col]) out.push_back(velkit::cellText(c));
    return out;
  }
};

TEST_F(ExecutionsTest, NoFillsLogsEachPart) {
  // With no fills at all the answer is null; fills that are there but filtered out give false, as
  // KeywordsAndFilters checks.
  EXPECT_TRUE(run("executions :r").is_null());
  EXPECT_EQ(logged("info"), (std::vector<std::string>{"No Contracts", "No Executions", "No Commissions"}));
  EXPECT_EQ(pb->executionRequests, 1);
  EXPECT_TRUE(frames.frames().empty());
}

TEST_F(ExecutionsTest, KeywordsAndFilters) {
  fill({.symbol = "AAPL", .clientId = 7});
  fill({.symbol = "SPX", .time = eastern(2026, 4, 10, 10, 1), .clientId = 3});
  struct Case {
    const char* line;
    int refreshes;
    Value result;  // the symbols of the fill rows, or the answer when there is none
    // Null marks the line that matches no fill; an empty text means a table title without a filter
    // note.
    const char* desc;
  };
  // Keywords and symbols match in either case. :r, :REFRESH and :u each cause one request, while
  // :self keeps the fill of client 7 and drops that of client 3.
  const std::vector<Case> cases = {
      {"executions", 0, {"AAPL", "SPX"}, ""},
      {"executions :r", 1, {"AAPL", "SPX"}, ""},
      {"executions :REFRESH :self", 1, {"AAPL"}, ""},
      {"executions :u spx", 1, {"SPX"}, " Filtered for: SPX"},
      {"executions MSFT", 0, false, nullptr},
  };
  for (const auto& c : cases) {
    // The count is checked per line, so what the line before left must go.
    pb->executionRequests = 0;
    Value out = run(c.line);
    EXPECT_EQ(pb->executionRequests, c.refreshes) << c.line;
    if (!c.desc) {
      EXPECT_EQ(out, c.result) << c.line;
      continue;
    }
    Value syms = Value::array();
    // Summary rows have an empty symbol; skipping them leaves the fill rows to compare.
    for (const auto& r : out)
      if (r["symbol"] != "") syms.push_back(r["symbol"]);
    EXPECT_EQ(syms, c.result) << c.line;
    EXPECT_EQ(frames.frames().back().second, std::string("Execution Summary by Complete Order") + c.desc) << c.line;
  }
  // The log check compares the whole list of lines, so those of the earlier runs are cleared
  // first.
  sink->lines.clear();
  run("executions MSFT");
  EXPECT_EQ(logged("info"), std::vector<std::string>{"[MSFT] No execution history found!"});
  sink->lines.clear();
  // Drops the AAPL fill of client 7. The SPX fill left belongs to client 3, so :S finds nothing,
  // and the brackets are empty because no symbol was typed.
  pb->fillList.erase(pb->fillList.begin());
  EXPECT_EQ(run("executions :S"), false);
  EXPECT_EQ(logged("info"), std::vector<std::string>{"[] No execution history found!"});
}

TEST_F(ExecutionsTest, SummaryRowsOfABuyAndASale) {
  fill({.side = "BOT", .shares = 10, .price = 5, .commission = 1, .orderId = 1});
  fill({.side = "SLD", .shares = 10, .price = 6, .commission = 1, .time = eastern(2026, 4, 10, 10, 5), .orderId = 2});
  Value out = run("executions");
  // Two fill rows and six summary rows.
  ASSERT_EQ(out.size(), 8u);
  struct Row {
    const char* shares;
    const char* price;
    const char* commission;
    const char* total;
    const char* c_each;
  };
  // After the fills come the sums of both, of the buys and of the sales, then sale less buy: 6 - 5
  // = 1 in price and 60 - 50 = 10 in total. Next is the mean of the fills, (5 + 6) / 2 = 5.50. The
  // last row equals the mean of the filled cells above it, summary rows included: shares 70 / 6 =
  // 11.67 and price 39.5 / 7 = 5.64.
  const std::vector<Row> want = {
      {"10.00", "5.00", "1.00", "50.00", "0.10"},  {"10.00", "6.00", "1.00", "60.00", "0.10"},
      {"20.00", "11.00", "2.00", "110.00", ""},    {"10.00", "5.00", "1.00", "50.00", ""},
      {"10.00", "6.00", "1.00", "60.00", ""},      {"", "1.00", "", "10.00", ""},
      {"10.00", "5.50", "", "", "0.10"},           {"11.67", "5.64", "", "", "0.10"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(out[i]["shares"], want[i].shares) << i;
    EXPECT_EQ(out[i]["price"], want[i].price) << i;
    EXPECT_EQ(out[i]["commission"], want[i].commission) << i;
    EXPECT_EQ(out[i]["total"], want[i].total) << i;
    EXPECT_EQ(out[i]["c_each"], want[i].c_each) << i;
  }
  for (std::size_t i = 2; i < 8; ++i) {
    // A summary row belongs to no contract: its id is -1 and its text columns are empty.
    EXPECT_EQ(out[i]["conId"], -1);
    for (const char* col : {"clientId", "symbol", "side", "time", "date"}) EXPECT_EQ(out[i][col], "") << col;
  }
  EXPECT_EQ(out[0]["clientId"], "7");
  EXPECT_EQ(out[0]["orderId"], "1");
  EXPECT_EQ(out[0]["date"], "2026-04-10");
  EXPECT_EQ(out[0]["time"], "10:00:00");
  // Compares the keys in sequence, so a column added, dropped or moved fails here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : out[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"clientId", "secType", "conId", "symbol", "conDate", "right", "strike",
                                            "date", "exchange", "tradingClass", "localSymbol", "time", "orderId",
                                            "side", "shares", "cumQty", "price", "total", "realizedPNL", "RPNL_each",
                                            "commission", "c_each", "c_pct", "c_pct_RPNL", "dayProfit"}));
  EXPECT_EQ(out[0]["exchange"], "SMART");  // the contract's, not the execution's
}

TEST_F(ExecutionsTest, DerivedColumns) {
  // The fills are a minute apart, so rows 0 to 3 keep this order. The stock fill has no multiplier
  // and counts as 10 x 5 = 50.
  fill({.shares = 10, .price = 5});
  fill({.symbol = "SPY", .shares = 2, .price = 1.3, .commission = 1.3, .pnl = 50, .avgPrice = 1.25,
        .time = eastern(2026, 4, 10, 10, 1), .multiplier = "100", .kind = ContractKind::Option});
  fill({.shares = 1, .price = 0.125, .commission = 1, .pnl = -20, .time = eastern(2026, 4, 10, 10, 2),
        .multiplier = "100", .kind = ContractKind::Option});
  fill({.shares = 1, .price = 99, .commission = 1, .pnl = 98, .time = eastern(2026, 4, 10, 10, 3), .orderId = 0,
        .clientId = 0});
  Value out = run("executions");
  EXPECT_EQ(out[0]["total"], "50.00");
  // 2 x 1.25 x 100 = 250; the price of 1.3 would give 260.
  EXPECT_EQ(out[1]["total"], "250.00");  // the average price, not the price
  // 1 x 0.125 x 100 = 12.50; rounding the price to cents first would give 12 or 13.
  EXPECT_EQ(out[2]["total"], "12.50");   // rounded after the multiplier
  EXPECT_EQ(out[3]["c_pct"], "0.01");    // 1 / (99 + 1)
  // Here the commission of 1 counts twice, against the realized profit instead of the total.
  EXPECT_EQ(out[3]["c_pct_RPNL"], "0.02");  // 2 / (98 + 2)
  std::vector<std::string> dayProfit;
  for (std::size_t i = 0; i < 4; ++i) dayProfit.push_back(out[i]["dayProfit"]);
  // A running sum of realized profit over the day, across symbols: 0, then + 50, - 20 and + 98.
  EXPECT_EQ(dayProfit, (std::vector<std::string>{"0.00", "50.00", "30.00", "128.00"}));
  EXPECT_EQ(out[1]["RPNL_each"], "25.00");
  // An id of 0 is shown as an empty text, for the order and the client alike.
  EXPECT_EQ(out[3]["orderId"], "");
  EXPECT_EQ(out[3]["clientId"], "");
}

// A fill of no order, as a settlement is, shows its order reference where the order id would be;
// a fill of an order shows its id whatever its reference, and one of neither shows nothing.
TEST_F(ExecutionsTest, AFillOfNoOrderShowsItsReferenceInItsPlace) {
  const struct {
    long long orderId;
    std::string orderRef, shown;
  } cases[] = {{0, "settled", "settled"}, {0, "exercised", "exercised"}, {0, "assigned", "assigned"},
               {0, "expired", "expired"},  {5, "scale-in", "5"},          {0, "", ""}};
  // One minute apart in the order of the cases, so that out[i] belongs to cases[i].
  int minute = 0;
  for (const auto& c : cases)
    fill({.time = eastern(2026, 4, 10, 10, minute++), .orderId = c.orderId, .orderRef = c.orderRef});
  Value out = run("executions");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(out[i]["orderId"], cases[i].shown) << cases[i].orderRef;
    // The same 25 columns as for an ordinary fill: the reference takes the order id's place and
    // adds no column.
    EXPECT_EQ(out[i].size(), 25u) << cases[i].orderRef;
  }
}

TEST(TradingDay, EighteenHundredEasternStartsTheNextDay) {
  const auto* utc = date::locate_zone("UTC");
  const auto* ny = date::locate_zone("America/New_York");
  using namespace std::chrono;
  auto zoned = [](const date::time_zone* z, int y, unsigned m, unsigned d, int h, int mi, int s = 0) {
    return Timestamp::zoned(date::local_days{date::year(y) / date::month(m) / date::day(d)} + hours(h) +
                                minutes(mi) + seconds(s),
                            z);
  };
  struct Case {
    const char* name;
    Timestamp t;
    const char* day;
  };
  // The limit is eastern wall time, so 22:30 UTC is 17:30 in winter and stays on its day, but
  // 18:30 in summer and moves to the next. Friday evening goes to Saturday, as weekends are not
  // skipped. A time without a zone is read as eastern: taken as UTC, 19:00 would be 15:00 and keep
  // its day.
  const std::vector<Case> cases = {
      {"17:59:59", zoned(ny, 2026, 4, 9, 17, 59, 59), "2026-04-09"},
      {"18:00:00", zoned(ny, 2026, 4, 9, 18, 0), "2026-04-10"},
      {"friday evening", zoned(ny, 2026, 4, 10, 18, 30), "2026-04-11"},
      {"22:30 UTC in winter", zoned(utc, 2026, 1, 15, 22, 30), "2026-01-15"},
      {"22:30 UTC in summer", zoned(utc, 2026, 7, 15, 22, 30), "2026-07-16"},
      {"naive 19:00", Timestamp::naive(date::local_days{date::year(2026) / 4 / 9} + hours(19)), "2026-04-10"},
  };
  for (const auto& c : cases) {
    Timestamp day = portfolio::assign_trading_day(c.t);
    // The day comes back as a midnight without a zone, whatever zone the input had.
    EXPECT_FALSE(day.hasZone()) << c.name;
    EXPECT_EQ(day.format("%Y-%m-%d %H:%M:%S"), std::string(c.day) + " 00:00:00") << c.name;
  }
}

TEST_F(ExecutionsTest, HalfHourBucketsAndDaySummaries) {
  // Day one: 09:31 and 10:45 (sums 50 and -20); day two starts at 18:00 the same evening.
  fill({.pnl = 50, .time = eastern(2026, 4, 9, 9, 31), .orderId = 7});
  fill({.pnl = -20, .time = eastern(2026, 4, 9, 10, 45), .orderId = 8});
  fill({.pnl = 0, .time = eastern(2026, 4, 9, 18, 0), .orderId = 9});
  run("executions");
  EXPECT_EQ(titles(), (std::vector<std::string>{
                          "Execution Summary",
                          "Profit by Half Hour for Trading Day 2026-04-09",
                          "Profit by Half Hour for Trading Day 2026-04-10",
                          "Profit by Trading Day",
                          "Execution Summary by Complete Order",
                      }));
  const Table& day = printed("Profit by Half Hour for Trading Day 2026-04-09");
  // The rows are 09:30, 10:00, 10:30 and the sum row. The empty 10:00 bucket between the fills is
  // kept with 0, and dayProfit carries 50 through it before falling to 30.
  EXPECT_EQ(column(day, "realizedPNL/sum"), (std::vector<std::string>{"50.00", "0.00", "-20.00", ""}));
  EXPECT_EQ(column(day, "dayProfit"), (std::vector<std::string>{"50.00", "50.00", "30.00", ""}));
  EXPECT_EQ(column(day, "orderId/executions"), (std::vector<std::string>{"1", "0", "1", "2"}));
  // A bucket is labelled with its start in USE_TZ, so the 09:31 fill stands under 09:30.
  EXPECT_EQ(day.label(0), Cell(Timestamp::zoned(date::local_days{date::year(2026) / 4 / 9} + std::chrono::hours(9) +
                                                    std::chrono::minutes(30),
                                                date::locate_zone(USE_TZ))));
  EXPECT_EQ(velkit::cellText(day.label(3)), "sum");

  const Table& days = printed("Profit by Trading Day");
  EXPECT_EQ(column(days, "realizedPNL/sum"), (std::vector<std::string>{"30.00", "0.00"}));
  // Each day shows its own sum, 30 and 0; a total running over the days would end in 30.
  EXPECT_EQ(column(days, "totalProfit"), column(days, "realizedPNL/sum"));
}

TEST_F(ExecutionsTest, AnOrderInTwoBucketsCountsInEach) {
  // 10:00 and 10:40 fall into the 10:00 and 10:30 buckets. The order counts once in each, and the
  // sum row adds the buckets up to 2.
  fill({.time = eastern(2026, 4, 10, 10, 0), .orderId = 7});
  fill({.time = eastern(2026, 4, 10, 10, 40), .orderId = 7});
  run("executions");
  EXPECT_EQ(column(printed("Profit by Half Hour for Trading Day 2026-04-10"), "orderId/orders"),
            (std::vector<std::string>{"1", "1", "2"}));
  // The day table counts distinct orders over the whole day, so the same order is 1 here.
  EXPECT_EQ(printed("Profit by Trading Day").at(0, "orderId/orders"), Cell(std::int64_t{1}));
}

TEST_F(ExecutionsTest, ProfitCountsOfOneDay) {
  // Order 7 realizes nothing and counts as opening. Order 8 has a gain and a loss: one profit and
  // one loss, but a single closing order, since nunique counts distinct ids.
  fill({.pnl = 0, .time = eastern(2026, 4, 10, 10, 0), .orderId = 7});
  fill({.pnl = 12.5, .time = eastern(2026, 4, 10, 10, 1), .orderId = 8});
  fill({.pnl = -3, .time = eastern(2026, 4, 10, 10, 2), .orderId = 8});
  run("executions");
  const Table& days = printed("Profit by Trading Day");
  ASSERT_EQ(days.rowCount(), 1u);
  const std::vector<std::pair<std::string, std::int64_t>> want = {
      {"orderId/orders", 2}, {"orderId/executions", 3}, {"profit/count", 1},
      {"loss/count", 1},     {"opening/nunique", 1},    {"closing/nunique", 1}};
  for (const auto& [col, n] : want) EXPECT_EQ(days.at(0, col), Cell(n)) << col;
}

TEST_F(ExecutionsTest, PerOrderSummary) {
  fill({.side = "BOT", .shares = 2, .price = 49, .commission = 1, .time = eastern(2026, 4, 10, 10, 0), .orderId = 5});
  fill({.side = "BOT", .shares = 2, .price = 50, .commission = 1, .time = eastern(2026, 4, 10, 10, 2, 30),
        .orderId = 5});
  fill({.side = "SLD", .shares = 1, .price = 60, .time = eastern(2026, 4, 10, 11, 0), .orderId = 5});
  run("executions");
  const Table& t = printed("Execution Summary by Complete Order");
  ASSERT_EQ(t.rowCount(), 2u);  // one order id on both sides: two rows
  EXPECT_EQ(column(t, "side"), (std::vector<std::string>{"BOT", "SLD"}));
  // Seconds from the first fill to the last: 10:00:00 to 10:02:30 is 150. A group of one fill has
  // 0.
  EXPECT_EQ(t.at(0, "duration"), Cell(std::int64_t{150}));
  EXPECT_EQ(t.at(1, "duration"), Cell(std::int64_t{0}));
  EXPECT_EQ(t.at(0, "c_pct"), Cell(0.01));  // 2 / (198 + 2)
  // 2 x 49 + 2 x 50 = 198 for the buys; the sale stays apart at 60.
  EXPECT_EQ(column(t, "total/sum"), (std::vector<std::string>{"198.00", "60.00"}));
  EXPECT_EQ(column(t, "time/start"), (std::vector<std::string>{"10:00:00", "11:00:00"}));
  EXPECT_EQ(column(t, "time/finish"), (std::vector<std::string>{"10:02:30", "11:00:00"}));
}

}  // namespace qtest
