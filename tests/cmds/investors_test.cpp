// investors: LTS One's recorded 13F report and a hand-made previous quarter, read through the
// local SEC stand-in.
#include "sec_cmd_fixture.hpp"

namespace qtest {

namespace {

// Checks the investors command's three answers, the snapshot, the top positions and the changes
// between quarters, along with its error texts. Each test first tells the local SEC server which
// filings a filer has, then runs command lines against it. The latest report is a recorded one
// whose figures are fixed, while the quarter before is generated here so that each kind of change
// occurs. The submissions list leads to a filing folder, whose index leads to the primary document
// and the information table, so a test can break the chain at a chosen link.
const long long kLts = 1894188;
const std::string kLatest = "0001894188-23-000007";
const std::string kPrevious = "0001894188-23-000004";
// This path has a subfolder, but folder() serves primary_doc.xml directly in the filing folder.
const std::string kPrimary = "xslForm13F_X02/primary_doc.xml";

// The period is pasted in as given, month first: 06-30-2023 here is expected back as 2023-06-30.
// The fixed summary totals match the four rows of previousQuarter: 150, 80, 17 and 5 million make
// 252000000.
std::string primaryDoc(const std::string& period) {
  return R"(<?xml version="1.0"?>
<edgarSubmission xmlns="http://www.sec.gov/edgar/thirteenffiler">
  <formData>
    <coverPage><reportCalendarOrQuarter>)" +
         period + R"(</reportCalendarOrQuarter><filingManager><name>LTS One Management LP</name></filingManager>
      <reportType>13F HOLDINGS REPORT</reportType></coverPage>
    <summaryPage><tableEntryTotal>4</tableEntryTotal><tableValueTotal>252000000</tableValueTotal></summaryPage>
  </formData>
</edgarSubmission>)";
}

// Every element carries the ns1 prefix, unlike the primary document with its default namespace, so
// both ways of writing a namespace get read. Rows keep the order given, and their values are whole
// dollars.
std::string infoTable(const std::vector<std::tuple<std::string, std::string, long long, long long>>& rows) {
  std::string xml = R"(<?xml version="1.0"?><ns1:informationTable xmlns:ns1="http://www.sec.gov/edgar/document/thirteenf/informationtable">)";
  for (const auto& [issuer, cusip, value, shares] : rows)
    xml += "<ns1:infoTable><ns1:nameOfIssuer>" + issuer + "</ns1:nameOfIssuer><ns1:titleOfClass>COM</ns1:titleOfClass><ns1:cusip>" +
           cusip + "</ns1:cusip><ns1:value>" + std::to_string(value) + "</ns1:value><ns1:shrsOrPrnAmt><ns1:sshPrnamt>" +
           std::to_string(shares) + "</ns1:sshPrnamt><ns1:sshPrnamtType>SH</ns1:sshPrnamtType></ns1:shrsOrPrnAmt></ns1:infoTable>";
  return xml + "</ns1:informationTable>";
}

// Holds the filings the tests share. A test calls listFilings or previousQuarter once before its
// first command, as the command finds reports through the submissions list.
class InvestorsTest : public SecCmdTest {
 protected:

  // LTS One's submissions: the recorded report, then what `older` adds.
  void listFilings(std::vector<testsupport::SubmittedFiling> older = {}) {
    // The recorded report goes first and older ones follow, so the list runs from newest to
    // oldest. Each entry holds accession, form, filing date, report period and primary document.
    std::vector<testsupport::SubmittedFiling> filings = {{kLatest, "13F-HR", "2023-11-14", "2023-09-30", kPrimary}};
    filings.insert(filings.end(), older.begin(), older.end());
    sec.serve(testsupport::submissionsPath(kLts), testsupport::submissionsBody(kLts, "LTS One Management LP", {}, filings));
  }
  // A hand-made filing folder of LTS One holding a primary document and an information table.
  void folder(const std::string& accession, const std::string& primary, const std::string& table) {
    std::string path = testsupport::secFolderPath(kLts, accession);
    // The index has to name both files, because serving them alone would not list them in the
    // folder.
    sec.serve(path + "/index.json", testsupport::folderListing(path, {"primary_doc.xml", "infotable.xml"}));
    sec.serve(path + "/primary_doc.xml", primary);
    sec.serve(path + "/infotable.xml", table);
  }
  // Each row sets up one outcome against the recorded report: the same share count for FLAVORS,
  // fewer shares than now for IRHYTHM, more than now for AMAZON, and a position since closed for
  // OLD CO.
  void previousQuarter() {
    listFilings({{kPrevious, "13F-HR", "2023-08-14", "2023-06-30", kPrimary}});
    folder(kPrevious, primaryDoc("06-30-2023"),
           infoTable({{"INTERNATIONAL FLAVORS&FRAGRA", "459506101", 150000000, 2265000},
                      {"IRHYTHM TECHNOLOGIES INC", "450056106", 80000000, 700000},
                      {"AMAZON COM INC", "023135106", 17000000, 150000},
                      {"OLD CO", "000000009", 5000000, 1000}}));
  }
};

