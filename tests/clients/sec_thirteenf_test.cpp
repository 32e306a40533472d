// 13F-HR reports: the recorded LTS One report, hand-made information tables (aggregation,
// units, malformed entries), the quarter comparison, and reports read through the local SEC
// stand-in.
#include <gtest/gtest.h>

#include <limits>

#include <cmath>

#include "quorvane/clients/sec_thirteenf.hpp"
#include "clients/sec_fixture.hpp"
#include "support/sec_submissions.hpp"

namespace sec_thirteenf_test {

using namespace quorvane::clients::sec;
using velkit::Cell;
using velkit::Table;

// Checks how 13F-HR reports are parsed, added up, compared between quarters and read from a
// filing's folder. ThirteenF::parse takes two documents, a primary one with the cover data and an
// information table with the positions, and merges the entries into the holdings table.
// compareHoldingTables then sets two such tables side by side. primaryDoc and infoTable build the
// hand-made inputs, while this folder holds the recorded pair. The filing tests construct a
// ThirteenF from a run and a Filing, and go from there to the previous quarter through the
// submissions list the local server gives.
const std::string kFolder = "13f/0001894188-23-000007/";

// The period is written month first, as "09-30-2023", and is expected back as "2023-09-30". An
// empty valueTotal stands for a report without a stated total. The stated entry count stays 3
// whatever rows a test adds, and reports with one or two rows still parse, so a count that
// disagrees is not an error.
std::string primaryDoc(const std::string& period = "09-30-2023", const std::string& valueTotal = "454926000") {
  return R"(<?xml version="1.0"?>
<edgarSubmission xmlns="http://www.sec.gov/edgar/thirteenffiler">
  <headerData><submissionType>13F-HR</submissionType></headerData>
  <formData>
    <coverPage>
      <reportCalendarOrQuarter>)" +
         period + R"(</reportCalendarOrQuarter>
      <filingManager><name>Test Capital LP</name></filingManager>
      <reportType>13F HOLDINGS REPORT</reportType>
    </coverPage>
    <signatureBlock><name>Ann Signer</name><title>CFO</title><signatureDate>11-14-2023</signatureDate></signatureBlock>
    <summaryPage><tableEntryTotal>3</tableEntryTotal><tableValueTotal>)" +
         valueTotal + R"(</tableValueTotal></summaryPage>
  </formData>
</edgarSubmission>)";
}

// Numbers are kept as text so that a test can write values that are no numbers, such as "n/a",
// "12.5" or an empty one. An empty putCall leaves the element out altogether.
struct Row {
  std::string issuer, cusip, value, shares, putCall = "";
};

// An information table in the default namespace (no prefix), as many filers write it.
std::string infoTable(const std::vector<Row>& rows) {
  // The fields are pasted in without escaping, so an issuer name containing & or < would make the
  // whole table invalid XML.
  std::string xml =
      R"(<?xml version="1.0"?><informationTable xmlns="http://www.sec.gov/edgar/document/thirteenf/informationtable">)";
  for (const auto& r : rows) {
    // The share count is written twice, as the amount and as the sole voting figure, so after
    // merging both columns must show the same sum.
    xml += "<infoTable><nameOfIssuer>" + r.issuer + "</nameOfIssuer><titleOfClass>COM</titleOfClass><cusip>" +
           r.cusip + "</cusip><value>" + r.value + "</value><shrsOrPrnAmt><sshPrnamt>" + r.shares +
           "</sshPrnamt><sshPrnamtType>SH</sshPrnamtType></shrsOrPrnAmt>" +
           (r.putCall.empty() ? "" : "<putCall>" + r.putCall + "</putCall>") +
           "<investmentDiscretion>SOLE</investmentDiscretion><votingAuthority><Sole>" + r.shares +
           "</Sole><Shared>0</Shared><None>0</None></votingAuthority></infoTable>";
  }
  return xml + "</informationTable>";
}

