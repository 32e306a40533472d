// sheetbook: period words, line records and statement entries from hand-built tables, and the
// command's answers.
#include <cmath>
#include <limits>

#include "fixture.hpp"
#include "sec_tables.hpp"
#include "quorvane/cmds/quotes/sec/sheetbook_lines.hpp"

namespace qtest::sheetbook_test {

namespace {

namespace sb = quorvane::sheetbook;
using quorvane::clients::sec::Filing;
using sectest::num;
using sectest::text;
using sectest::whole;
using velkit::Cell;
using velkit::Record;
using velkit::Table;

// Stands for a numeric cell without a usable number; the extraction must treat it as absent in a
// label or an amount, and as an error in the level of a kept row.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A statement table as the filing statements come: label, concept, level, abstract, then two
// quarters.
Table statementTable(const std::vector<std::tuple<Cell, Cell, Cell, Cell, Cell>>& rows) {
  // Each tuple becomes one record. The column list given to fromRecords at the end fixes the
  // column order, which matters because the period columns are read in table order and the first
  // one labels a filing entry.
  std::vector<Record> records;
  for (const auto& [label, concept_, level, q2, q2prior] : rows)
    records.push_back({{"label", label},
                       {"concept", concept_},
                       {"level", level},
                       {"abstract", Cell(std::in_place_type<bool>, false)},
                       {"2025-03-29 (Q2)", q2},
                       {"2024-03-30 (Q2)", q2prior}});
  return Table::fromRecords(records, {"label", "concept", "level", "abstract", "2025-03-29 (Q2)", "2024-03-30 (Q2)"});
}

}  // namespace

// ---------------------------------------------------------------- period words

TEST(SheetbookLines, PeriodWordsGiveTheirCount) {
  using Count = std::optional<std::int64_t>;
  // A word counts only if it is "p" and a whole integer, in either case and with blanks around it;
  // anything else gives the default of 8, so "p4.5" is 8 and not 4. "all" and "p0" give no count,
  // while "p00" gives the number 0. Both list every period in the end.
  const std::vector<std::pair<std::string, Count>> cases = {
      {"", 8},     {"p1", 1},   {"P1", 1},     {"p01", 1},  {"p4", 4},      {" P4 ", 4}, {"all", std::nullopt},
      {"ALL", std::nullopt},    {"p0", std::nullopt},       {"P0", std::nullopt},     {"p00", 0}, {"p-2", -2},
      {"p", 8},    {"px", 8},   {"p4.5", 8},   {"4", 8},    {"q4", 8},      {"8", 8},    {"p16", 16},
      // counts past 64 bits are held at the bound: every period, or none
      {"p99999999999999999999", INT64_MAX},  {"p-99999999999999999999", INT64_MIN},
  };
  for (const auto& [word, count] : cases) {
    EXPECT_EQ(sb::parsePeriods(word), count) << "'" << word << "'";
    // Only a count of exactly 1 selects single-period mode, so "p01" does and "all", which has no
    // count, does not.
    EXPECT_EQ(sb::isSinglePeriod(sb::parsePeriods(word)), count == Count(1)) << word;
  }
  // Nine names are one more than the default count, so a huge number that fell back to 8 would
  // lose the last name and fail here. At the other bound, adding the size to INT64_MIN stays in
  // range, whereas negating INT64_MIN would overflow.
  const std::vector<std::string> all = {"Q4", "Q3", "Q2", "Q1", "FY", "Q4b", "Q3b", "Q2b", "Q1b"};
  EXPECT_EQ(sb::displayColumns(all, sb::parsePeriods("p99999999999999999999")), all);
  EXPECT_TRUE(sb::displayColumns(all, sb::parsePeriods("p-99999999999999999999")).empty());
}

TEST(SheetbookLines, TheCountCutsTheListedPeriods) {
  const std::vector<std::string> all = {"Q3 2025", "Q2 2025", "Q1 2025", "Q4 2024", "Q3 2024"};
  using Cols = std::vector<std::string>;
  // A positive count takes that many from the front and is capped at the size, so 40 gives all
  // five. A negative count drops from the end: -2 leaves 5 - 2 = 3, and -5 or beyond leaves none.
  // Zero means no cut, not an empty list.
  const std::vector<std::pair<std::optional<std::int64_t>, Cols>> cases = {
      {std::nullopt, all}, {0, all}, {4, Cols(all.begin(), all.begin() + 4)}, {5, all}, {40, all},
      {-2, Cols(all.begin(), all.begin() + 3)}, {-5, Cols{}}, {-9, Cols{}},
  };
  // 999 is only the failure message's mark for a case without a count.
  for (const auto& [periods, want] : cases)
    EXPECT_EQ(sb::displayColumns(all, periods), want) << (periods ? *periods : 999);
}

// ---------------------------------------------------------------- line records

// Amounts come in millions; per-share figures and share counts as reported; a header line
// without amounts falls out.
TEST(SheetbookLines, LinesCarryLevelLabelAndAmounts) {
  // Net sales of 95359000000 become 95359.0 after division by a million, while the 1.65 per share
  // and the 15056133000 shares must stay untouched. "Products" has no cell for the prior quarter,
  // so that key is missing from its values instead of being null or zero.
  Table df = statementTable({
      {text("Statement [Abstract]"), text("us-gaap_IncomeStatementAbstract"), whole(0), Cell{}, Cell{}},
      {text("Net sales"), text("us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax"), whole(1),
       num(95359000000.0), num(90753000000.0)},
      {text("Products"), text("us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax"), whole(2),
       num(68714000000.0), Cell{}},
      {text("Basic"), text("us-gaap_EarningsPerShareBasic"), whole(2), num(1.65), num(1.53)},
      {text("Diluted"), text("us-gaap_WeightedAverageNumberOfDilutedSharesOutstanding"), whole(2),
       num(15056133000.0), num(15464709000.0)},
  });
  // Whatever is not a known metadata column counts as a period, so a new descriptive column must
  // join the metadata set or it will be read as amounts.
  auto cols = sb::periodColumns(df, quorvane::clients::sec::statementMetadataColumns());
  ASSERT_EQ(cols, (std::vector<std::string>{"2025-03-29 (Q2)", "2024-03-30 (Q2)"}));
  Value want = Value::array({
      {{"level", 1}, {"label", "Net sales"}, {"values", {{"2025-03-29 (Q2)", 95359.0}, {"2024-03-30 (Q2)", 90753.0}}}},
      {{"level", 2}, {"label", "Products"}, {"values", {{"2025-03-29 (Q2)", 68714.0}}}},
      {{"level", 2}, {"label", "Basic"}, {"values", {{"2025-03-29 (Q2)", 1.65}, {"2024-03-30 (Q2)", 1.53}}}},
      {{"level", 2},
       {"label", "Diluted"},
       {"values", {{"2025-03-29 (Q2)", 15056133000.0}, {"2024-03-30 (Q2)", 15464709000.0}}}},
  });
  EXPECT_EQ(sb::extractLines(df, cols), want);
}

// A row is kept only with a label, a level cell and one numeric period cell; a cell that is not
// a number is simply absent.
TEST(SheetbookLines, RowsAndCellsLeftOut) {
  // The first three rows fall out by their label: empty, the text "nan", and a NaN number. The
  // fourth has no level, and the fifth has only texts that do not parse, since "1,234" with its
  // comma is not a number. Of the two rows kept, " 3 " and " 750000 " are read despite their
  // blanks, giving level 3 and 0.75, and the level 2.9 is truncated to 2.
  Table df = statementTable({
      {text(""), text("us-gaap_A"), whole(1), num(1e6), num(1e6)},
      {text("nan"), text("us-gaap_B"), whole(1), num(1e6), num(1e6)},
      {num(kNaN), text("us-gaap_C"), whole(1), num(1e6), num(1e6)},
      {text("No level"), text("us-gaap_D"), Cell{}, num(1e6), num(1e6)},
      {text("No numbers"), text("us-gaap_E"), whole(1), text("-"), text("1,234")},
      {text("Texts"), text("us-gaap_F"), text(" 3 "), text(" 750000 "), num(kNaN)},
      {text("Real level"), text("us-gaap_G"), num(2.9), Cell{}, num(-2500000.0)},
  });
  auto cols = sb::periodColumns(df, quorvane::clients::sec::statementMetadataColumns());
  Value want = Value::array({
      {{"level", 3}, {"label", "Texts"}, {"values", {{"2025-03-29 (Q2)", 0.75}}}},
      {{"level", 2}, {"label", "Real level"}, {"values", {{"2024-03-30 (Q2)", -2.5}}}},
  });
  EXPECT_EQ(sb::extractLines(df, cols), want);
}

TEST(SheetbookLines, LevelsComeFromDepthBeforeLevel) {
  // With both columns present, depth 3 wins over level 1. The concept column is absent too, which
  // must not stop the row from being read as a money line.
  Table both = Table::fromRecords(
      std::vector<Record>{{{"label", text("Revenue")}, {"depth", whole(3)}, {"level", whole(1)}, {"Q1 2025", num(2e6)}}});
  EXPECT_EQ(sb::extractLines(both, {"Q1 2025"}),
            (Value::array({{{"level", 3}, {"label", "Revenue"}, {"values", {{"Q1 2025", 2.0}}}}})));
  // Without either column the row has no level cell, so it is dropped like a row whose level is
  // empty and no error is raised.
  Table neither = Table::fromRecords(std::vector<Record>{{{"label", text("Revenue")}, {"Q1 2025", num(2e6)}}});
  EXPECT_EQ(sb::extractLines(neither, {"Q1 2025"}), Value::array());
}

// A level that is not an integer fails the extraction, but only on a row that is kept.
TEST(SheetbookLines, AnUnreadableLevelFailsOnlyAKeptRow) {
  // This row has the same NaN level as the next one but no amounts, so it must be dropped before
  // its level is converted. Converting first would let one odd header fail the whole statement.
  Table header = statementTable({{text("Header"), text("us-gaap_H"), num(kNaN), Cell{}, Cell{}}});
  EXPECT_EQ(sb::extractLines(header, {"2025-03-29 (Q2)"}), Value::array());
  Table kept = statementTable({{text("Line"), text("us-gaap_L"), num(kNaN), num(1.0), Cell{}}});
  EXPECT_THROW(sb::extractLines(kept, {"2025-03-29 (Q2)"}), std::exception);
  Table word = statementTable({{text("Line"), text("us-gaap_L"), text("one"), num(1.0), Cell{}}});
  EXPECT_THROW(sb::extractLines(word, {"2025-03-29 (Q2)"}), std::exception);
}

TEST(SheetbookLines, ShareLinesByConceptOrLabel) {
  // Either the concept or the label is enough: "custom_Something" passes on its label's "per
  // share" alone. The false cases hold "share" or "stock" in a money line, so matching on those
  // words by themselves would leave compensation or buybacks undivided.
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"us-gaap_EarningsPerShareDiluted", "Diluted", true},
      {"us-gaap_CommonStockDividendsPerShareDeclared", "Cash dividends declared", true},
      {"us-gaap_WeightedAverageNumberOfSharesOutstandingBasic", "Basic", true},
      {"us-gaap_CommonStockSharesOutstanding", "Shares outstanding", true},
      {"us-gaap_StockRepurchasedDuringPeriodShares", "Repurchased", true},
      {"aapl_BookValuePerShareCustom", "Book value", true},
      {"custom_Something", "Dividends declared per share", true},
      {"us-gaap_ShareBasedCompensation", "Share-based compensation expense", false},
      {"us-gaap_CommonStocksIncludingAdditionalPaidInCapital", "Common stock and paid-in capital", false},
      {"us-gaap_PaymentsForRepurchaseOfCommonStock", "Repurchases of common stock", false},
      {"us-gaap_Revenues", "Revenue", false},
  };
  for (const auto& [concept_, label, share] : cases) {
    Table df = statementTable({{text(label), text(concept_), whole(1), num(1.0), Cell{}}});
    EXPECT_EQ(sb::isShareLine(df, 0), share) << concept_;
  }
  // Company-facts tables name the concept in the row label.
  Table facts = Table::fromRecords(
      std::vector<Record>{{{"label", text("EPS diluted")}, {"depth", whole(1)}, {"Q1 2025", num(0.76)}},
                          {{"label", text("Revenue")}, {"depth", whole(1)}, {"Q1 2025", num(44062000000.0)}}});
  // These tables have no concept column, so the share test has to fall back on the row label. With
  // it the EPS stays 0.76 and revenue goes from 44062000000 to 44062.0; without it the EPS would
  // be divided by a million as well.
  facts.setLabels(velkit::Column{text("EarningsPerShareDiluted"), text("Revenues")});
  EXPECT_EQ(sb::extractLines(facts, {"Q1 2025"}),
            (Value::array({{{"level", 1}, {"label", "EPS diluted"}, {"values", {{"Q1 2025", 0.76}}}},
                           {{"level", 1}, {"label", "Revenue"}, {"values", {{"Q1 2025", 44062.0}}}}})));
}

