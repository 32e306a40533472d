// filing end to end through the local SEC stand-in: Microsoft's recorded submissions, a filing
// index page, and the error roads.
#include <nlohmann/json.hpp>

#include "sec_cmd_fixture.hpp"

namespace qtest {

namespace {

const char* const kTenQ = "0001193125-26-027207";

class FilingSecTest : public SecCmdTest {
 protected:
  // The filing rows of the recorded submissions' recent filings, of `form` only when given.
  static Value recordedRows(const std::string& form = "", std::size_t limit = 30) {
    auto s = nlohmann::json::parse(testsupport::secFixture("submissions/CIK0000789019.json"));
    const auto& r = s["filings"]["recent"];
    Value rows = Value::array();
    for (std::size_t i = 0; i < r["form"].size() && rows.size() < limit; ++i) {
      if (!form.empty() && r["form"][i] != form) continue;
      rows.push_back(Value{{"form", r["form"][i]},
                           {"filing_date", r["filingDate"][i]},
                           {"period_of_report", r["reportDate"][i]},
                           {"accession_number", r["accessionNumber"][i]},
                           {"is_xbrl", r["isXBRL"][i].get<int>() != 0},
                           {"is_inline_xbrl", r["isInlineXBRL"][i].get<int>() != 0},
                           {"size", r["size"][i].get<std::int64_t>()},
                           {"primary_document", r["primaryDocument"][i]}});
    }
    return rows;
  }
};

// The filing index page of Microsoft's 10-Q, listing its documents and exhibits.
std::string tenQIndexPage() {
  auto row = [](int seq, const char* desc, const char* doc, const char* type) {
    return "<tr><td scope=\"row\">" + std::to_string(seq) + "</td><td scope=\"row\">" + desc +
           "</td><td scope=\"row\"><a href=\"/Archives/edgar/data/789019/000119312526027207/" + doc + "\">" + doc +
           "</a></td><td scope=\"row\">" + type + "</td><td scope=\"row\">1000</td></tr>\n";
  };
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

// The list shows the first 30 filings of every form, as the submissions give them.
TEST_F(FilingSecTest, ListsTheFirstThirtyFilings) {
  Value got = runNet("filing msft");
  Value want{{"symbol", "MSFT"}, {"count", 30}, {"filings", recordedRows()}};
  EXPECT_EQ(got, want);
}

TEST_F(FilingSecTest, ListsOneForm) {
  Value rows = recordedRows("10-Q");
  ASSERT_GT(rows.size(), 10u);
  auto count = static_cast<std::int64_t>(rows.size());
  for (const char* line : {"filing MSFT 10-Q", "filings msft 10-q", "filing MSFT 10-Q 0000320193-25-000045"})
    EXPECT_EQ(runNet(line), (Value{{"symbol", "MSFT"}, {"count", count}, {"filings", rows}})) << line;
  EXPECT_EQ(rows[0]["accession_number"], kTenQ);
}

TEST_F(FilingSecTest, DetailOfOneFilingWithItsExhibits) {
  std::string folder = testsupport::secFolderPath(789019, kTenQ);
  sec.serve(folder + "/" + kTenQ + "-index.htm", tenQIndexPage());
  sec.serve(folder + "/index.json",
            testsupport::folderListing(folder, {"msft-20251231.htm", "msft-exhibit311.htm", "msft-exhibit312.htm",
                                                "msft-exhibit321.htm", "g1.jpg"}));
  Value got = runNet(std::string("filing MSFT Detail ") + kTenQ);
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
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"filing MSFT detail", "Accession number is required. Usage: filing <symbol> detail <accession_number>"},
      {"filing MSFT detail \"  \"", "Accession number is required. Usage: filing <symbol> detail <accession_number>"},
      {"filing MSFT detail 12345", "Invalid accession number '12345'. Expected ##########-##-######"},
      {"filing MSFT DETAIL 000119312526027207", "Invalid accession number '000119312526027207'. Expected ##########-##-######"},
      {"filing MSFT detail 0000000000-00-000000", "Filing not found: 0000000000-00-000000"},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(runNet(line), (Value{{"error", message}})) << line;
  EXPECT_FALSE(requested("/Archives/"));
  EXPECT_FALSE(sink->contains("[filing]")) << ::testing::PrintToString(sink->lines);
}

TEST_F(FilingSecTest, AnUnknownSymbolIsReportedAndLogged) {
  for (const char* line : {"filing ZZZZQ", "filing zzzzq detail 0001193125-26-027207"}) {
    Value got = runNet(line);
    ASSERT_EQ(got.size(), 1u) << got.dump();
    EXPECT_EQ(got["error"].get<std::string>().rfind("Failed to get company ZZZZQ: ", 0), 0u) << got.dump();
  }
  EXPECT_TRUE(sink->contains("error|[filing] Failed to get company ZZZZQ: ")) << ::testing::PrintToString(sink->lines);
}

}  // namespace qtest