// Throws on a missing cell, because std::get finds no integer there. Tests that expect a missing
// figure use velkit::isMissing instead.
std::int64_t integer(const Table& t, std::size_t row, const char* col) { return std::get<std::int64_t>(t.at(row, col)); }
std::string text(const Table& t, std::size_t row, const char* col) { return std::get<std::string>(t.at(row, col)); }

TEST(ThirteenFReport, RecordedReportHoldsItsFourteenHoldingsSummingToTheStatedTotal) {
  ThirteenF r = ThirteenF::parse(testsupport::secFixture(kFolder + "primary_doc.xml"),
                                 testsupport::secFixture(kFolder + "index.xml"));
  EXPECT_EQ(r.management_company_name, "LTS One Management LP");
  // The report period and the signature date are both expected year first.
  EXPECT_EQ(r.report_period, "2023-09-30");
  EXPECT_EQ(r.report_type, "13F HOLDINGS REPORT");
  EXPECT_EQ(r.signer_name, "James P Gallagher");
  EXPECT_EQ(r.signer_title, "Chief Compliance Officer");
  EXPECT_EQ(r.signature_date, "2023-11-14");
  EXPECT_EQ(r.table_entry_total, 14);
  EXPECT_EQ(r.table_value_total, 454926000);

  const Table& h = r.holdings;
  // The whole column list is compared, so adding, dropping or moving a column has to go through
  // holdingsColumns().
  EXPECT_EQ(h.columns(), holdingsColumns());
  ASSERT_EQ(h.rowCount(), 14u);
  EXPECT_EQ(r.total_holdings(), 14);
  EXPECT_EQ(r.total_value(), 454926000);
  // The same figure is reached in three ways: as stated on the summary page, through total_value()
  // and by summing the column. An entry lost or counted twice in merging would break the
  // agreement.
  EXPECT_EQ(std::get<std::int64_t>(h.sum("Value")), 454926000);
  // By value, descending.
  EXPECT_EQ(text(h, 0, "Issuer"), "INTERNATIONAL FLAVORS&FRAGRA");
  EXPECT_EQ(text(h, 0, "Cusip"), "459506101");
  EXPECT_EQ(integer(h, 0, "Value"), 154405000);
  EXPECT_EQ(integer(h, 0, "SharesPrnAmount"), 2265000);
  EXPECT_EQ(text(h, 0, "Type"), "SH");
  // A plain share position has an empty text here, not a missing cell, so text() can read it.
  EXPECT_EQ(text(h, 0, "PutCall"), "");
  EXPECT_EQ(text(h, 1, "Issuer"), "IRHYTHM TECHNOLOGIES INC");
  EXPECT_EQ(text(h, 13, "Issuer"), "COSTAR GROUP INC");
  EXPECT_EQ(text(h, 4, "Class"), "COM");
  // Equal neighbours are allowed; only a rise from one row to the next breaks the order.
  for (std::size_t i = 1; i < h.rowCount(); ++i) EXPECT_GE(integer(h, i - 1, "Value"), integer(h, i, "Value"));
  // The column is there, but parsing the two documents leaves its cell missing.
  EXPECT_TRUE(velkit::isMissing(h.at(0, "Ticker")));
}

