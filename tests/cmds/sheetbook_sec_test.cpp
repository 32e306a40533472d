// sheetbook end to end through the local SEC stand-in: Apple's recorded 10-Q XBRL set, NVIDIA's
// company facts, and the error roads.
#include <algorithm>

#include "sec_cmd_fixture.hpp"

namespace qtest::sheetbook_sec_test {

namespace {

using SheetbookSecTest = SecCmdTest;
using testsupport::submissionsBody;
using testsupport::submissionsPath;

// Apple's submissions naming the recorded 10-Q (0000320193-25-000057) and an older 10-K.
void serveAppleSubmissions(testsupport::SecServer& sec) {
  // The 8-K sits between the two candidates, so a p1 request has to choose by form as well as by
  // date: the 10-Q filed 2025-05-02 wins over the 10-K filed 2024-11-01.
  sec.serve(submissionsPath(320193),
            submissionsBody(320193, "Apple Inc.", {"AAPL"},
                            {{"0000320193-25-000057", "10-Q", "2025-05-02", "2025-03-29", "aapl-20250329.htm"},
                             {"0000320193-25-000055", "8-K", "2025-05-01", "2025-05-01", "aapl-20250501.htm"},
                             {"0000320193-24-000123", "10-K", "2024-11-01", "2024-09-28", "aapl-20240928.htm"}}));
}

// Keys come in the order the value iterates them, so comparing the result with a list checks the
// order of the fields as well as their presence.
std::vector<std::string> keysOf(const Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, x] : v.items()) keys.push_back(k);
  return keys;
}

// The labels of the lines holding `amount` under `period`.
std::vector<std::string> linesWith(const Value& entry, const std::string& period, double amount) {
  // Amounts are compared exactly, so the caller passes the figure as the command scales it, such
  // as 95359.0 for 95,359 million. A line without the period is skipped before its value is read,
  // and an empty result means that no line matched.
  std::vector<std::string> labels;
  for (const auto& line : entry["lines"])
    if (line["values"].contains(period) && line["values"][period].get<double>() == amount)
      labels.push_back(line["label"].get<std::string>());
  return labels;
}

}  // namespace

// p1 reads the three statements of the newest filing, in millions except per-share figures and
// share counts.
TEST_F(SheetbookSecTest, AllStatementsOfTheNewestFiling) {
  serveAppleSubmissions(sec);
  Value got = runNet("sheetbook aapl all p1");
  // The assertion has to stop the test here, since the lines below index the three statements by
  // name.
  ASSERT_EQ(keysOf(got), (std::vector<std::string>{"symbol", "IS", "BS", "CF"})) << got.dump().substr(0, 400);
  EXPECT_EQ(got["symbol"], "AAPL");
  const std::vector<std::pair<const char*, const char*>> names = {
      {"IS", "Income Statement"}, {"BS", "Balance Sheet"}, {"CF", "Cash Flow Statement"}};
  for (const auto& [kind, name] : names) {
    const Value& e = got[kind];
    // The entry of a single filing has one "period" string, where the company-facts entry has a
    // "periods" array.
    ASSERT_EQ(keysOf(e), (std::vector<std::string>{"statement", "period", "line_count", "lines"})) << kind << e.dump();
    EXPECT_EQ(e["statement"], name);
    EXPECT_EQ(e["line_count"], e["lines"].size());
    EXPECT_GT(e["lines"].size(), 5u) << kind;
    // Every record must have at least one value, because a row without a numeric period cell is
    // dropped rather than sent with empty values.
    for (const auto& line : e["lines"]) {
      EXPECT_EQ(keysOf(line), (std::vector<std::string>{"level", "label", "values"}));
      EXPECT_TRUE(line["level"].is_number_integer());
      EXPECT_FALSE(line["values"].empty());
    }
  }
  // The income statement covers a span, so its label adds the quarter to the end date. The balance
  // sheet label further down is the bare date.
  const std::string quarter = got["IS"]["period"];
  EXPECT_EQ(quarter, "2025-03-29 (Q2)");
  EXPECT_FALSE(linesWith(got["IS"], quarter, 95359.0).empty()) << "net sales";
  EXPECT_FALSE(linesWith(got["IS"], quarter, 24780.0).empty()) << "net income";
  EXPECT_FALSE(linesWith(got["IS"], quarter, 1.65).empty()) << "diluted EPS as reported";
  EXPECT_FALSE(linesWith(got["IS"], quarter, 15056133000.0).empty()) << "diluted shares as reported";
  EXPECT_EQ(got["BS"]["period"], "2025-03-29");
  EXPECT_FALSE(linesWith(got["BS"], "2025-03-29", 331233.0).empty()) << "total assets";
  // "period" names just one column, yet the lines still hold the comparison column, so the older
  // date can be looked up too.
  EXPECT_FALSE(linesWith(got["BS"], "2024-09-28", 364980.0).empty()) << "total assets a year before";
  // Only the ten characters of the date are pinned for the cash flow label; the whole label is
  // then used as the key into the values.
  const std::string cfPeriod = got["CF"]["period"];
  EXPECT_EQ(cfPeriod.substr(0, 10), "2025-03-29");
  EXPECT_FALSE(linesWith(got["CF"], cfPeriod, 53887.0).empty()) << "operating cash flow";
  // The request log shows which filing was opened: the folder of the 10-Q was asked for and that
  // of the older 10-K was not.
  EXPECT_TRUE(requested(testsupport::secFolderPath(320193, "0000320193-25-000057")));
  EXPECT_FALSE(requested(testsupport::secFolderPath(320193, "0000320193-24-000123")));
}

