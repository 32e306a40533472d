// filing: filing rows from hand-built filing tables, accession numbers, the detail's shape, and
// the command's answers.
#include <limits>

#include "fixture.hpp"
#include "sec_tables.hpp"
#include "quorvane/cmds/quotes/sec/filing_rows.hpp"

namespace qtest::filing_test {

namespace {

namespace fr = quorvane::filingrows;
using sectest::num;
using sectest::text;
using sectest::whole;
using sectest::flag;
using velkit::Cell;
using velkit::Record;
using velkit::Table;

// A numeric cell holding this is not the same as an empty Cell{}: as a report date the first reads
// "nan" and the second reads as empty text.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// A filing table row becomes the eight fields, in order.
TEST(FilingRows, RowsCarryTheEightFields) {
  // The source columns mix two spellings and come in another order than the result: reportDate
  // comes out as period_of_report, isXBRL as is_xbrl. An absent column reads as a default instead
  // of failing, so a key misspelled here shows up as an empty, false or 0 field.
  Table t = Table::fromRecords(std::vector<Record>{{{"accession_number", text("0000789019-25-000073")},
                                                    {"filing_date", text("2025-07-30")},
                                                    {"reportDate", text("2025-06-30")},
                                                    {"form", text("10-K")},
                                                    {"size", whole(10571468)},
                                                    {"isXBRL", flag(true)},
                                                    {"isInlineXBRL", flag(true)},
                                                    {"primaryDocument", text("msft-20250630.htm")}}});
  EXPECT_EQ(fr::filingRows(t), Value::array({{{"form", "10-K"},
                                              {"filing_date", "2025-07-30"},
                                              {"period_of_report", "2025-06-30"},
                                              {"accession_number", "0000789019-25-000073"},
                                              {"is_xbrl", true},
                                              {"is_inline_xbrl", true},
                                              {"size", 10571468},
                                              {"primary_document", "msft-20250630.htm"}}}));
}

// Odd cells: a missing report date reads "nan", missing columns read empty, false and 0, and
// flags and sizes take their truth and integer value.
TEST(FilingRows, CellConversions) {
  // The third record leaves out reportDate and isInlineXBRL, which must read like empty cells. A
  // NaN flag counts as false while the text "x" counts as true. Sizes lose their fraction, so 12.7
  // gives 12, and the text " 42 " is read despite its spaces.
  Table t = Table::fromRecords(std::vector<Record>{
      {{"form", text("8-K")}, {"reportDate", num(kNaN)}, {"isXBRL", whole(1)}, {"isInlineXBRL", num(kNaN)}, {"size", num(12345.0)}},
      {{"form", text("4")}, {"reportDate", Cell{}}, {"isXBRL", whole(0)}, {"isInlineXBRL", text("x")}, {"size", num(12.7)}},
      {{"form", num(12.0)}, {"isXBRL", Cell{}}, {"size", text(" 42 ")}},
  });
  Value rows = fr::filingRows(t);
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::tuple<std::string, std::string, bool, bool, std::int64_t>> want = {
      {"8-K", "nan", true, false, 12345}, {"4", "", false, true, 12}, {"12.0", "", false, false, 42}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& [form, period, xbrl, inlineXbrl, size] = want[i];
    EXPECT_EQ(rows[i]["form"], form) << i;
    EXPECT_EQ(rows[i]["period_of_report"], period) << i;
    EXPECT_EQ(rows[i]["is_xbrl"], xbrl) << i;
    EXPECT_EQ(rows[i]["is_inline_xbrl"], inlineXbrl) << i;
    EXPECT_EQ(rows[i]["size"], size) << i;
    // The kind is checked apart from the number: 12345.0 and " 42 " must both come out as
    // integers, not just as equal values.
    EXPECT_TRUE(rows[i]["size"].is_number_integer()) << i;
    EXPECT_EQ(rows[i]["filing_date"], "") << i;
    EXPECT_EQ(rows[i]["primary_document"], "") << i;
  }
  // A size given as text must be a whole number, so "12.5" throws although the number 12.7 is cut
  // to 12. Infinity has no integer value and throws too.
  for (Cell bad : {text("12.5"), text("n/a"), num(std::numeric_limits<double>::infinity())}) {
    Table b = Table::fromRecords(std::vector<Record>{{{"form", text("4")}, {"size", bad}}});
    EXPECT_THROW(fr::filingRows(b), std::exception) << velkit::cellText(bad);
  }
}

// The sizes run from 0 to 44 in table order, so a size of 29 in the last of the thirty rows shows
// that the first thirty are kept and the rest dropped.
TEST(FilingRows, AtMostThirtyRows) {
  std::vector<Record> records;
  for (int i = 0; i < 45; ++i) records.push_back({{"form", text("4")}, {"size", whole(i)}});
  Value rows = fr::filingRows(Table::fromRecords(records));
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[29]["size"], 29);
  EXPECT_EQ(fr::filingRows(Table()), Value::array());
  // With an empty ticker list the answer's symbol is the second argument, XYZ, and not the company
  // name X.
  quorvane::clients::sec::Company nameless{.cik = 1, .name = "X", .tickers = {}};
  EXPECT_EQ(fr::listResult(nameless, "XYZ", Value::array()),
            (Value{{"symbol", "XYZ"}, {"count", 0}, {"filings", Value::array()}}));
}

// The accepted shape is ten digits, two digits and six digits joined by hyphens, and a match is
// handed back unchanged.
TEST(FilingRows, AccessionNumberShape) {
  for (const char* good : {"0000320193-25-000057", "0001045810-24-000316"})
    EXPECT_EQ(fr::accessionNumber(good), std::string(good));
  // "000032019-325-000057" has the right length and two hyphens but splits its digits 9-3-6, so
  // counting characters alone would let it through. The leading space shows that the input is not
  // trimmed.
  for (const char* bad : {"", "latest", "000032019325000057", "0000320193-25-00005", "0000320193-25-0000577",
                          "000032019-325-000057", "0000320193_25_000057", "00003201a3-25-000057", " 0000320193-25-000057"})
    EXPECT_FALSE(fr::accessionNumber(bad).has_value()) << bad;
}

// ---------------------------------------------------------------- the command's own refusals

TEST_F(CmdTest, FilingNeedsASymbol) {
  // A missing symbol, a blank one and an empty one followed by a form type all get the same
  // answer, so a valid second word does not hide the missing first.
  for (std::string line : {"filing", "filings \"  \"", "filing \"\" 10-K"})
    EXPECT_EQ(run(line), (Value{{"error", "Symbol is required. Usage: filing <symbol> [type]"}})) << line;
  EXPECT_TRUE(sink->lines.empty());
}

}  // namespace qtest::filing_test