// Figures past 64 bits (stated, once scaled to dollars, or once summed) are missing values, not
// wrapped ones; without a stated total, a sum of holdings past 64 bits is no total.
TEST(ThirteenFReport, FiguresPast64BitsAreMissing) {
  // The largest signed 64-bit number, 2^63 - 1.
  const std::string most = "9223372036854775807";
  // The three positions fail at different steps. ALPHA fits until it is multiplied by 1000, and
  // BETA does not fit even as written. Each GAMMA entry becomes 9000000000000000000 dollars, which
  // still fits, but the two together make 18000000000000000000, which does not.
  std::string table = infoTable({{"ALPHA INC", "000000001", most, "1000"},
                                 {"BETA CORP", "000000002", "99999999999999999999999", "10"},
                                 {"GAMMA INC", "000000003", "9000000000000000", "1"},
                                 {"GAMMA INC", "000000003", "9000000000000000", "1"}});
  ThirteenF thousands = ThirteenF::parse(primaryDoc("12-31-2021", ""), table, ValueUnit::Thousands);
  const Table& h = thousands.holdings;
  // The two GAMMA entries share a CUSIP and become one row. Rows whose value is missing are kept.
  ASSERT_EQ(h.rowCount(), 3u);
  for (std::size_t r = 0; r < h.rowCount(); ++r) EXPECT_TRUE(velkit::isMissing(h.at(r, "Value"))) << r;
  EXPECT_FALSE(thousands.table_value_total);
  EXPECT_EQ(thousands.total_value(), 0);  // every value missing

  // Each value fits on its own when taken as dollars, so both rows keep their figure and only the
  // sum goes past the limit.
  std::string dollars = infoTable({{"ALPHA INC", "000000001", most, "1000"},
                                   {"BETA CORP", "000000002", most, "10"}});
  ThirteenF big = ThirteenF::parse(primaryDoc("12-31-2023", ""), dollars, ValueUnit::Dollars);
  EXPECT_EQ(big.holdings.rowCount(), 2u);
  EXPECT_EQ(integer(big.holdings, 0, "Value"), std::numeric_limits<long long>::max());
  // No total at all, unlike the 0 above: there nothing was left to add, here the values are
  // present but their sum cannot be held.
  EXPECT_FALSE(big.total_value());
}

TEST(ThirteenFReport, EntriesOfOneCusipAndPutCallAreSummedAndThousandsBecomeDollars) {
  // CUSIP and put/call mark together make a position. ALPHA's plain entries give 100 + 50 = 150
  // and its puts 30 + 20 = 50, where "Put" and "PUT" have to count as the same mark. Five entries
  // become three rows.
  std::string table = infoTable({{"ALPHA INC", "000000001", "100", "1000"},
                                 {"BETA CORP", "000000002", "250", "500"},
                                 {"ALPHA INC", "000000001", "50", "500"},
                                 {"ALPHA INC", "000000001", "30", "200", "Put"},
                                 {"ALPHA INC", "000000001", "20", "100", "PUT"}});
  // The stated total is scaled like the entries: 450 becomes 450000, which equals 250000 + 150000
  // + 50000.
  ThirteenF r = ThirteenF::parse(primaryDoc("12-31-2021", "450"), table, ValueUnit::Thousands);
  const Table& h = r.holdings;
  ASSERT_EQ(h.rowCount(), 3u);
  // BETA was entered second but comes first, because rows are ordered by the merged value: 250000
  // before 150000 before 50000.
  EXPECT_EQ(text(h, 0, "Cusip"), "000000002");
  EXPECT_EQ(integer(h, 0, "Value"), 250000);
  EXPECT_EQ(text(h, 1, "Cusip"), "000000001");
  EXPECT_EQ(text(h, 1, "PutCall"), "");
  EXPECT_EQ(integer(h, 1, "Value"), 150000);
  EXPECT_EQ(integer(h, 1, "SharesPrnAmount"), 1500);
  // Voting figures are added up along with the shares, 1000 + 500.
  EXPECT_EQ(integer(h, 1, "SoleVoting"), 1500);
  EXPECT_EQ(text(h, 2, "PutCall"), "Put");
  EXPECT_EQ(integer(h, 2, "Value"), 50000);
  EXPECT_EQ(integer(h, 2, "SharesPrnAmount"), 300);
  EXPECT_EQ(r.table_value_total, 450000);
  EXPECT_EQ(r.total_value(), 450000);
  EXPECT_EQ(r.total_holdings(), 3);
  EXPECT_EQ(r.report_period, "2021-12-31");
}