// A 10-K filed after the newest 10-Q is the filing read.
TEST_F(SheetbookSecTest, ATenKFiledLaterIsRead) {
  // Both filings name the same report date, 2025-03-29, so only the filing date can put the 10-K
  // (2025-10-31) ahead of the 10-Q (2025-05-02).
  sec.serve(submissionsPath(320193),
            submissionsBody(320193, "Apple Inc.", {"AAPL"},
                            {{"0000320193-25-000079", "10-K", "2025-10-31", "2025-03-29", "aapl-10k.htm"},
                             {"0000320193-25-000057", "10-Q", "2025-05-02", "2025-03-29", "aapl-20250329.htm"}}));
  // The folder under the 10-K's number is filled from the recorded 10-Q set, so there are
  // statements to read. What tells the two filings apart is the folder requested, not the figures.
  sec.filingFolder(320193, "0000320193-25-000079", "xbrl/aapl-10q-0000320193-25-000057");
  Value got = runNet("fstmt AAPL IS p1");
  EXPECT_EQ(keysOf(got), (std::vector<std::string>{"symbol", "IS"})) << got.dump().substr(0, 300);
  EXPECT_TRUE(requested(testsupport::secFolderPath(320193, "0000320193-25-000079")));
  EXPECT_FALSE(requested(testsupport::secFolderPath(320193, "0000320193-25-000057")));
}

