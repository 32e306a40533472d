// financial: company reports read from the local Yahoo stand-in, and the table conversions
// behind them.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "quorvane/clients/yahoo_session.hpp"
#include "quorvane/cmds/quotes/yahoo/tickerwell_data.hpp"
#include "research_fixture.hpp"

namespace qtest::financial_test {

namespace {

using quorvane::TickerwellData;
using velkit::Cell;
using velkit::Table;
using velkit::Timestamp;

// The refusal answers this array as valid_types, and arrays compare element by element, so the
// order matters as well as the words.
const Value kReportTypes =
    Value::array({"info", "statements", "actions", "estimates", "recommendations", "ownership", "news"});
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class FinancialTest : public ResearchTest {
 protected:
  // The data of a successful run, after checking the wrapping.
  Value dataOf(const std::string& line, const std::string& symbol, const std::string& type, int count = 1) {
    // Failed reports come back in the same wrapping, so callers pass a count of 0 for them and
    // then look for "error" in the data. The size check of 4 rules out any key besides symbol,
    // report_type, count and data.
    Value got = run(line);
    EXPECT_EQ(got["symbol"], symbol) << line;
    EXPECT_EQ(got["report_type"], type) << line;
    EXPECT_EQ(got["count"], count) << line << ": " << got.dump();
    EXPECT_EQ(got.size(), 4u) << got.dump();
    return got["data"];
  }
};

// The hour is New York wall-clock time, not UTC: hour 23 on 12 August is 03:00 UTC on the 13th,
// which lets a test tell the label's own date from the UTC date.
Timestamp eastern(int y, int m, int d, int hour) {
  return Timestamp::zoned(date::local_days(date::year(y) / m / d) + std::chrono::hours(hour),
                          date::locate_zone("America/New_York"));
}

}  // namespace

// ---------------------------------------------------------------- the command on the stand-in

// The three words are one command; the profile is the default report, passed through whole.
TEST_F(FinancialTest, InfoIsTheDefaultUnderEveryWord) {
  for (std::string word : {"financial", "fin", "yf"}) {
    Value data = dataOf(word + " AAPL", "AAPL", "info");
    EXPECT_EQ(data["sector"], "Technology") << word;
    EXPECT_DOUBLE_EQ(data["targetMeanPrice"].get<double>(), 252.22575);
  }
  // Naming the default report explicitly must give the same profile as leaving it out.
  EXPECT_EQ(dataOf("financial AAPL info", "AAPL", "info")["sector"], "Technology");
  EXPECT_TRUE(sink->lines.empty());
}

// Statements come in one request: the periods the service has, dates as keys, a missing item null.
TEST_F(FinancialTest, StatementsArePeriodMapsOfLineItems) {
  Value data = dataOf("fin AAPL statements", "AAPL", "statements");
  // Each income period carries the same three items, with null where that period has no figure:
  // grossProfit in 2024 and netIncome in 2023. The whole value is compared, so an extra statement
  // or period would fail the test.
  Value want = Value::object();
  want["income"] = Value::object();
  want["income"]["2024-09-30"] = {{"totalRevenue", 391035000000.0}, {"netIncome", 93736000000.0}, {"grossProfit", nullptr}};
  want["income"]["2023-09-30"] = {{"totalRevenue", 383285000000.0}, {"netIncome", nullptr}, {"grossProfit", 169148000000.0}};
  want["balance"] = {{"2024-09-30", {{"cash", 29943000000.0}}}};
  EXPECT_EQ(data, want);
  // Income and balance must both come from a single summary call; a request per statement would
  // raise this count.
  EXPECT_EQ(yahoo.summaryCalls.load(), 1);
}

// A split ratio is answered as text ("4.0") while a dividend stays a number, so the two lists
// cannot be checked alike. The size of 2 means that dividends and splits are the only keys.
TEST_F(FinancialTest, ActionsListPositiveDividendsAndSplits) {
  Value data = dataOf("financial AAPL actions", "AAPL", "actions");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data["splits"], (Value::array({{{"date", "2020-08-31"}, {"stockSplit", "4.0"}}})));
  ASSERT_EQ(data["dividends"].size(), 1u);
  EXPECT_DOUBLE_EQ(data["dividends"][0]["dividend"].get<double>(), 0.205);
}