TEST(ThirteenFReport, MalformedDocumentsAreErrorsNamingTheFault) {
  struct Case {
    std::string primary, table, expected;
  };
  // The first three cases pass an empty table and still expect a complaint about the primary
  // document, so that one is judged first. Entries are counted from 1 in the messages. Amounts
  // must be whole numbers: 12.5 is refused rather than cut to 12, and an empty share amount is an
  // error although an empty stated total is not.
  std::vector<Case> cases = {
      {"not xml <", "", "primary document is not XML"},
      {"<ownershipDocument/>", "", "root element 'ownershipDocument'"},
      {"<edgarSubmission/>", "", "no form data"},
      {primaryDoc(), "<informationTable><infoTable>", "information table is not XML"},
      {primaryDoc(), "<edgarSubmission/>", "root element 'edgarSubmission'"},
      {primaryDoc(), infoTable({{"A", "", "1", "1"}}), "entry 1 has no CUSIP"},
      {primaryDoc(), infoTable({{"A", "000000001", "1", "1"}, {"B", "000000002", "12.5", "1"}}),
       "entry 2 has the value '12.5'"},
      {primaryDoc(), infoTable({{"A", "000000001", "n/a", "1"}}), "has the value 'n/a'"},
      {primaryDoc(), infoTable({{"A", "000000001", "1", ""}}), "has the amount ''"},
  };
  for (const auto& c : cases) {
    try {
      ThirteenF::parse(c.primary, c.table);
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const SecError& e) {
      // Matching a part of the message is enough to tell which document, and for a bad entry which
      // figure, was at fault.
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// Values in thousands become dollars only while those fit 64 bits: an entry past that is a
// missing value, a stated total past it is no total; neither wraps.
TEST(ThirteenFReport, ThousandsPastSixtyFourBitsOfDollarsAreRefused) {
  const std::string most = "9223372036854775";  // the most thousands that fit
  // The stated total is one thousand dollars past what fits while the only entry just fits, so the
  // two are shown to be judged separately: the total is dropped and the entry kept.
  ThirteenF r = ThirteenF::parse(primaryDoc("12-31-2021", "9223372036854776"),
                                 infoTable({{"A", "000000001", most, "1"}}), ValueUnit::Thousands);
  EXPECT_EQ(integer(r.holdings, 0, "Value"), 9223372036854775000);
  EXPECT_EQ(r.table_value_total, std::nullopt);
  // The negative value tests the lower end: -9223372036854776000 lies below -9223372036854775808,
  // the smallest 64-bit number.
  for (const char* value : {"9223372036854776", "-9223372036854776"}) {
    auto past = ThirteenF::parse(primaryDoc("12-31-2021"), infoTable({{"A", "000000001", value, "1"}}),
                                 ValueUnit::Thousands);
    EXPECT_TRUE(velkit::isMissing(past.holdings.at(0, "Value"))) << value;
  }
}

TEST(ThirteenFReport, ValueUnitFollowsTheFilingDateOfTheUnitChange) {
  struct Case {
    std::string filed, period;
    ValueUnit unit;
  };
  // The unit switches between 2023-01-02 and 2023-01-03. Without a filing date the period decides,
  // with 2022-09-30 still in thousands and 2022-12-31 in dollars. With neither date the answer is
  // dollars.
  std::vector<Case> cases = {
      {"2022-11-14", "2022-09-30", ValueUnit::Thousands},
      {"2023-01-02", "2022-09-30", ValueUnit::Thousands},
      {"2023-01-03", "2022-12-31", ValueUnit::Dollars},
      {"2023-02-14", "2022-12-31", ValueUnit::Dollars},  // filed after the change: dollars
      {"2023-11-14", "2023-09-30", ValueUnit::Dollars},
      {"", "2022-09-30", ValueUnit::Thousands},
      {"", "2022-12-31", ValueUnit::Dollars},
      {"", "", ValueUnit::Dollars},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thirteenFValueUnit(c.filed, c.period), c.unit) << c.filed << " " << c.period;
}

TEST(ThirteenFReport, PreviousQuarterEnd) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"2023-09-30", "2023-06-30"}, {"2023-06-30", "2023-03-31"}, {"2023-03-31", "2022-12-31"},
      {"2023-12-31", "2023-09-30"}, {"2024-06-30", "2024-03-31"}, {"09-30-2023", "2023-06-30"}};
  // Both spellings of a period are accepted, year first and month first, and the answer is given
  // year first.
  for (const auto& [period, previous] : cases) EXPECT_EQ(previousQuarterEnd(period), previous) << period;
  // A day inside a quarter goes back to the end of the quarter before it. The supported range
  // applies to the period passed in, not to the answer, which here falls just before 1900.
  EXPECT_EQ(previousQuarterEnd("1900-02-28"), "1899-12-31");
  // A period that names no supported day is refused, never read in part or rolled over.
  std::vector<std::pair<std::string, std::string>> refused = {
      {"", "not a report period: ''"},
      {"2023-13-31", "not a report period: '2023-13-31'"},
      {"2023-02-30", "not a report period: '2023-02-30'"},
      {"02-30-2023", "not a report period: '02-30-2023'"},
      {"abcd-01-01", "not a report period: 'abcd-01-01'"},
      {"20259-01-01", "not a report period: '20259-01-01'"},
      {"2023-+1-01", "not a report period: '2023-+1-01'"},
      {"1850-03-31", "report period '1850-03-31' is outside the supported dates 1900-01-01 to 2199-12-31"},
  };
  for (const auto& [period, why] : refused) {
    try {
      previousQuarterEnd(period);
      ADD_FAILURE() << "answered for " << period;
    } catch (const SecError& e) {
      // The message is compared whole, unlike in the malformed-document test, so the quoted period
      // and the range it names are fixed as well.
      EXPECT_EQ(std::string(e.what()), why);
    }
  }
}

