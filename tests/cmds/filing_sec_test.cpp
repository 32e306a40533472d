// filing end to end through the local SEC stand-in: Microsoft's recorded submissions, a filing
// index page, and the error roads.
#include "sec_cmd_fixture.hpp"

namespace qtest {

namespace {

// Used with its dashes in commands and file names; links into the archive folder carry the same
// digits without them.
const char* const kTenQ = "0001193125-26-027207";

using FilingSecTest = SecCmdTest;

// One row of the list, as the recorded submissions of Microsoft state it.
Value filingRow(const char* form, const char* filed, const char* period, const char* accession, bool xbrl,
          std::int64_t size, const char* document) {
  // One flag fills both XBRL fields, which agree in the rows checked here. Tests compare whole
  // rows, so an additional or missing key fails as well.
  return Value{{"form", form},
               {"filing_date", filed},
               {"period_of_report", period},
               {"accession_number", accession},
               {"is_xbrl", xbrl},
               {"is_inline_xbrl", xbrl},
               {"size", size},
               {"primary_document", document}};
}

// The filing index page of Microsoft's 10-Q, listing its documents and exhibits.
std::string tenQIndexPage() {
  // Makes one table row: sequence, description, linked document, type and size. The type column is
  // what tells an exhibit (EX-31.1) from the report itself and from a graphic.
  auto row = [](int seq, const char* desc, const char* doc, const char* type) {
    return "<tr><td scope=\"row\">" + std::to_string(seq) + "</td><td scope=\"row\">" + desc +
           "</td><td scope=\"row\"><a href=\"/Archives/edgar/data/789019/000119312526027207/" + doc + "\">" + doc +
           "</a></td><td scope=\"row\">" + type + "</td><td scope=\"row\">1000</td></tr>\n";
  };
  // The page gives a filing date but no period, although the detail answers one; that period
  // agrees with the filing's row in the list.
  return std::string("<html><body><div id=\"formDiv\"><div class=\"formGrouping\">") +
         "<div class=\"infoHead\">Filing Date</div><div class=\"info\">2026-01-28</div></div></div>\n" +
         "<table class=\"tableFile\" summary=\"Document Format Files\">\n"
         "<tr><th scope=\"col\">Seq</th><th scope=\"col\">Description</th><th scope=\"col\">Document</th>"
         "<th scope=\"col\">Type</th><th scope=\"col\">Size</th></tr>\n" +
         row(1, "10-Q", "msft-20251231.htm", "10-Q") +
         row(2, "CERTIFICATION OF CEO PURSUANT TO SECTION 302", "msft-exhibit311.htm", "EX-31.1") +
         row(3, "CERTIFICATION OF CFO PURSUANT TO SECTION 302", "msft-exhibit312.htm", "EX-31.2") +
         row(4, "SECTION 906 CERTIFICATION", "msft-exhibit321.htm", "EX-32.1") +
         row(5, "GRAPHIC", "g1.jpg", "GRAPHIC") + "</table>\n</body></html>\n";
}

}  // namespace

// The list shows the first 30 filings of every form in the submissions' order; a filing without
// a period keeps the empty text.
TEST_F(FilingSecTest, ListsTheFirstThirtyFilings) {
  // Typed in small letters and answered in capitals.
  Value got = runNet("filing msft");
  EXPECT_EQ(got["symbol"], "MSFT");
  EXPECT_EQ(got["count"], 30);
  const Value& rows = got["filings"];
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[0], filingRow("4", "2026-03-03", "2026-03-02", "0000789019-26-000046", false, 4383, "xslF345X05/form4.xml"));
  // The filing without a period: the key stays, with an empty text.
  EXPECT_EQ(rows[20], filingRow("IRANNOTICE", "2026-01-28", "", "0001193125-26-027232", false, 10669,
                          "msft_fy26_q2_irannotice.htm"));
  EXPECT_EQ(rows[21], filingRow("10-Q", "2026-01-28", "2025-12-31", kTenQ, true, 30063042, "msft-20251231.htm"));
  EXPECT_EQ(rows[29], filingRow("4", "2025-12-16", "2025-12-15", "0000789019-25-000132", false, 4375, "xslF345X05/form4.xml"));
}