TEST_F(FinancialTest, EstimatesAreColumnMapsOfPeriods) {
  Value data = dataOf("financial AAPL estimates", "AAPL", "estimates");
  // The keys are collected by walking the object, so this checks the order of the sections as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"earnings", "revenue", "eps_trend", "growth"}));
  // The path goes section, column, then period: "avg" is a column of the earnings table and "0q"
  // one of its rows.
  EXPECT_DOUBLE_EQ(data["earnings"]["avg"]["0q"].get<double>(), 1.60796);
  EXPECT_DOUBLE_EQ(data["eps_trend"]["90daysAgo"]["0q"].get<double>(), 1.68215);
  EXPECT_TRUE(data["growth"]["stockTrend"]["LTG"].is_null()) << "a missing figure is null, never NaN";
  EXPECT_EQ(data.dump().find("NaN"), std::string::npos);
}

TEST_F(FinancialTest, RecommendationsTargetsAndValuation) {
  Value data = dataOf("financial AAPL recommendations", "AAPL", "recommendations");
  // This must stop the test on a mismatch, since the next check reads row 0.
  ASSERT_EQ(data["recommendations"].size(), 4u);
  EXPECT_EQ(data["recommendations"][0],
            (Value{{"period", "0m"}, {"strongBuy", 7}, {"buy", 21}, {"hold", 14}, {"sell", 2}, {"strongSell", 2}}));
  EXPECT_EQ(data["price_targets"],
            (Value{{"current", 245.55}, {"high", 325.0}, {"low", 197.0}, {"mean", 252.22575}, {"median", 257.5}}));
  // The valuation is nested by column first, so "Current" is the outer key and "Market Cap" the
  // row inside it.
  EXPECT_TRUE(data["valuation"]["Current"]["Market Cap"].is_number());
}

// A count the service left null fails the whole report: the targets and valuation read after it
// are not kept.
TEST_F(FinancialTest, AMissingCountDropsTheWholeRecommendationsReport) {
  // Only strongBuy is null here; the other counts are good numbers, so the failure comes from that
  // one cell.
  yahoo.extra["recommendationTrend"] = {
      {"trend", Value::array({{{"period", "0m"}, {"strongBuy", nullptr}, {"buy", 1}, {"hold", 2}, {"sell", 0}, {"strongSell", 0}}})}};
  Value data = dataOf("financial AAPL recommendations", "AAPL", "recommendations", 0);
  // A single key means the error stands alone, with no partly built recommendations, price_targets
  // or valuation beside it.
  ASSERT_EQ(data.size(), 1u) << data.dump();
  std::string message = data["error"];
  EXPECT_NE(message.find("integer"), std::string::npos) << message;
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"error|Error getting recommendations for AAPL: " + message}));
}

// Holders keep their row numbers and date cells; a "Count" category is a whole number.
TEST_F(FinancialTest, OwnershipFromTheHolderModules) {
  // Only the category with "Count" in its name becomes an integer, 6853; the held share stays the
  // fraction 0.0208.
  Value data = dataOf("financial AAPL ownership", "AAPL", "ownership");
  EXPECT_EQ(data["major_holders"], (Value::array({{{"category", "insidersPercentHeld"}, {"value", 0.0208}},
                                                  {{"category", "institutionsCount"}, {"value", 6853}}})));
  // Holder tables are maps of columns whose inner keys are row numbers written as text, so the
  // first holder is found under "0".
  const Value& inst = data["institutional_holders"];
  EXPECT_EQ(inst["Holder"], (Value{{"0", "Vanguard Group Inc"}}));
  EXPECT_EQ(inst["Date Reported"], (Value{{"0", "2024-12-31"}}));
  EXPECT_TRUE(inst["pctChange"]["0"].is_null());
  EXPECT_FALSE(data.contains("insider_transactions")) << "the service has none";
}

// The second item shows that a missing publication time is kept as a null field and neither
// dropped nor turned into empty text.
TEST_F(FinancialTest, NewsIsFlattened) {
  Value data = dataOf("yf AAPL news", "AAPL", "news");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]["id"], "n1");
  EXPECT_EQ(data[0]["title"], "Apple rises");
  EXPECT_EQ(data[0]["provider"], "Wire");
  EXPECT_EQ(data[0]["published"], "2025-02-19T21:00:01Z");
  EXPECT_EQ(data[0]["link"], "https://example.test/1");
  EXPECT_TRUE(data[1]["published"].is_null());
}