TEST(ThirteenFComparison, StatusesAndChangesPerPosition) {
  // parse is called without a unit here, and the figures come back as written, so the numbers
  // below can be read straight from these rows. UP INC appears twice under one CUSIP, as shares
  // and as a call, and must stay two positions.
  Table now = ThirteenF::parse(primaryDoc(), infoTable({{"UP INC", "000000001", "3000", "300"},
                                                        {"DOWN INC", "000000002", "1000", "100"},
                                                        {"SAME INC", "000000003", "2400", "200"},
                                                        {"NEW INC", "000000004", "500", "50"},
                                                        {"UP INC", "000000001", "100", "10", "Call"}}))
                  .holdings;
  Table before = ThirteenF::parse(primaryDoc("06-30-2023"), infoTable({{"UP INC", "000000001", "2000", "200"},
                                                                        {"DOWN INC", "000000002", "1500", "150"},
                                                                        {"SAME INC", "000000003", "2000", "200"},
                                                                        {"GONE INC", "000000005", "700", "70"}}))
                     .holdings;
  // The later table goes first. Swapping the two would turn every increase into a decrease.
  Table c = compareHoldingTables(now, before);
  EXPECT_EQ(c.columns(), comparisonColumns());
  // Five current positions plus GONE INC, which only the earlier quarter has.
  ASSERT_EQ(c.rowCount(), 6u);
  struct Expect {
    const char* issuer;
    const char* putCall;
    const char* status;
    std::int64_t value, prevValue, shareChange, valueChange;
  };
  // The status follows the number of shares, not the value: SAME INC stays UNCHANGED at 200 shares
  // although its value rose by 400. A new position counts as INCREASED from 0 and a closed one as
  // DECREASED to 0. Rows go by current value, which puts the closed position last.
  std::vector<Expect> rows = {{"UP INC", "", "INCREASED", 3000, 2000, 100, 1000},
                              {"SAME INC", "", "UNCHANGED", 2400, 2000, 0, 400},
                              {"DOWN INC", "", "DECREASED", 1000, 1500, -50, -500},
                              {"NEW INC", "", "INCREASED", 500, 0, 50, 500},
                              {"UP INC", "Call", "INCREASED", 100, 0, 10, 100},
                              {"GONE INC", "", "DECREASED", 0, 700, -70, -700}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Names the issuer in any failure from this round, since the checks themselves show only the
    // differing values.
    SCOPED_TRACE(rows[i].issuer);
    EXPECT_EQ(text(c, i, "Issuer"), rows[i].issuer);
    EXPECT_EQ(text(c, i, "PutCall"), rows[i].putCall);
    EXPECT_EQ(text(c, i, "Status"), rows[i].status);
    EXPECT_EQ(integer(c, i, "Value"), rows[i].value);
    EXPECT_EQ(integer(c, i, "PrevValue"), rows[i].prevValue);
    EXPECT_EQ(integer(c, i, "ShareChange"), rows[i].shareChange);
    EXPECT_EQ(integer(c, i, "ValueChange"), rows[i].valueChange);
  }
  // Percentages are taken against the earlier quarter: UP INC goes from 200 to 300 shares, so 100
  // / 200 gives 50.
  EXPECT_DOUBLE_EQ(std::get<double>(c.at(0, "ShareChangePct")), 50.0);
  EXPECT_DOUBLE_EQ(std::get<double>(c.at(0, "ValueChangePct")), 50.0);
  // DOWN INC loses 50 of 150 shares, which has no exact decimal form, hence the expected value as
  // a fraction.
  EXPECT_DOUBLE_EQ(std::get<double>(c.at(2, "ShareChangePct")), -100.0 / 3);
  EXPECT_DOUBLE_EQ(std::get<double>(c.at(5, "ShareChangePct")), -100.0);
  // A new position has no previous figure to compare with.
  EXPECT_TRUE(velkit::isMissing(c.at(3, "ShareChangePct")));
  // PrevValue shows 0 for this row, so a percentage would mean dividing by zero.
  EXPECT_TRUE(velkit::isMissing(c.at(3, "ValueChangePct")));
}