// ---------------------------------------------------------------- statement entries

TEST(SheetbookEntries, FilingStatementShapes) {
  // A missing table and a table with columns but no rows are told apart by their message.
  EXPECT_EQ(sb::filingStatementEntry("Balance Sheet", std::nullopt), (Value{{"error", "Balance Sheet not available"}}));
  EXPECT_EQ(sb::filingStatementEntry("Balance Sheet", Table({"label", "level", "2025-03-29"})),
            (Value{{"error", "Balance Sheet data empty"}}));
  Table metaOnly = Table::fromRecords(std::vector<Record>{{{"label", text("Assets")}, {"level", whole(0)}}});
  // Rows without a period column are not an error here: the entry comes back with an empty period
  // and no lines. The facts entry answers the same situation with "No period columns".
  EXPECT_EQ(sb::filingStatementEntry("Balance Sheet", metaOnly),
            (Value{{"statement", "Balance Sheet"}, {"period", ""}, {"line_count", 0}, {"lines", Value::array()}}));
  Table df = statementTable({{text("Net sales"), text("us-gaap_Revenues"), whole(1), num(2e6), Cell{}},
                             {text("Header"), text("us-gaap_X"), whole(0), Cell{}, Cell{}}});
  Value got = sb::filingStatementEntry("Income Statement", df);
  EXPECT_EQ(got["statement"], "Income Statement");
  // The period is the name of the first period column, so the table must arrive with its newest
  // column first.
  EXPECT_EQ(got["period"], "2025-03-29 (Q2)");
  // The count is taken from the lines kept, not from the table's two rows, because the header row
  // has no amounts.
  EXPECT_EQ(got["line_count"], 1);
  EXPECT_EQ(got["lines"].size(), 1u);
  EXPECT_EQ(got.size(), 4u);
}

