/*
 * Follows filings from a company's submissions down to the files in a single filing's folder. The
 * first tests list Microsoft's recorded filings, filter them, add the older pages on request and
 * turn the result into a table. The later ones use a filing of Apple built by hand, because the
 * folder functions take a Filing and need no company lookup first. There the folder listing
 * supplies names and sizes, and the filing's index page adds the types and descriptions from which
 * exhibits are picked. Many tests replace an answer on the server midway, so the order of serving
 * and asking matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/sec_fixture.hpp"

namespace {

using namespace quorvane::clients::sec;
using sectest::SecTest;

std::vector<std::string> formsOf(const std::vector<Filing>& filings) {
  std::vector<std::string> out;
  for (const auto& f : filings) out.push_back(f.form);
  return out;
}

TEST_F(SecTest, FilingsFilteredByFormAndAccession) {
  auto msft = findCompany(run, "MSFT");
  // The counts belong to the recorded submissions and change with them. Form 4 drops from 737 to
  // 733 without amendments, and SC 13G from 10 to 0, so those ten are amendments. "10-" finds
  // nothing because the form is compared whole, not as a prefix. When form and accession number
  // are both given, a filing must match both. An empty firstAccession skips that check.
  struct Case {
    FilingQuery query;
    std::size_t count;
    std::string firstAccession;
  } cases[] = {
      {{}, 1002, "0000789019-26-000046"},
      {{.form = "10-K"}, 6, "0000950170-25-100235"},
      {{.form = "10-Q"}, 19, "0001193125-26-027207"},
      {{.form = "4"}, 737, "0000789019-26-000046"},
      {{.form = "4", .amendments = false}, 733, "0000789019-26-000046"},
      {{.form = "SC 13G"}, 10, ""},
      {{.form = "SC 13G", .amendments = false}, 0, ""},
      {{.form = "10-"}, 0, ""},
      {{.accession_number = "0000950170-24-087843"}, 1, "0000950170-24-087843"},
      {{.form = "10-Q", .accession_number = "0000950170-24-087843"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto filings = getFilings(run, msft, c.query);
    // A wrong count ends the test here, before front() could be called on an empty list.
    ASSERT_EQ(filings.size(), c.count) << c.query.form.value_or("-");
    if (!c.firstAccession.empty()) {
      EXPECT_EQ(filings.front().accession_number, c.firstAccession);
    }
    for (const auto& f : filings) {
      if (c.query.form) {
        EXPECT_TRUE(f.form == *c.query.form || f.form == *c.query.form + "/A") << f.form;
      }
    }
  }
  auto amended = formsOf(getFilings(run, msft, {.form = "4"}));
  EXPECT_EQ(std::count(amended.begin(), amended.end(), "4/A"), 4);
}

TEST_F(SecTest, FilingFieldsNewestFirst) {
  auto msft = findCompany(run, "MSFT");
  auto tenK = getFilings(run, msft, {.form = "10-K"});
  const auto& f = tenK.front();
  EXPECT_EQ(f.cik, 789019);
  EXPECT_EQ(f.company, "MICROSOFT CORP");
  EXPECT_EQ(f.filing_date, "2025-07-30");
  EXPECT_EQ(f.period_of_report, "2025-06-30");
  EXPECT_EQ(f.acceptance_datetime, "2025-07-30T20:11:40.000Z");
  EXPECT_EQ(f.act, "34");
  EXPECT_EQ(f.file_number, "001-37845");
  EXPECT_EQ(f.film_number, "251167157");
  EXPECT_EQ(f.size, 34889671);
  EXPECT_TRUE(f.is_xbrl);
  EXPECT_TRUE(f.is_inline_xbrl);
  EXPECT_EQ(f.primary_document, "msft-20250630.htm");
  EXPECT_EQ(f.primary_doc_description, "10-K");
  // The folder address uses the plain CIK and the accession number without dashes; the index page
  // inside it keeps the dashes in its name.
  EXPECT_EQ(f.folderUrl(), server.url("/Archives/edgar/data/789019/000095017025100235"));
  EXPECT_EQ(f.url(), server.url("/Archives/edgar/data/789019/000095017025100235/0000950170-25-100235-index.htm"));
  // Dates written as year, month and day sort as text in calendar order, so comparing strings is
  // enough. The strict comparison also requires that no two of these filings share a date.
  for (std::size_t i = 1; i < tenK.size(); ++i) EXPECT_GT(tenK[i - 1].filing_date, tenK[i].filing_date);
}

TEST_F(SecTest, FullLoadReadsTheOlderPages) {
  // Builds an older page with one filing. Such a page holds its columns at the top level, one
  // array per field, and row i is made of the i-th entry of each. The JSON library reads the outer
  // list of pairs as an object and each inner brace as an array of one. Columns such as act or
  // items are left out, and the page must still be readable.
  auto page = [](const std::string& accession, const std::string& form) {
    return nlohmann::json{{"accessionNumber", {accession}}, {"filingDate", {"2010-01-02"}}, {"reportDate", {""}},
                          {"form", {form}}, {"size", {12}}, {"isXBRL", {0}}, {"isInlineXBRL", {0}}}
        .dump();
  };
  server.serve("/submissions/CIK0000789019-submissions-001.json", page("0000789019-10-000001", "10-K"));
  server.serve("/submissions/CIK0000789019-submissions-002.json", page("0000789019-99-000001", "10-K/A"));
  auto msft = findCompany(run, "MSFT");
  // Without the full load the older pages are not requested, and the count stays at the six
  // filings of the main document.
  EXPECT_EQ(getFilings(run, msft, {.form = "10-K"}).size(), 6u);
  EXPECT_EQ(requestsFor("/submissions/CIK0000789019-"), 0u);
  // Each older page adds one match, 6 + 2 = 8; the second is a 10-K/A and counts because
  // amendments are included by default. Both have the same date, and they appear in page order
  // after the recent filings.
  auto all = getFilings(run, msft, {.form = "10-K", .trigger_full_load = true});
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[6].accession_number, "0000789019-10-000001");
  EXPECT_EQ(all[7].form, "10-K/A");
  EXPECT_EQ(all[7].period_of_report, "");

  server.serve("/submissions/CIK0000789019-submissions-002.json", "", 404);
  // The pages read above are cached, so without emptying the directory the 404 would not be seen.
  // A page that is listed but cannot be fetched fails the whole call instead of giving a shorter
  // list.
  std::filesystem::remove_all(server.settings().secCacheDir);
  EXPECT_THROW(getFilings(run, msft, {.trigger_full_load = true}), SecError);
}

TEST_F(SecTest, FilingsTableColumnsAndCells) {
  auto msft = findCompany(run, "MSFT");
  auto filings = getFilings(run, msft, {.form = "10-K"});
  // Becomes row 6, after the six 10-K filings. at(0) throws if the recording has no such filing,
  // where an index would be undefined.
  filings.push_back(getFilings(run, msft, {.form = "IRANNOTICE"}).at(0));  // no report date
  auto t = filingsTable(filings);
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"accession_number", "filing_date", "reportDate", "acceptanceDateTime",
                                                   "act", "form", "fileNumber", "filmNumber", "items", "size", "isXBRL",
                                                   "isInlineXBRL", "primaryDocument", "primaryDocDescription"}));
  ASSERT_EQ(t.rowCount(), 7u);
  EXPECT_EQ(t.at(0, "accession_number"), velkit::Cell(std::string("0000950170-25-100235")));
  EXPECT_EQ(t.at(0, "reportDate"), velkit::Cell(std::string("2025-06-30")));
  EXPECT_EQ(t.at(0, "size"), velkit::Cell(std::int64_t{34889671}));
  EXPECT_EQ(t.at(0, "isXBRL"), velkit::Cell(true));
  // An empty date turns into a missing cell, not into an empty string.
  EXPECT_TRUE(velkit::isMissing(t.at(6, "reportDate")));
  EXPECT_EQ(t.at(6, "form"), velkit::Cell(std::string("IRANNOTICE")));
  // Without filings the table still has its 14 columns, so callers can look columns up by name.
  EXPECT_EQ(filingsTable({}).columns().size(), 14u);
}

TEST_F(SecTest, MissingOrMalformedSubmissionsForFilings) {
  // Built by hand because no lookup would find it. Its CIK 123 is padded to ten digits in the
  // address, which gives CIK0000000123.json.
  Company ghost{123, "GHOST", {}};
  EXPECT_THROW(getFilings(run, ghost), SecError);
  server.serve("/submissions/CIK0000000123.json", R"({"name": "GHOST", "filings": {}})");
  EXPECT_THROW(getFilings(run, ghost), SecError);
  // Two accession numbers but one form: the columns cannot be lined up into rows, so the document
  // is refused.
  server.serve("/submissions/CIK0000000123.json",
               R"({"name": "GHOST", "filings": {"recent": {"accessionNumber": ["a", "b"], "form": ["4"]}}})");
  EXPECT_THROW(getFilings(run, ghost), SecError);
  // This body is accepted at first: a size that is no number is read as 0. The odd page name
  // matters just when the older pages are asked for, and then the call throws.
  server.serve("/submissions/CIK0000000123.json",
               R"({"name": "GHOST", "filings": {"recent": {"accessionNumber": ["a"], "form": ["4"], "size": ["x"]},
                   "files": [{"name": "../../etc/passwd"}]}})");
  EXPECT_EQ(getFilings(run, ghost).at(0).size, 0);
  EXPECT_THROW(getFilings(run, ghost, {.trigger_full_load = true}), SecError);
}

// Apple's 10-Q: the recorded folder, with a document table served by hand.
Filing appleTenQ(const testsupport::SecServer& server) {
  Filing f;
  // Points the filing at the test server. Together with the CIK and the accession number this
  // gives the folder address; the fields not set here keep their defaults.
  f.archives_url = server.url();
  f.cik = 320193;
  f.company = "Apple Inc.";
  f.accession_number = "0000320193-25-000057";
  f.form = "10-Q";
  return f;
}

// The links to "x" and "y" show that a file's name is taken from the link text and not from its
// target. The first row has extra text after the link, the third an encoded ampersand, and the
// second table must be read as well as the first.
constexpr const char* kIndexPage = R"(<html><body>
<table class="tableFile" summary="Document Format Files">
<tr><th scope="col">Seq</th><th scope="col">Description</th><th scope="col">Document</th><th scope="col">Type</th><th scope="col">Size</th></tr>
<tr><td scope="row">1</td><td scope="row">10-Q</td>
<td scope="row"><a href="/ix?doc=/Archives/edgar/data/320193/000032019325000057/aapl-20250329.htm">aapl-20250329.htm</a> &nbsp;&nbsp;<span class="xbrl">iXBRL</span></td>
<td scope="row">10-Q</td><td scope="row">1234</td></tr>
<tr class="blueRow"><td scope="row">2</td><td scope="row">EX-31.1</td><td scope="row"><a href="x">aapl-20250329_ex31.htm</a></td><td scope="row">EX-31.1</td><td>10</td></tr>
<tr><td scope="row">3</td><td scope="row">Certification &amp; more</td><td scope="row"><a href="x">aapl-20250329_ex32.htm</a></td><td scope="row">EX-32.1</td><td>10</td></tr>
</table>
<table class="tableFile" summary="Data Files">
<tr><td>4</td><td>XBRL TAXONOMY EXTENSION SCHEMA DOCUMENT</td><td><a href="y">aapl-20250329.xsd</a></td><td>EX-101.SCH</td><td>1</td></tr>
</table></body></html>)";

TEST_F(SecTest, FolderListingOfApplesTenQ) {
  auto filing = appleTenQ(server);
  auto files = filingFiles(run, filing);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"FilingSummary.xml", "MetaLinks.json", "aapl-20250329.htm", "aapl-20250329.xsd",
                                             "aapl-20250329_cal.xml", "aapl-20250329_def.xml", "aapl-20250329_htm.xml",
                                             "aapl-20250329_lab.xml", "aapl-20250329_pre.xml"}));
  EXPECT_EQ(files[2].size, static_cast<long long>(std::filesystem::file_size(
                               testsupport::secFixturePath("xbrl/aapl-10q-0000320193-25-000057/aapl-20250329.htm"))));
  for (const auto& f : files) EXPECT_EQ(f.type, "") << f.name;  // no index page: no types
  // Exhibits are recognised by type, so without an index page there are none, and this is no
  // error.
  EXPECT_TRUE(exhibits(run, filing).empty());

  auto body = fetchFilingFile(run, filing, "aapl-20250329.xsd");
  EXPECT_EQ(body, testsupport::secFixture("xbrl/aapl-10q-0000320193-25-000057/aapl-20250329.xsd"));
  try {
    fetchFilingFile(run, filing, "nothing.htm");
    ADD_FAILURE();
  } catch (const SecError& e) {
    EXPECT_EQ(std::string(e.what()), "No file nothing.htm in filing 0000320193-25-000057");
  }
  // A name must stay inside the filing's folder: one that climbs out, is empty or absolute, has a
  // dot segment or carries a query is refused with SecError.
  for (const auto* bad : {"../../320194/x.htm", "", "/etc/passwd", "a/./b", "x?y=1"})
    EXPECT_THROW(fetchFilingFile(run, filing, bad), SecError) << bad;
}

TEST_F(SecTest, TypesAndExhibitsFromTheIndexPage) {
  auto filing = appleTenQ(server);
  server.serve("/Archives/edgar/data/320193/000032019325000057/0000320193-25-000057-index.htm", kIndexPage);
  // Replaces the recorded listing. Sizes arrive as text, one of them empty, and the last entry has
  // none.
  server.serve("/Archives/edgar/data/320193/000032019325000057/index.json",
               R"({"directory": {"item": [{"name": "aapl-20250329.htm", "size": "1234"},
                   {"name": "aapl-20250329_ex31.htm", "size": ""}, {"name": "aapl-20250329_ex32.htm", "size": "10"},
                   {"name": "aapl-20250329.xsd", "size": "1"}, {"name": "0000320193-25-000057-index.htm"}]}})");
  auto files = filingFiles(run, filing);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].type, "10-Q");
  EXPECT_EQ(files[0].description, "10-Q");
  EXPECT_EQ(files[0].size, 1234);
  // The index page gives 10 for this file, but the size comes from the listing, where it is empty
  // and reads as 0.
  EXPECT_EQ(files[1].size, 0);
  EXPECT_EQ(files[3].type, "EX-101.SCH");
  EXPECT_EQ(files[4].type, "");
  auto ex = exhibits(run, filing);
  // The types that start with "EX-" count, and the rest of the type is the number, so EX-31.1
  // becomes 31.1. The 10-Q itself and the untyped index page drop out, 5 - 2 = 3.
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex[0].number, "31.1");
  EXPECT_EQ(ex[0].document, "aapl-20250329_ex31.htm");
  EXPECT_EQ(ex[1].description, "Certification & more");
  EXPECT_EQ(ex[2].number, "101.SCH");

  Filing none = filing;
  none.accession_number = "0000320193-25-000099";
  // No listing is served for this folder, which is an error, whereas a missing index page just
  // leaves the types empty.
  EXPECT_THROW(filingFiles(run, none), SecError);
  server.serve("/Archives/edgar/data/320193/000032019325000099/index.json", "{\"directory\": 1}");
  EXPECT_THROW(filingFiles(run, none), SecError);
}

}  // namespace