// Expected entry for a holding with no ticker and no put or call mark, which the answer gives as
// empty strings rather than leaving the keys out.
Value holding(const char* issuer, const char* cusip, long long value, double shares, double pct) {
  return Value{{"issuer", issuer}, {"ticker", ""},          {"cusip", cusip}, {"value", value},
               {"shares", shares}, {"pct_portfolio", pct}, {"put_call", ""}};
}

TEST_F(InvestorsTest, SnapshotOfTheRecordedReportHoldsItsFourteenHoldings) {
  listFilings();
  // Leading zeros, the inv alias, the word snapshot and blanks around the number must all give the
  // same answer. The trailing 10 without top does not shorten the list.
  for (const std::string line : {"investors 1894188", "investors 0001894188", "inv 1894188 snapshot",
                                 "investors \" 1894188 \" 10"}) {
    SCOPED_TRACE(line);
    Value got = runNet(line);
    ASSERT_FALSE(got.contains("error")) << got.dump();
    // Collects the keys in iteration order, so the order of the fields is checked as well as their
    // presence.
    std::vector<std::string> keys;
    for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"manager", "cik", "report_period", "total_holdings", "total_value",
                                              "count", "holdings"}));
    EXPECT_EQ(got["manager"], "LTS One Management LP");
    EXPECT_EQ(got["cik"], "1894188");
    EXPECT_EQ(got["report_period"], "2023-09-30");
    EXPECT_EQ(got["total_holdings"], 14);
    EXPECT_EQ(got["total_value"], 454926000);
    EXPECT_EQ(got["count"], 14);
    ASSERT_EQ(got["holdings"].size(), 14u);
    // The listed values must add up to total_value, so no row is dropped or counted twice.
    long long sum = 0;
    for (const auto& h : got["holdings"]) sum += h["value"].get<long long>();
    EXPECT_EQ(sum, 454926000);
    // The percentage is the holding's share of the total value: 154405000 / 454926000 gives 33.94.
    EXPECT_EQ(got["holdings"][0], holding("INTERNATIONAL FLAVORS&FRAGRA", "459506101", 154405000, 2265000.0, 33.94));
    EXPECT_EQ(got["holdings"][13], holding("COSTAR GROUP INC", "22160N109", 7689000, 100000.0, 1.69));
  }
}

TEST_F(InvestorsTest, TopTakesTheFirstPositionsByValue) {
  listFilings();
  Value top5 = runNet("investors 1894188 top 5");
  ASSERT_EQ(top5["count"], 5) << top5.dump();
  // Top shortens only the list and its count; the totals still describe the whole report.
  EXPECT_EQ(top5["total_holdings"], 14);
  EXPECT_EQ(top5["total_value"], 454926000);
  std::vector<std::string> issuers;
  for (const auto& h : top5["holdings"]) issuers.push_back(h["issuer"]);
  EXPECT_EQ(issuers, (std::vector<std::string>{"INTERNATIONAL FLAVORS&FRAGRA", "IRHYTHM TECHNOLOGIES INC",
                                               "FOMENTO ECONOMICO MEXICANO S", "HUMANA INC",
                                               "INTERCONTINENTAL EXCHANGE IN"}));
  // The percentage stays relative to the full portfolio, 22004000 / 454926000 = 4.84, not to the
  // five rows shown.
  EXPECT_EQ(top5["holdings"][4], holding("INTERCONTINENTAL EXCHANGE IN", "45866F104", 22004000, 200000.0, 4.84));

  // Zero, negative, fractional or partly numeric limits give the full list, as does a limit above
  // 14. Leading zeros are accepted, so 007 means 7, and the word top matches in any case.
  std::vector<std::pair<std::string, int>> counts = {
      {"top", 14}, {"TOP 0", 14}, {"Top 007", 7}, {"top -5", 14}, {"top 3x", 14}, {"top 2.5", 14}, {"top 99", 14}};
  for (const auto& [words, count] : counts) EXPECT_EQ(runNet("investors 1894188 " + words)["count"], count) << words;
}