// The count only cuts "periods"; every line keeps the values of all period columns.
TEST(SheetbookEntries, FactsStatementListsTheCountedPeriods) {
  // The columns depth and is_total must be known as metadata; if either were taken for a period,
  // this table would not give the error.
  Table metaOnly = Table::fromRecords(
      std::vector<Record>{{{"label", text("Revenue")}, {"depth", whole(0)}, {"is_total", Cell(std::in_place_type<bool>, false)}}});
  EXPECT_EQ(sb::factsStatementEntry("Income Statement", metaOnly, 8), (Value{{"error", "No period columns"}}));
  EXPECT_EQ(sb::factsStatementEntry("Income Statement", std::nullopt, 8),
            (Value{{"error", "Income Statement not available"}}));

  // The confidence of 0.9 is a number, so only its place among the metadata columns keeps it out
  // of the periods and out of the line's values.
  Table df = Table::fromRecords(std::vector<Record>{{{"label", text("Revenue")},
                                                     {"depth", whole(0)},
                                                     {"confidence", num(0.9)},
                                                     {"Q3 2025", num(3e6)},
                                                     {"Q2 2025", num(2e6)},
                                                     {"Q1 2025", num(1e6)}}});
  // Minus two drops the last two of three periods, so only "Q3 2025" is listed, while the line
  // still holds all three amounts.
  Value got = sb::factsStatementEntry("Income Statement", df, -2);
  Value want{{"statement", "Income Statement"},
             {"periods", Value::array({"Q3 2025"})},
             {"line_count", 1},
             {"lines",
              Value::array({{{"level", 0},
                             {"label", "Revenue"},
                             {"values", {{"Q3 2025", 3.0}, {"Q2 2025", 2.0}, {"Q1 2025", 1.0}}}}})}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(sb::factsStatementEntry("Income Statement", df, std::nullopt)["periods"].size(), 3u);
  EXPECT_EQ(sb::factsStatementEntry("Income Statement", df, 2)["periods"], Value::array({"Q3 2025", "Q2 2025"}));
}

// The filing read is the one filed last, whichever form it is.
TEST(SheetbookEntries, TheNewestFilingIsTheOneFiledLast) {
  // The accession number is put together from form and date, so a test can tell which of several
  // filings was picked.
  auto filing = [](const char* form, const char* date, const char* accepted = "") {
    Filing f;
    f.form = form;
    f.filing_date = date;
    f.acceptance_datetime = accepted;
    f.accession_number = std::string(form) + "@" + date;
    return f;
  };
  Filing q = filing("10-Q", "2025-05-02"), k = filing("10-K", "2024-11-01");
  // The two arguments are the 10-Q and the 10-K candidates. The pick is made within each list as
  // well as between them.
  EXPECT_EQ(sb::newestFiled({q, filing("10-Q", "2025-01-31")}, {k})->accession_number, q.accession_number);
  Filing laterK = filing("10-K", "2025-08-01");
  EXPECT_EQ(sb::newestFiled({q}, {laterK})->form, "10-K");
  EXPECT_EQ(sb::newestFiled({}, {k})->form, "10-K");
  EXPECT_EQ(sb::newestFiled({q}, {})->form, "10-Q");
  EXPECT_FALSE(sb::newestFiled({}, {}).has_value());
  // With equal filing dates the acceptance time decides, so 16:30 beats 16:01 although the 10-K
  // comes in the second list.
  EXPECT_EQ(sb::newestFiled({filing("10-Q", "2025-05-02", "2025-05-02T16:01:00.000Z")},
                            {filing("10-K", "2025-05-02", "2025-05-02T16:30:00.000Z")})
                ->form,
            "10-K");
  // When the date ties and neither filing has an acceptance time, the 10-Q is kept, so a later
  // filing must be strictly newer to replace it.
  EXPECT_EQ(sb::newestFiled({q}, {filing("10-K", "2025-05-02")})->form, "10-Q");
}

// ---------------------------------------------------------------- the command's own refusals

TEST_F(CmdTest, SheetbookRefusesItsWordsBeforeAnyLookup) {
  // A symbol of blanks counts as missing. The kind is trimmed and put in upper case before it is
  // checked, so the message quotes 'XY' for "xy" and '' for a quoted blank; a blank kind is
  // refused, not taken as left out. fstmt and finstmt reach the same command.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sheetbook", "Symbol is required. Usage: sheetbook <symbol> [kind]"},
      {"fstmt \"   \"", "Symbol is required. Usage: sheetbook <symbol> [kind]"},
      {"sheetbook aapl xy", "Invalid kind 'XY'. Use IS, BS, CF, or ALL."},
      {"finstmt AAPL \" \" p1", "Invalid kind ''. Use IS, BS, CF, or ALL."},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(run(line), (Value{{"error", message}})) << line;
  // The refusal is the command's return value alone, and no line goes to the sink.
  EXPECT_TRUE(sink->lines.empty());
}

}  // namespace qtest::sheetbook_test