// One form, matched without regard to case, lists all its filings; a third word changes nothing.
TEST_F(FilingSecTest, ListsOneForm) {
  // The form is picked out before the list is cut. The plain list ends at December 2025 after 30
  // filings, while this one reaches back to January 2020.
  Value want = runNet("filing MSFT 10-Q");
  EXPECT_EQ(want["count"], 19);
  const Value& rows = want["filings"];
  ASSERT_EQ(rows.size(), 19u);
  for (const auto& r : rows) EXPECT_EQ(r["form"], "10-Q");
  EXPECT_EQ(rows[0], filingRow("10-Q", "2026-01-28", "2025-12-31", kTenQ, true, 30063042, "msft-20251231.htm"));
  EXPECT_EQ(rows[1], filingRow("10-Q", "2025-10-29", "2025-09-30", "0001193125-25-256321", true, 24565853, "msft-20250930.htm"));
  EXPECT_EQ(rows[18], filingRow("10-Q", "2020-01-29", "2019-12-31", "0001564590-20-002450", true, 21244567,
                          "msft-10q_20191231.htm"));
  // The plural command name, small letters and a trailing accession number must give the same
  // answer as above. Without the word detail that number is not looked up, though it does not
  // belong to this list.
  for (const char* line : {"filings msft 10-q", "filing MSFT 10-Q 0000320193-25-000045"})
    EXPECT_EQ(runNet(line), want) << line;
}

TEST_F(FilingSecTest, DetailOfOneFilingWithItsExhibits) {
  // Both pages must be served before the command runs. The folder path is built from the company
  // number and the accession number.
  std::string folder = testsupport::secFolderPath(789019, kTenQ);
  sec.serve(folder + "/" + kTenQ + "-index.htm", tenQIndexPage());
  sec.serve(folder + "/index.json",
            testsupport::folderListing(folder, {"msft-20251231.htm", "msft-exhibit311.htm", "msft-exhibit312.htm",
                                                "msft-exhibit321.htm", "g1.jpg"}));
  // The word detail is accepted in either case.
  Value got = runNet(std::string("filing MSFT Detail ") + kTenQ);
  // Five documents are on the page but three are exhibits: the 10-Q itself and the graphic are
  // left out. An exhibit's number is its type without the EX- prefix, so EX-31.1 becomes 31.1. The
  // url is that of the index page, not of the report.
  Value want{{"symbol", "MSFT"},
             {"company", "MICROSOFT CORP"},
             {"cik", 789019},
             {"form", "10-Q"},
             {"filing_date", "2026-01-28"},
             {"period_of_report", "2025-12-31"},
             {"accession_number", kTenQ},
             {"is_xbrl", true},
             {"url", sec.url(folder + "/" + kTenQ + "-index.htm")},
             {"exhibits",
              Value::array({{{"number", "31.1"}, {"description", "CERTIFICATION OF CEO PURSUANT TO SECTION 302"}},
                            {{"number", "31.2"}, {"description", "CERTIFICATION OF CFO PURSUANT TO SECTION 302"}},
                            {{"number", "32.1"}, {"description", "SECTION 906 CERTIFICATION"}}})}};
  EXPECT_EQ(got, want);
}

// A missing, malformed or unknown accession number answers an error and reads no filing.
TEST_F(FilingSecTest, DetailRefusesWhatCannotNameAFiling) {
  // A quoted blank counts as missing. Eighteen digits without dashes are refused rather than put
  // into shape, and a number of the right form that the company has not filed is reported as not
  // found.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"filing MSFT detail", "Accession number is required. Usage: filing <symbol> detail <accession_number>"},
      {"filing MSFT detail \"  \"", "Accession number is required. Usage: filing <symbol> detail <accession_number>"},
      {"filing MSFT detail 12345", "Invalid accession number '12345'. Expected ##########-##-######"},
      {"filing MSFT DETAIL 000119312526027207", "Invalid accession number '000119312526027207'. Expected ##########-##-######"},
      {"filing MSFT detail 0000000000-00-000000", "Filing not found: 0000000000-00-000000"},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(runNet(line), (Value{{"error", message}})) << line;
  // The refusals come before any document is fetched, so no archive page may have been asked for.
  EXPECT_FALSE(requested("/Archives/"));
  // These are answers to the user alone; an unknown symbol, tested next, is logged too.
  EXPECT_FALSE(sink->contains("[filing]")) << ::testing::PrintToString(sink->lines);
}

TEST_F(FilingSecTest, AnUnknownSymbolIsReportedAndLogged) {
  // Both the list and the detail form must look up the company first, so they give the same error,
  // with the symbol in capitals.
  for (const char* line : {"filing ZZZZQ", "filing zzzzq detail 0001193125-26-027207"}) {
    Value got = runNet(line);
    // Stops the test unless there is exactly one key, since the next line reads the error as a
    // string.
    ASSERT_EQ(got.size(), 1u) << got.dump();
    // Compares the start alone; the cause that follows the colon is left open.
    EXPECT_EQ(got["error"].get<std::string>().rfind("Failed to get company ZZZZQ: ", 0), 0u) << got.dump();
  }
  EXPECT_TRUE(sink->contains("error|[filing] Failed to get company ZZZZQ: ")) << ::testing::PrintToString(sink->lines);
}

}  // namespace qtest