TEST_F(InvestorsTest, ChangesAgainstTheHandMadePreviousQuarter) {
  previousQuarter();
  // The mode word is matched regardless of case, and a further word has no effect.
  Value got = runNet("investors 1894188 CHANGES ignored");
  ASSERT_FALSE(got.contains("error")) << got.dump();
  std::vector<std::string> keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  // Groups in the order of their first rows (by value): the unchanged IFF position comes first.
  EXPECT_EQ(keys, (std::vector<std::string>{"manager", "cik", "report_period", "unchanged", "increased", "reduced",
                                            "previous_period"}));
  EXPECT_EQ(got["manager"], "LTS One Management LP");
  EXPECT_EQ(got["report_period"], "2023-09-30");
  EXPECT_EQ(got["previous_period"], "2023-06-30");
  // The three groups sum to 15: the 14 current holdings plus OLD CO, which exists only in the
  // previous quarter.
  EXPECT_EQ(got["unchanged"]["count"], 1);
  EXPECT_EQ(got["increased"]["count"], 12);  // IRHYTHM and the 11 new positions
  EXPECT_EQ(got["reduced"]["count"], 2);     // AMAZON and the closed OLD CO
  // Share counts decide the group, not value: IRHYTHM is increased although its value fell. Shares
  // go from 700000 to 774748, which is 74748 or 10.68 percent. The value change of -6972000 on
  // 80000000 is -8.715 percent, a halfway case expected as -8.71, so another way of rounding can
  // break this line.
  EXPECT_EQ(got["increased"]["items"][0],
            (Value{{"issuer", "IRHYTHM TECHNOLOGIES INC"},
                   {"ticker", ""},
                   {"cusip", "450056106"},
                   {"value", 73028000},
                   {"shares", 774748.0},
                   {"prev_value", 80000000},
                   {"prev_shares", 700000.0},
                   {"share_change", 74748.0},
                   {"share_change_pct", 10.68},
                   {"value_change", -6972000},
                   {"value_change_pct", -8.71}}));
  // A position missing from the previous quarter counts as increased from zero, so its share
  // change is its whole holding.
  const Value& fresh = got["increased"]["items"][1];
  EXPECT_EQ(fresh["issuer"], "FOMENTO ECONOMICO MEXICANO S");
  EXPECT_EQ(fresh["prev_shares"], 0.0);
  EXPECT_EQ(fresh["share_change"], 290000.0);
  // A new position has no previous figure to be a percentage of.
  EXPECT_TRUE(fresh["share_change_pct"].is_null()) << fresh.dump();
  EXPECT_TRUE(fresh["value_change_pct"].is_null()) << fresh.dump();
  // The reverse of IRHYTHM: 12500 of 150000 shares were sold, -8.33 percent, yet the value rose by
  // 2.82 percent.
  Value amazon = got["reduced"]["items"][0];
  EXPECT_EQ(amazon["share_change"], -12500.0);
  EXPECT_EQ(amazon["share_change_pct"], -8.33);
  EXPECT_EQ(amazon["value_change_pct"], 2.82);
  // A closed position has no current row, so its issuer and CUSIP come from the previous report
  // and its current figures are zero, making both changes -100 percent.
  EXPECT_EQ(got["reduced"]["items"][1],
            (Value{{"issuer", "OLD CO"},
                   {"ticker", ""},
                   {"cusip", "000000009"},
                   {"value", 0},
                   {"shares", 0.0},
                   {"prev_value", 5000000},
                   {"prev_shares", 1000.0},
                   {"share_change", -1000.0},
                   {"share_change_pct", -100.0},
                   {"value_change", -5000000},
                   {"value_change_pct", -100.0}}));
}