// The checks refuse before anything is read; the symbol is tested first.
TEST_F(FinancialTest, RefusesAMissingSymbolAndAnUnknownReport) {
  // Report words are matched with their case, so INFO is refused although info is valid.
  EXPECT_EQ(run("financial AAPL INFO"),
            (Value{{"error", "Unknown report type: INFO"}, {"valid_types", kReportTypes}, {"count", 0}}));
  EXPECT_EQ(sink->lines, (std::vector<std::string>{
                             "error|Unknown report type: INFO. Valid types: [\"info\", \"statements\", \"actions\", "
                             "\"estimates\", \"recommendations\", \"ownership\", \"news\"]"}));
  sink->lines.clear();
  // Both arguments are bad here, but only the symbol is reported, and without the valid_types
  // list.
  EXPECT_EQ(run("financial \"\" bogus"), (Value{{"error", "No symbol provided"}, {"count", 0}}));
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"error|No symbol provided"}));
  // Neither refusal may reach the service, so the count is read after both runs.
  EXPECT_EQ(yahoo.summaryCalls.load(), 0);
}

// Service faults, an unusable symbol and a dead service: each report answers its error map in
// the success shape, counted 0, with one log line; the symbol is passed as typed.
TEST_F(FinancialTest, FailuresBecomeTheReportsErrorMap) {
  struct Case {
    int status;
    std::string body, line, kind, symbol, message;
  } cases[] = {
      {500, "Internal error", "financial AAPL statements", "statements", "AAPL", "HTTP 500"},
      {200, "{\"quoteSummary\":", "financial aapl estimates", "estimates", "aapl", "not JSON"},
      {429, "Too Many Requests", "financial AAPL ownership", "ownership", "AAPL", "HTTP 429"},
      {404, "{}", "financial AAPL recommendations", "recommendations", "AAPL", "HTTP 404"},
      {500, "down", "financial AAPL actions", "actions", "AAPL", "HTTP 500"},
      {500, "down", "financial AAPL news", "news", "AAPL", "HTTP 500"},
      {0, "", "financial \"A B!\" info", "info", "A B!", ""},
  };
  for (const auto& c : cases) {
    sink->lines.clear();
    // The answer is set before each run, so one case's fault does not carry over into the next.
    yahoo.answerWith(c.status, c.body);
    Value data = dataOf(c.line, c.symbol, c.kind, 0);
    ASSERT_TRUE(data.is_object() && data.size() == 1 && data.contains("error")) << c.line << ": " << data.dump();
    std::string message = data["error"];
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // The log line must repeat the very message in the error map, and the symbol keeps its typed
    // case, as with aapl.
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"error|Error getting " + c.kind + " for " + c.symbol + ": " + message}));
  }

  // A dead service fails at once: a failure to connect, not a time-out.
  killService();
  // The two searches work together: " failed: " must be in the message and "timed out" must not,
  // so a run that only gave up waiting would not pass.
  Value data = dataOf("financial AAPL info", "AAPL", "info", 0);
  ASSERT_TRUE(data.contains("error")) << data.dump();
  std::string message = data["error"];
  EXPECT_NE(message.find(" failed: "), std::string::npos) << message;
  EXPECT_EQ(message.find("timed out"), std::string::npos) << message;
}

TEST_F(FinancialTest, RegistersLateUnderThreeWords) {
  // The lookup goes through the loaded production table, and each of the three words must lead to
  // a class that lists all three names in this order.
  const auto& table = cmds::loadCommandPackage();
  for (std::string word : {"financial", "fin", "yf"}) {
    auto* cls = cmds::findCommand(table, word);
    ASSERT_NE(cls, nullptr) << word;
    EXPECT_EQ(cls->className, "IOpFinancial");
    EXPECT_EQ(cls->names, (std::vector<std::string>{"financial", "fin", "yf"}));
  }
  // Asking for help by an alias must still find the command's own description.
  EXPECT_NE(run("help yf").get<std::string>().find("Get financial data using tickerwell."), std::string::npos);
  // The argument descriptions are fixed word for word, so a new report type needs its name added
  // to the last text as well as to kReportTypes.
  auto args = cmds::findCommand(table, "fin")->create()->argmap();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].name, "symbol");
  EXPECT_EQ(args[0].desc, "Stock symbol");
  EXPECT_EQ(args[1].name, "reportType");
  EXPECT_EQ(args[1].defaultShown, "info");
  EXPECT_EQ(args[1].desc, "Report type (info/statements/actions/estimates/recommendations/ownership/news)");
}

// ---------------------------------------------------------------- table conversions