// ---- through the local SEC stand-in ----

const long long kLtsCik = 1894188;

Filing ltsFiling(const testsupport::SecServer& server, const std::string& accession, const std::string& filed,
                 const std::string& period) {
  // The filing date and period are arguments because the unit of the values and the search for the
  // previous quarter turn on them. The other fields stay the same for every filing here.
  Filing f;
  f.archives_url = server.url();
  f.cik = kLtsCik;
  f.company = "LTS One Management LP";
  f.accession_number = accession;
  f.form = "13F-HR";
  f.filing_date = filed;
  f.period_of_report = period;
  // Names the rendered copy in a subdirectory, while the hand-made folder serves primary_doc.xml
  // directly.
  f.primary_document = "xslForm13F_X02/primary_doc.xml";
  return f;
}

// The filing-level readings, against the local SEC stand-in on virtual rate-limit time.
class ThirteenFFilingTest : public sectest::SecTest {};

TEST_F(ThirteenFFilingTest, ReadsTheRecordedFolderAndFindsThePreviousQuarter) {
  // The previous quarter, hand-made: a folder of its own.
  std::string prevFolder = testsupport::secFolderPath(kLtsCik, "0001894188-23-000004");
  // The listing is how the information table is found, since its file name, here table.xml,
  // appears nowhere in the Filing.
  server.serve(prevFolder + "/index.json", testsupport::folderListing(prevFolder, {"primary_doc.xml", "table.xml"}));
  server.serve(prevFolder + "/primary_doc.xml", primaryDoc("06-30-2023", "17000000"));
  // One position is enough for the comparison: 150000 shares worth 17000000, matching the total
  // stated in the primary document.
  server.serve(prevFolder + "/table.xml", infoTable({{"AMAZON COM INC", "023135106", "17000000", "150000"}}));
  // Two filings cover 2023-06-30. The amendment is the later of them and stands first, so choosing
  // by period alone would pick the wrong one.
  server.serve(testsupport::submissionsPath(kLtsCik),
            testsupport::submissionsBody(
                kLtsCik, "LTS One Management LP", {},
                {{"0001894188-23-000007", "13F-HR", "2023-11-14", "2023-09-30", "xslForm13F_X02/primary_doc.xml"},
                 {"0001894188-23-000006", "13F-HR/A", "2023-08-20", "2023-06-30", "xslForm13F_X02/primary_doc.xml"},
                 {"0001894188-23-000004", "13F-HR", "2023-08-14", "2023-06-30", "xslForm13F_X02/primary_doc.xml"}}));

  ThirteenF r(run, ltsFiling(server, "0001894188-23-000007", "2023-11-14", "2023-09-30"));
  EXPECT_EQ(r.holdings.rowCount(), 14u);
  EXPECT_EQ(r.total_value(), 454926000);
  EXPECT_EQ(r.management_company_name, "LTS One Management LP");

  // The quarter to look for is the one ending before 2023-09-30, that is 2023-06-30, and the
  // candidates come from the submissions list served above.
  auto prev = r.previous_holding_report(run);
  ASSERT_TRUE(prev);
  EXPECT_EQ(prev->filing.accession_number, "0001894188-23-000004");  // the amendment left out
  EXPECT_EQ(prev->period(), "2023-06-30");

  auto cmp = r.compare_holdings(run);
  ASSERT_TRUE(cmp);
  EXPECT_EQ(cmp->previous_period, "2023-06-30");
  // Still 14 rows, because the only earlier position is also held now and so adds none.
  EXPECT_EQ(cmp->data.rowCount(), 14u);
  auto amazon = cmp->data.filter([&](std::size_t i) { return text(cmp->data, i, "Cusip") == "023135106"; });
  ASSERT_EQ(amazon.rowCount(), 1u);
  // Fewer shares make it DECREASED even though the value went up. The drop of 12500 leaves 137500
  // shares, now worth 17479000.
  EXPECT_EQ(text(amazon, 0, "Status"), "DECREASED");
  EXPECT_EQ(integer(amazon, 0, "ShareChange"), -12500);
  EXPECT_EQ(integer(amazon, 0, "ValueChange"), 479000);
}

