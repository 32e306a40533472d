/*
 * Checks how a company facts document becomes income statement and balance sheet tables, with one
 * row per concept and the periods as columns, newest first, after a block of metadata columns.
 * Exact figures come from recorded NVIDIA facts, while a small document built in the test isolates
 * the rules for choosing and deriving periods. The last tests fetch the facts through the service
 * and follow which answers are cached. The two table helpers separate a row that is absent, which
 * is an error, from a cell without a figure, which is an expected result.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "clients/sec_fixture.hpp"

namespace sec_facts_test {

using namespace quorvane::clients::sec;
using quorvane::clients::ServiceFailure;
using sectest::SecTest;
using velkit::Cell;

// Parses the recorded document on first use and shares the result between tests, which can read it
// but not change it. If parsing throws, the static stays uninitialised and the next caller tries
// again.
const CompanyFacts& nvidiaFacts() {
  static const CompanyFacts facts = CompanyFacts::parse(testsupport::secFixture("companyfacts/CIK0001045810.json"));
  return facts;
}

// An absent row throws, so a misspelt concept cannot pass for a missing figure; an empty result
// means that the row exists but has nothing for that period. A cell that holds something other
// than a double makes std::get throw.
std::optional<double> cellOf(const velkit::Table& t, const std::string& line, const std::string& column) {
  auto row = t.findRow(Cell(line));
  if (!row) throw std::out_of_range("no row " + line);
  const auto& c = t.at(*row, column);
  if (velkit::isMissing(c)) return std::nullopt;
  return std::get<double>(c);
}

std::vector<std::string> periodColumns(const velkit::Table& t) {
  const auto& meta = factsMetadataColumns();
  // Skips as many columns as there are metadata names, so the table must begin with that block.
  return {t.columns().begin() + static_cast<std::ptrdiff_t>(meta.size()), t.columns().end()};
}

// NVIDIA's quarters as the recorded facts give them (the latest filing of each period; the
// fourth quarters, which no filing reports on their own, the fiscal year less its quarters).
TEST(SecFacts, NvidiaQuarterlyFiguresToTheDollar) {
  auto t = nvidiaFacts().incomeStatement(16, false);
  ASSERT_TRUE(t);
  // The fourth quarter of 2026 shows the derivation: the fiscal year's 215938 million in revenue
  // less 44062, 46743 and 57006 million leaves 68127 million. Diluted earnings per share have no
  // such figure, because per-share values do not add up over quarters.
  struct Case {
    std::string period;
    double revenue, operatingIncome, netIncome;
    std::optional<double> dilutedEps;
  } cases[] = {
      {"Q1 2027", 81615000000, 53536000000, 58321000000, 2.39},
      {"Q4 2026", 68127000000, 44299000000, 42960000000, std::nullopt},
      {"Q3 2026", 57006000000, 36010000000, 31910000000, 1.3},
      {"Q2 2026", 46743000000, 28440000000, 26422000000, 1.08},
      {"Q1 2026", 44062000000, 21638000000, 18775000000, 0.76},
      {"Q4 2025", 39331000000, 24033000000, 22091000000, std::nullopt},
      {"Q3 2025", 35082000000, 21869000000, 19309000000, 0.78},
      {"Q2 2025", 30040000000, 18642000000, 16599000000, 0.67},
      {"Q1 2025", 26044000000, 16909000000, 14881000000, 0.6},
      {"Q4 2024", 22103000000, 13615000000, 12286000000, std::nullopt},
      {"Q3 2024", 18120000000, 10417000000, 9243000000, 0.37},
      {"Q1 2024", 7192000000, 2140000000, 2043000000, 0.82},  // last reported before the 2024 split
      {"Q3 2023", 5931000000, 601000000, 680000000, 0.27},
  };
  // Exact comparison works here because whole dollar amounts of this size fit a double without
  // rounding, and so do their differences. An expected nullopt matches just an empty cell, not a
  // zero.
  for (const auto& c : cases) {
    EXPECT_EQ(cellOf(*t, "Revenues", c.period), c.revenue) << c.period;
    EXPECT_EQ(cellOf(*t, "OperatingIncomeLoss", c.period), c.operatingIncome) << c.period;
    EXPECT_EQ(cellOf(*t, "NetIncomeLoss", c.period), c.netIncome) << c.period;
    EXPECT_EQ(cellOf(*t, "EarningsPerShareDiluted", c.period), c.dilutedEps) << c.period;
  }
}

TEST(SecFacts, IncomeStatementShape) {
  auto t = nvidiaFacts().incomeStatement(16, false);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::vector<std::string>(t->columns().begin(), t->columns().begin() + 6), factsMetadataColumns());
  auto periods = periodColumns(*t);
  // Stops the test on a wrong count, since the lines below read the first, second and last period.
  ASSERT_EQ(periods.size(), 16u);
  EXPECT_EQ(periods.front(), "Q1 2027");
  EXPECT_EQ(periods[1], "Q4 2026");
  EXPECT_EQ(periods.back(), "Q2 2023");

  std::vector<std::string> concepts;
  for (const auto& l : t->labels()) concepts.push_back(std::get<std::string>(l));
  // Comparing whole vectors fixes the order of the rows as well as their names, so a new or moved
  // concept must be entered here too.
  EXPECT_EQ(concepts, (std::vector<std::string>{
                          "Revenues", "CostOfRevenue", "GrossProfit", "ResearchAndDevelopmentExpense",
                          "SellingGeneralAndAdministrativeExpense", "OperatingExpenses", "OperatingIncomeLoss",
                          "InvestmentIncomeInterest", "InterestExpense", "OtherNonoperatingIncomeExpense",
                          "NonoperatingIncomeExpense",
                          "IncomeLossFromContinuingOperationsBeforeIncomeTaxesExtraordinaryItemsNoncontrollingInterest",
                          "IncomeTaxExpenseBenefit", "NetIncomeLoss", "EarningsPerShareBasic", "EarningsPerShareDiluted",
                          "WeightedAverageNumberOfSharesOutstandingBasic",
                          "WeightedAverageNumberOfDilutedSharesOutstanding"}));
  auto row = *t->findRow(Cell(std::string("Revenues")));
  EXPECT_EQ(t->at(row, "label"), Cell(std::string("Revenue")));
  EXPECT_EQ(t->at(row, "depth"), Cell(std::int64_t{0}));
  EXPECT_EQ(t->at(row, "is_abstract"), Cell(false));
  EXPECT_EQ(t->at(row, "is_total"), Cell(true));
  EXPECT_EQ(t->at(row, "section"), Cell(std::string("Revenue")));
  // The 16 columns run from Q2 2023 to Q1 2027 and so include four fourth quarters, those of 2023
  // to 2026. Without them diluted earnings have 12 / 16 = 0.75, while revenue reaches the full
  // 1.0.
  EXPECT_EQ(t->at(row, "confidence"), Cell(1.0));
  // Per-share figures are not derived for a fourth quarter: 12 of 16 periods.
  EXPECT_EQ(t->at(*t->findRow(Cell(std::string("EarningsPerShareDiluted"))), "confidence"), Cell(0.75));

  // The limit counts derived quarters as well: Q4 2026 takes one of the four places.
  auto few = nvidiaFacts().incomeStatement(4, false);
  EXPECT_EQ(periodColumns(*few), (std::vector<std::string>{"Q1 2027", "Q4 2026", "Q3 2026", "Q2 2026"}));
}

TEST(SecFacts, AnnualAndBalanceSheet) {
  auto years = nvidiaFacts().incomeStatement(3, true);
  ASSERT_TRUE(years);
  EXPECT_EQ(periodColumns(*years), (std::vector<std::string>{"FY 2026", "FY 2025", "FY 2024"}));
  EXPECT_EQ(cellOf(*years, "Revenues", "FY 2026"), 215938000000.0);
  EXPECT_EQ(cellOf(*years, "EarningsPerShareDiluted", "FY 2025"), 2.94);

  auto balance = nvidiaFacts().balanceSheet(5, false);
  ASSERT_TRUE(balance);
  EXPECT_EQ(periodColumns(*balance), (std::vector<std::string>{"Q1 2027", "Q4 2026", "Q3 2026", "Q2 2026", "Q1 2026"}));
  EXPECT_EQ(cellOf(*balance, "Assets", "Q1 2027"), 259474000000.0);
  // A balance is a state on one day, so the fourth quarter needs no subtraction: it shows the same
  // 206803 million as fiscal year 2026 below.
  EXPECT_EQ(cellOf(*balance, "Assets", "Q4 2026"), 206803000000.0);
  EXPECT_EQ(cellOf(*balance, "StockholdersEquity", "Q3 2026"), 118897000000.0);
  EXPECT_EQ(cellOf(*balance, "CashAndCashEquivalentsAtCarryingValue", "Q1 2026"), 15234000000.0);
  auto balanceYears = nvidiaFacts().balanceSheet(2, true);
  EXPECT_EQ(periodColumns(*balanceYears), (std::vector<std::string>{"FY 2026", "FY 2025"}));
  EXPECT_EQ(cellOf(*balanceYears, "Assets", "FY 2026"), 206803000000.0);
}

// Small documents showing the period rules: the latest filing wins, the fiscal quarter comes
// from the end date (not fy/fp), a fourth quarter is derived only from three quarters.
TEST(SecFacts, PeriodRulesOnASmallDocument) {
  // Builds one fact with the same wrong fy and fp on purpose; code that relied on them would put
  // these periods into the wrong columns. std::to_string writes the value with six decimals, which
  // is still a valid JSON number.
  auto fact = [](const char* start, const char* end, double val, const char* filed) {
    return std::string("{\"start\":\"") + start + "\",\"end\":\"" + end + "\",\"val\":" + std::to_string(val) +
           ",\"fy\":1999,\"fp\":\"Q1\",\"filed\":\"" + filed + "\"}";
  };
  // A fiscal year ending late September.
  std::string revenues = "[" + fact("2023-10-01", "2024-09-28", 1000, "2024-11-01") + "," +
                         fact("2023-10-01", "2023-12-30", 100, "2024-02-01") + "," +
                         fact("2023-10-01", "2023-12-30", 110, "2025-02-01") + "," +  // restated later
                         fact("2023-12-31", "2024-03-30", 200, "2024-05-01") + "," +
                         fact("2024-03-31", "2024-06-29", 300, "2024-08-01") + "," +
                         fact("2024-09-29", "2024-12-28", 400, "2025-02-01") + "," +
                         fact("2023-10-01", "2024-06-29", 610, "2024-08-01") + "]";  // nine months: not a column
  std::string net = "[" + fact("2023-10-01", "2024-09-28", 90, "2024-11-01") + "," +
                    fact("2023-10-01", "2023-12-30", 10, "2024-02-01") + "]";  // one quarter: no Q4
  // The malformed fact under "Unrelated" must not spoil the parse, although a malformed fact under
  // "Revenues" is an error in the next test. The empty EUR list must not disturb the USD figures.
  std::string doc = R"({"cik":1,"entityName":"X","facts":{"dei":{},"us-gaap":{
      "Revenues":{"label":"r","units":{"USD":)" + revenues + R"(,"EUR":[]}},
      "NetIncomeLoss":{"units":{"USD":)" + net + R"(}},
      "Unrelated":{"units":{"USD":[{"bad":true}]}}}}})";
  auto t = CompanyFacts::parse(doc).incomeStatement(16, false);
  ASSERT_TRUE(t);
  // The year ends on 2024-09-28, so the quarter ending in December 2023 is Q1 2024 and the one
  // ending in December 2024 is already Q1 2025.
  EXPECT_EQ(periodColumns(*t), (std::vector<std::string>{"Q1 2025", "Q4 2024", "Q3 2024", "Q2 2024", "Q1 2024"}));
  // Two filings report this quarter, and the 110 filed in 2025 replaces the 100 filed in 2024. The
  // derived fourth quarter uses the restated figure too; with the old one it would be 400.
  EXPECT_EQ(cellOf(*t, "Revenues", "Q1 2024"), 110.0);
  EXPECT_EQ(cellOf(*t, "Revenues", "Q4 2024"), 390.0);  // 1000 - 110 - 200 - 300
  EXPECT_EQ(cellOf(*t, "NetIncomeLoss", "Q1 2024"), 10.0);
  // Taking the single known quarter from the year would give 90 - 10 = 80, which is the income of
  // three quarters and not of one.
  EXPECT_EQ(cellOf(*t, "NetIncomeLoss", "Q4 2024"), std::nullopt);
  EXPECT_EQ(cellOf(*t, "NetIncomeLoss", "Q1 2025"), std::nullopt);
  EXPECT_FALSE(CompanyFacts::parse(doc).balanceSheet());
}

TEST(SecFacts, DocumentsThatAreNotCompanyFacts) {
  for (const auto* bad : {"", "not json", "[]", "{\"cik\": 1}", "{\"facts\": []}",
                          "{\"facts\": {\"us-gaap\": {\"Revenues\": {\"units\": {\"USD\": [{\"end\": 5}]}}}}}",
                          "{\"facts\": {\"us-gaap\": {\"Revenues\": {\"units\": {\"USD\": [1, 2"})
    EXPECT_THROW(CompanyFacts::parse(bad), SecError) << bad;
  // An empty facts object is a valid document that has no statements, unlike a document where the
  // object is missing or of another type. A default-built CompanyFacts behaves the same way.
  auto empty = CompanyFacts::parse(R"({"facts": {}})");
  EXPECT_FALSE(empty.incomeStatement());
  EXPECT_FALSE(empty.balanceSheet());
  EXPECT_FALSE(CompanyFacts().incomeStatement());
}

TEST_F(SecTest, FactsFromTheServiceAndTheirDayCache) {
  auto nvda = findCompany(run, "NVDA");
  auto facts = getFacts(run, nvda);
  ASSERT_TRUE(facts);
  EXPECT_EQ(cellOf(*facts->incomeStatement(), "Revenues", "Q3 2026"), 57006000000.0);
  auto before = server.paths().size();
  findCompany(run, "NVDA");
  getFacts(run, nvda);
  EXPECT_EQ(server.paths().size(), before);

  // The steps from here on ask for one address, so each relies on the answer before it not being
  // cached. A 404 means that the company has no facts and gives an empty result, while a 500 or a
  // body without facts throws.
  EXPECT_FALSE(getFacts(run, findCompany(run, "MSFT")));  // no facts recorded: 404
  server.serve("/api/xbrl/companyfacts/CIK0000789019.json", "oops", 500);
  EXPECT_THROW(getFacts(run, findCompany(run, "MSFT")), SecError);
  server.serve("/api/xbrl/companyfacts/CIK0000789019.json", "{\"cik\": 789019}");
  EXPECT_THROW(getFacts(run, findCompany(run, "MSFT")), SecError);
  server.serve("/api/xbrl/companyfacts/CIK0000789019.json", "{\"facts\": {}}");
  EXPECT_TRUE(getFacts(run, findCompany(run, "MSFT")));  // the unreadable body was not kept
}

// An answer past the body limit stops at the limit: an unreadable answer that is neither kept
// nor closes the service, and the next request within the limit is read.
TEST_F(SecTest, FactsPastTheBodyLimitAreRefusedAndNotKept) {
  auto nvda = findCompany(run, "NVDA");
  auto settings = server.settings();
  // 64 << 10 is 65536, the number the message must name.
  settings.bodyLimit = 64 << 10;  // the recorded facts are larger
  auto& small = freshRun(settings);
  try {
    getFacts(small, nvda);
    ADD_FAILURE() << "no failure";
  } catch (const SecError& e) {
    EXPECT_EQ(e.kind, ServiceFailure::Unreadable);
    EXPECT_NE(std::string(e.what()).find("larger than the limit of 65536 bytes"), std::string::npos) << e.what();
  }
  EXPECT_EQ(findCompany(small, 1045810LL).cik, 1045810);  // the service stays open
  // The cache directory is the same as before and just the limit differs, so a cut-off body left
  // on disk would make this call fail.
  EXPECT_TRUE(getFacts(freshRun(server.settings()), nvda));
}

}  // namespace sec_facts_test