TEST(FinancialTables, DataframeToDictKeepsOrderAndNullsMissingCells) {
  // The label Revenue appears twice and the later row wins: 10.0 is replaced by 12.0, and the 2023
  // cell stays null because the last row's cell is empty. The key keeps its first position, before
  // "7". The integer label 7 becomes the text key "7". Comparing the dumped text checks the order
  // too.
  Table t;
  t.addRow(Cell("Revenue"), {{"2024-09-30", 10.0}, {"2023-09-30", kNaN}});
  t.addRow(Cell(std::int64_t{7}), {{"2024-09-30", 0.0}, {"2023-09-30", Cell("x")}});
  t.addRow(Cell("Revenue"), {{"2024-09-30", 12.0}, {"2023-09-30", Cell()}});
  Value got = TickerwellData::_dataframe_to_dict(t);
  EXPECT_EQ(got.dump(), R"({"2024-09-30":{"Revenue":12.0,"7":0.0},"2023-09-30":{"Revenue":null,"7":"x"}})");

  EXPECT_EQ(TickerwellData::_dataframe_to_dict(Table()), Value::object());
  // Columns without rows still appear, each as an empty map, whereas a table without columns gives
  // an empty object.
  EXPECT_EQ(TickerwellData::_dataframe_to_dict(Table({"a", "b"})).dump(), R"({"a":{},"b":{}})");
}

// Counts are cut to whole numbers: 3.0 gives 3, 2.9 gives 2 and the text "4" gives 4. There is no
// hold column, and it reads as 0.
TEST(FinancialTables, RecommendationRows) {
  Table t = Table::fromRecords(std::vector<velkit::Record>{
      {{"period", "0m"}, {"strongBuy", 3.0}, {"buy", 2.9}, {"sell", Cell("4")}, {"strongSell", std::int64_t{1}}},
  });
  EXPECT_EQ(TickerwellData::_format_recommendations(t),
            (Value::array({{{"period", "0m"}, {"strongBuy", 3}, {"buy", 2}, {"hold", 0}, {"sell", 4}, {"strongSell", 1}}})));
  // A missing period column gives null instead of failing, unlike a count that is present but
  // unusable.
  t.drop({"period"});
  EXPECT_TRUE(TickerwellData::_format_recommendations(t)[0]["period"].is_null());
  // An absent column counts as 0, but a present cell that is empty, NaN, infinite or fractional
  // text throws. This is what makes a null count fail the whole report.
  for (Cell bad : {Cell(kNaN), Cell(), Cell("2.5"), Cell(std::numeric_limits<double>::infinity())}) {
    Table b = Table::fromRecords(std::vector<velkit::Record>{{{"period", "0m"}, {"buy", bad}}});
    EXPECT_THROW(TickerwellData::_format_recommendations(b), velkit::ValueError) << velkit::cellText(bad);
  }
}

// The match on "Count" heeds case, so institutionscount keeps its 12.5. An empty cell stays null
// even in a Count category. The dumped text tells 1234 from 1234.0, which shows the conversion to
// an integer.
TEST(FinancialTables, HolderRowsConvertCountsOnly) {
  Table t;
  t.addRow(Cell("institutionsCount"), {{"Value", 1234.0}});
  t.addRow(Cell("institutionscount"), {{"Value", 12.5}});
  t.addRow(Cell("insidersPercentHeld"), {{"Value", 0.02}});
  t.addRow(Cell("holderCount"), {{"Value", Cell()}});
  EXPECT_EQ(TickerwellData::_format_holders(t).dump(),
            R"([{"category":"institutionsCount","value":1234},{"category":"institutionscount","value":12.5},)"
            R"({"category":"insidersPercentHeld","value":0.02},{"category":"holderCount","value":null}])");
  // A row with a label but no cells still yields an entry, with a null value.
  Table noCells;
  noCells.addRow(Cell("institutionsCount"), {});
  EXPECT_EQ(TickerwellData::_format_holders(noCells), (Value::array({{{"category", "institutionsCount"}, {"value", nullptr}}})));
  // NaN is not treated like an empty cell here: a Count category holding it throws, while an empty
  // one gives null.
  Table nan;
  nan.addRow(Cell("institutionsCount"), {{"Value", kNaN}});
  EXPECT_THROW(TickerwellData::_format_holders(nan), velkit::ValueError);
}