TEST_F(ThirteenFFilingTest, NoPreviousQuarterAndBadFilings) {
  // Only the period 2023-03-31 comes before the report, two quarters back, while the quarter
  // wanted ends on 2023-06-30.
  server.serve(testsupport::submissionsPath(kLtsCik),
            testsupport::submissionsBody(
                kLtsCik, "LTS One Management LP", {},
                {{"0001894188-23-000007", "13F-HR", "2023-11-14", "2023-09-30", "xslForm13F_X02/primary_doc.xml"},
                 {"0001894188-23-000001", "13F-HR", "2023-05-15", "2023-03-31", "xslForm13F_X02/primary_doc.xml"}}));
  ThirteenF r(run, ltsFiling(server, "0001894188-23-000007", "2023-11-14", "2023-09-30"));
  EXPECT_FALSE(r.previous_holding_report(run));  // a quarter skipped is no previous quarter
  // With nothing to compare against, the result is empty and not a table in which every position
  // looks new.
  EXPECT_FALSE(r.compare_holdings(run));

  Filing wrongShape = ltsFiling(server, "../../x", "2023-11-14", "2023-09-30");
  // The accession number does not have the required shape, which is a SecError like a wrong form
  // type.
  EXPECT_THROW(ThirteenF(run, wrongShape), SecError);
  Filing notThirteenF = ltsFiling(server, "0001894188-23-000007", "2023-11-14", "2023-09-30");
  notThirteenF.form = "10-K";
  // A constructor has no empty result to give, so another form type throws here, where form4Report
  // returns nothing.
  EXPECT_THROW(ThirteenF(run, notThirteenF), SecError);
  Filing noFolder = ltsFiling(server, "0001894188-23-000099", "2023-11-14", "2023-09-30");
  // The number is well formed but no such folder is served. The test asks only for some exception
  // and leaves its type open.
  EXPECT_ANY_THROW(ThirteenF(run, noFolder));
}

}  // namespace sec_thirteenf_test