// A ticker map that cannot be read is no unknown ticker: the answer names the failure.
TEST_F(InvestorsTest, AnUnreachableServiceIsNoUnknownTicker) {
  // Both addresses point at a closed port, so the ticker lookup is refused whichever of them it
  // uses.
  core->services.secArchivesUrl = core->services.secDataUrl = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
  std::string error = runNet("investors BRK-B").value("error", "");
  EXPECT_TRUE(error.starts_with("Failed to resolve CIK from BRK-B: ")) << error;
  EXPECT_EQ(error.find("Could not resolve"), std::string::npos) << error;
}

// Walks the failures from argument checks through lookup to loading. Each must come back as an
// answer holding an error, not as an exception.
TEST_F(InvestorsTest, FailuresAnswerTheirErrors) {
  // LTS One has no report for the quarter before.
  listFilings({{"0001894188-23-000001", "13F-HR", "2023-05-15", "2023-03-31", kPrimary}});
  // Filer 1000001 has a malformed information table; 1000002 lists an accession of the wrong
  // shape; 1000003 has no folder at all.
  auto filer = [&](long long cik, const std::string& accession) {
    // Only the submissions list is served here; a filer gets a folder only if the test adds one,
    // which is how 1000003 fails at loading.
    sec.serve(testsupport::submissionsPath(cik),
              testsupport::submissionsBody(cik, "Filer " + std::to_string(cik), {},
                                           {{accession, "13F-HR", "2024-02-14", "2023-12-31", kPrimary}}));
  };
  filer(1000001, "0001000001-24-000001");
  std::string path = testsupport::secFolderPath(1000001, "0001000001-24-000001");
  sec.serve(path + "/index.json", testsupport::folderListing(path, {"primary_doc.xml", "infotable.xml"}));
  sec.serve(path + "/primary_doc.xml", primaryDoc("12-31-2023"));
  // The empty CUSIP is the one defect in this filing, so the error must name entry 1 of the table.
  sec.serve(path + "/infotable.xml", infoTable({{"BAD", "", 1, 1}}));
  filer(1000002, "../../../etc");
  filer(1000003, "0001000003-24-000001");

  // Set prefix where only the start of the message is fixed and the rest comes from the underlying
  // failure.
  struct Case {
    std::string line, error;
    bool prefix = false;
  };
  // In the last case the only older report is for 2023-03-31, two quarters before 2023-09-30. It
  // must not be compared in place of the missing one for June.
  std::vector<Case> cases = {
      {"investors", "CIK or ticker is required. Usage: investors <cik_or_ticker>"},
      {"investors \"   \"", "CIK or ticker is required. Usage: investors <cik_or_ticker>"},
      {"investors nosuchco", "Could not resolve CIK from: nosuchco"},
      {"investors 0000", "Failed to get company for CIK 0000: ", true},
      {"investors 99999999999999999999999",
       "Failed to get company for CIK 99999999999999999999999: no filer has the CIK 99999999999999999999999"},
      // More than a CIK's ten digits: refused without a request.
      {"investors 12345678901", "Failed to get company for CIK 12345678901: no filer has the CIK 12345678901"},
      {"investors MSFT", "No 13F filings found for CIK 789019"},
      {"investors 1000001", "Failed to load 13F data: malformed information table: entry 1 has no CUSIP"},
      {"investors 1000002", "Failed to load 13F data: accession number of the wrong shape: '../../../etc'"},
      {"investors 1000003", "Failed to load 13F data: ", true},
      {"investors 1894188 changes", "Previous quarter holdings unavailable for comparison"},
  };
  for (const auto& c : cases) {
    Value got = runNet(c.line);
    // The error must be the only key, with no half-filled report beside it.
    ASSERT_EQ(got.size(), 1u) << c.line << ": " << got.dump();
    std::string error = got.value("error", "");
    if (c.prefix)
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.line << ": " << error;
    else
      EXPECT_EQ(error, c.error) << c.line;
  }
  // A load failure is also logged at error level with the CIK, besides being answered.
  EXPECT_TRUE(sink->contains("error|[investors] Failed to load 13F for CIK 1000001: malformed information table"));
}

}  // namespace

}  // namespace qtest