// Each column is filtered by itself, so a row can appear in one list and not the other. The second
// row's dividend of 0.0 is dropped while its split of 0.1 stays, because the test is for more than
// zero and not more than one. NaN, -1.0, an empty cell and the text "0.5" are all left out.
TEST(FinancialTables, ActionsKeepPositiveNumbersByTheLabelsOwnDate) {
  Table t;
  t.addRow(eastern(2024, 8, 12, 23), {{"Dividends", 0.24}, {"Stock Splits", 2.0}});  // 03:00 UTC next day
  t.addRow(eastern(2024, 9, 1, 9), {{"Dividends", 0.0}, {"Stock Splits", 0.1}});
  t.addRow(eastern(2024, 10, 1, 9), {{"Dividends", kNaN}, {"Stock Splits", -1.0}});
  t.addRow(eastern(2024, 11, 1, 9), {{"Dividends", Cell("0.5")}, {"Stock Splits", Cell()}});
  EXPECT_EQ(TickerwellData::_filter_zero_actions(t).dump(),
            R"({"dividends":[{"date":"2024-08-12","dividend":0.24}],)"
            R"("splits":[{"date":"2024-08-12","stockSplit":"2.0"},{"date":"2024-09-01","stockSplit":"0.1"}]})");

  // Both keys are present even when nothing passes the filter, so a reader can index them without
  // checking first.
  Table zeros;
  zeros.addRow(eastern(2024, 8, 12, 9), {{"Dividends", 0.0}, {"Stock Splits", 0.0}});
  EXPECT_EQ(TickerwellData::_filter_zero_actions(zeros).dump(), R"({"dividends":[],"splits":[]})");

  // Both columns are required: a table without Stock Splits throws even though its dividend is
  // good.
  Table noSplits;
  noSplits.addRow(eastern(2024, 8, 12, 9), {{"Dividends", 0.24}});
  EXPECT_THROW(TickerwellData::_filter_zero_actions(noSplits), std::out_of_range);
  // The positive dividend means this row has to be listed, but a text label has no date to give,
  // so the conversion throws.
  Table textLabel;
  textLabel.addRow(Cell("soon"), {{"Dividends", 0.24}, {"Stock Splits", 0.0}});
  EXPECT_THROW(TickerwellData::_filter_zero_actions(textLabel), velkit::ValueError);
}

// The description prefers a non-empty summary, so "S" wins over "D" while an empty summary falls
// back to "D". With no content at all it is empty text, but with both fields null it is null. A
// provider given as plain text is kept, while an empty one or the map without a usable name gives
// null. The link needs a url inside clickThroughUrl, so {"other": 1} and 0 both give null.
TEST(FinancialTables, NewsItemsFlatten) {
  struct Case {
    Value item, want;
  } cases[] = {
      {Value{{"id", "a"}},
       Value{{"id", "a"}, {"title", nullptr}, {"description", ""}, {"provider", nullptr}, {"published", nullptr}, {"link", nullptr}}},
      {Value{{"id", "b"},
             {"content",
              {{"title", "T"}, {"summary", ""}, {"description", "D"}, {"provider", "Wire"}, {"pubDate", "2025-01-01T00:00:00Z"},
               {"clickThroughUrl", {{"other", 1}}}}}},
       Value{{"id", "b"}, {"title", "T"}, {"description", "D"}, {"provider", "Wire"}, {"published", "2025-01-01T00:00:00Z"},
             {"link", nullptr}}},
      {Value{{"content", {{"summary", "S"}, {"description", "D"}, {"provider", {{"x", 1}}}, {"clickThroughUrl", {{"url", "u"}}}}}},
       Value{{"id", nullptr}, {"title", nullptr}, {"description", "S"}, {"provider", nullptr}, {"published", nullptr}, {"link", "u"}}},
      {Value{{"content", {{"summary", nullptr}, {"description", nullptr}, {"provider", ""}, {"clickThroughUrl", 0}}}},
       Value{{"id", nullptr}, {"title", nullptr}, {"description", nullptr}, {"provider", nullptr}, {"published", nullptr}, {"link", nullptr}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TickerwellData::_flatten_news(Value::array({c.item})), Value::array({c.want})) << c.item.dump();
  // The three bad inputs are an item whose content is present but null, an item that is not an
  // object, and an object where the list should be. Content that is absent altogether is accepted,
  // as in the first case above.
  for (Value bad : {Value::array({Value{{"content", nullptr}}}), Value::array({Value("item")}), Value{{"id", "x"}}})
    EXPECT_THROW(TickerwellData::_flatten_news(bad), velkit::ValueError) << bad.dump();
}

}  // namespace qtest::financial_test