// Company-facts mode: 16 quarters are read, the count lists the first ones, every line keeps all.
TEST_F(SheetbookSecTest, QuartersFromTheCompanyFacts) {
  // A count other than one leaves the single filing aside and builds the columns from the company
  // facts.
  Value got = runNet("sheetbook NVDA IS p8");
  ASSERT_EQ(keysOf(got), (std::vector<std::string>{"symbol", "IS"})) << got.dump().substr(0, 400);
  EXPECT_EQ(got["symbol"], "NVDA");
  const Value& is = got["IS"];
  ASSERT_EQ(keysOf(is), (std::vector<std::string>{"statement", "periods", "line_count", "lines"})) << is.dump();
  EXPECT_EQ(is["statement"], "Income Statement");
  ASSERT_EQ(is["periods"].size(), 8u);
  EXPECT_EQ(is["line_count"], is["lines"].size());
  // Periods are listed newest first, so the first entry is the column the figures below are looked
  // up in.
  const std::string newest = is["periods"][0];
  EXPECT_NE(newest.find("Q1"), std::string::npos) << newest;
  EXPECT_FALSE(linesWith(is, newest, 81615.0).empty()) << "revenue of the quarter to 2026-04-26";
  EXPECT_FALSE(linesWith(is, newest, 58321.0).empty()) << "net income";
  EXPECT_FALSE(linesWith(is, newest, 2.39).empty()) << "diluted EPS as reported";
  // The widest line is measured because a single line may lack some periods. One line with more
  // than eight values proves that p8 did not trim the lines.
  std::size_t widest = 0;
  for (const auto& line : is["lines"]) widest = std::max(widest, line["values"].size());
  EXPECT_GT(widest, 8u) << "lines carry every period column, not only the listed ones";

  Value all = runNet("sheetbook NVDA ALL p4");
  ASSERT_EQ(keysOf(all), (std::vector<std::string>{"symbol", "IS", "BS", "CF"}));
  EXPECT_EQ(all["IS"]["periods"].size(), 4u);
  EXPECT_EQ(all["BS"]["statement"], "Balance Sheet");
  EXPECT_FALSE(linesWith(all["BS"], all["BS"]["periods"][0], 259474.0).empty()) << "total assets";
  // In this mode the cash flow entry is a note in place of lines, and the other two statements are
  // still answered. The whole entry is compared, so an extra field would fail the test.
  EXPECT_EQ(all["CF"], (Value{{"statement", "Cash Flow Statement"},
                              {"note", "Multi-period CF not available via Facts API; use single-period mode"}}));
}

// Each request fails at a different stage: finding the company, getting its facts, finding a
// filing, and reading the filing's XBRL. Each answer is one object with a single "error" field,
// even when ALL asked for three statements.
TEST_F(SheetbookSecTest, ErrorRoads) {
  serveAppleSubmissions(sec);
  // A filer with only an 8-K, and one whose 10-Q carries no XBRL.
  sec.serve(submissionsPath(999998), submissionsBody(999998, "Eightk Co", {"EKCO"},
                                                     {{"0000999998-25-000001", "8-K", "2025-05-01", "", "ek.htm"}}));
  sec.serve(submissionsPath(999999), submissionsBody(999999, "Plain Co", {"PLNC"},
                                                     {{"0000999999-25-000002", "10-Q", "2025-05-01", "2025-03-31", "doc.htm"}}));
  std::string plainFolder = testsupport::secFolderPath(999999, "0000999999-25-000002");
  // The folder listing does exist but names only the HTML document, so the filing is found and the
  // failure comes from the absent XBRL.
  sec.serve(plainFolder + "/index.json", testsupport::folderListing(plainFolder, {"doc.htm"}));

  Value unknown = runNet("sheetbook ZZZZQ");
  ASSERT_TRUE(unknown.contains("error")) << unknown.dump();
  EXPECT_EQ(unknown.size(), 1u);
  // rfind with position 0 tests for a prefix. The text after the colon is the underlying cause and
  // is left open.
  EXPECT_EQ(unknown["error"].get<std::string>().rfind("Failed to get company ZZZZQ: ", 0), 0u) << unknown.dump();
  // With no period word the count is eight, so this asks for company facts and never gets as far
  // as the 10-Q that the submissions name.
  EXPECT_EQ(runNet("sheetbook AAPL ALL"), (Value{{"error", "No company facts available"}}));
  // The two made-up filers are asked for by their number instead of a ticker. The first has only
  // an 8-K, which is not a form the command reads.
  EXPECT_EQ(runNet("sheetbook 999998 IS p1"), (Value{{"error", "No filing found"}}));
  EXPECT_EQ(runNet("sheetbook 999999 ALL p1"), (Value{{"error", "No XBRL data"}}));
}

}  // namespace qtest::sheetbook_sec_test
