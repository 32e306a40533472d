// sec: the command end to end, reading the local SEC stand-in through the SEC EDGAR client.
#include <atomic>
#include <thread>

#include "quorvane/clients/sec_edgar.hpp"
#include "sec_cmd_fixture.hpp"

namespace qtest {

namespace {

struct AppleFiling {
  std::string accession, form, reportDate;
};

// Apple's submissions naming `filings` (newest first), each with XBRL data and its document
// "aapl-YYYYMMDD.htm"; by default only its 10-Q for the quarter ended 2025-03-29.
std::string appleSubmissions(const std::vector<AppleFiling>& filings = {{"0000320193-25-000057", "10-Q", "2025-03-29"}}) {
  std::vector<testsupport::SubmittedFiling> listed;
  for (const auto& f : filings) {
    std::string day = f.reportDate;
    std::erase(day, '-');
    listed.push_back({f.accession, f.form, f.reportDate, f.reportDate, "aapl-" + day + ".htm", true});
  }
  return testsupport::submissionsBody(320193, "Apple Inc.", {"AAPL"}, listed);
}

const std::string kAppleSubmissions = "/submissions/CIK0000320193.json";
const std::string kAppleFolder = "/Archives/edgar/data/320193/000032019325000057";

// A listing of Apple's folder holding only the files named.
std::string folderListing(const std::vector<std::string>& names) { return testsupport::folderListing(kAppleFolder, names); }

// A folder listing holding only the filing's document: no XBRL data.
std::string documentOnlyListing() { return folderListing({"aapl-20250329.htm"}); }

class SecCommandTest : public SecCmdTest {
 protected:
  bool logged(const std::string& line) const { return sink->contains(line); }
  // Forgets the bodies the client kept for the day, so that a changed answer is read.
  void forgetBodies() { std::filesystem::remove_all(sec.cacheRoot() / "sec"); }
};

TEST_F(SecCommandTest, NvidiaTrendEqualsItsCompanyFacts) {
  Value got = runNet("sec NVDA p8");
  ASSERT_FALSE(got.contains("error")) << got.dump();
  const std::vector<std::string> quarters{"Q1 2027", "Q4 2026", "Q3 2026", "Q2 2026",
                                          "Q1 2026", "Q4 2025", "Q3 2025", "Q2 2025"};
  EXPECT_EQ(got["symbol"], "NVDA");
  EXPECT_EQ(got["filter"], Value::parse(R"J({"year": null, "quarters": [], "periods": 8})J"));
  EXPECT_EQ(got["periods"], Value(quarters));
  // The company facts' own three-month figures in millions (a fourth quarter: the fiscal year
  // less its first three), and the diluted earnings per share, which the facts give for no
  // fourth quarter.
  const std::vector<std::pair<std::string, std::vector<std::optional<double>>>> want{
      {"Revenue", {81615, 68127, 57006, 46743, 44062, 39331, 35082, 30040}},
      {"Operating Income", {53536, 44299, 36010, 28440, 21638, 24033, 21869, 18642}},
      {"Net Income", {58321, 42960, 31910, 26422, 18775, 22091, 19309, 16599}},
      {"EPS", {2.39, std::nullopt, 1.3, 1.08, 0.76, std::nullopt, 0.78, 0.67}},
  };
  const Value& c = got["consolidated"];
  for (const auto& [metric, values] : want) {
    for (std::size_t i = 0; i < quarters.size(); ++i) {
      if (values[i])
        EXPECT_EQ(c[metric]["values"][quarters[i]], *values[i]) << metric << " " << quarters[i];
      else
        EXPECT_FALSE(c[metric]["values"].contains(quarters[i])) << metric << " " << quarters[i];
    }
  }
  EXPECT_EQ(c["Revenue"]["values"].size(), 16u);  // every quarter of the facts, shown or not
  EXPECT_EQ(c["Revenue"]["yoy"]["Q1 2027"]["value"], (81615.0 - 44062.0) / 44062.0);
  EXPECT_EQ(c["Revenue"]["qoq"]["Q1 2027"]["prior_period"], "Q4 2026");
  EXPECT_EQ(c["Operating Margin"]["values"]["Q1 2027"], 53536.0 / 81615.0);

  // Filters narrow the quarters shown.
  EXPECT_EQ(runNet("sec NVDA p4")["periods"], Value(std::vector<std::string>(quarters.begin(), quarters.begin() + 4)));
  EXPECT_EQ(runNet("sec NVDA 2026 q2 all")["periods"], Value::array({"Q2 2026"}));
}

TEST_F(SecCommandTest, WordsBecomeTheRequest) {
  EXPECT_EQ(run("sec"), Value({{"error", "Symbol is required. Usage: sec <symbol> [year] [quarter] [periods]"}}));
  EXPECT_FALSE(logged("[sec]"));
  // The words after the symbol, and the request they make, as the log line writes it.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "year=None quarters=[] periods=1"},
      {"p8", "year=None quarters=[] periods=8"},
      {"2025 q1", "year=2025 quarters=[1] periods=1"},
      {"2025 q1 p4", "year=2025 quarters=[1] periods=4"},
      {"2025 q1 all", "year=2025 quarters=[1] periods=None"},
      {"all", "year=None quarters=[] periods=None"},
      {"q3", "year=None quarters=[3] periods=1"},
      {"q1 q3", "year=None quarters=[1, 3] periods=1"},
      {"2025 q3q1", "year=2025 quarters=[3, 1] periods=1"},
      {"2025 p4", "year=2025 quarters=[4] periods=1"},
      {"p0", "year=None quarters=[] periods=None"},
      {"p16", "year=None quarters=[] periods=16"},
      {"1993", "year=1993 quarters=[] periods=1"},
      {"2027", "year=2027 quarters=[] periods=1"},
  };
  for (const auto& [words, request] : cases) {
    sink->lines.clear();
    Value got = runNet("sec zzzz " + words);
    EXPECT_TRUE(got.contains("error")) << words;
    EXPECT_TRUE(logged("info|[sec] earnings ZZZZ " + request)) << words;
    EXPECT_TRUE(logged("info|[sec] Fetching earnings for ZZZZ " + request)) << words;
  }
}

// A word that is no year, quarter or number of periods is refused, with the usage, before any
// request; nothing is widened to every period or year in its place.
TEST_F(SecCommandTest, WordsOutOfTheirRangeAreRefused) {
  struct Case {
    const char* words;
    const char* reason;
  } cases[] = {
      {"p-1", "Not a number of periods: p-1 (periods are p1 to p16, or all)"},
      {"p17", "Not a number of periods: p17 (periods are p1 to p16, or all)"},
      {"p1e300", "Not a number of periods: p1e300 (periods are p1 to p16, or all)"},
      {"p99999999999999999999", "Not a number of periods: p99999999999999999999 (periods are p1 to p16, or all)"},
      {"p", "Not a number of periods: p (periods are p1 to p16, or all)"},
      {"2025 q1 0", "Not a number of periods: 0 (periods are p1 to p16, or all)"},
      {"2025 q1 soon", "Not a number of periods: soon (periods are p1 to p16, or all)"},
      {"p4 q2 p8", "Periods given twice: p8 (give one of pN or all)"},
      {"2199", "Not a year: 2199 (years run from 1993 to 2027)"},
      {"99999", "Not a year: 99999 (years run from 1993 to 2027)"},
      {"1992", "Not a year: 1992 (years run from 1993 to 2027)"},
      {"2028", "Not a year: 2028 (years run from 1993 to 2027)"},
      {"20x5", "Not a year: 20x5 (years run from 1993 to 2027)"},
      {"q5", "Not a quarter: q5 (quarters are q1 to q4)"},
      {"q0", "Not a quarter: q0 (quarters are q1 to q4)"},
      {"2025 q5", "Not a quarter: q5 (quarters are q1 to q4)"},
      {"2025 q", "Not a quarter: q (quarters are q1 to q4)"},
      {"q1 2025", "Not a quarter: 2025 (quarters are q1 to q4)"},
  };
  for (const auto& c : cases) expectRefused(std::string("sec zzzz ") + c.words, c.reason);
  EXPECT_FALSE(logged("[sec]"));
  EXPECT_TRUE(sec.paths().empty());
}

TEST_F(SecCommandTest, AppleQuarterEqualsTheFilingsOwnFigures) {
  sec.serve(kAppleSubmissions, appleSubmissions());
  const std::string q = "2025-03-29 (Q2)", prior = "2024-03-30 (Q2)";
  for (const char* line : {"sec AAPL 2025 q2", "sec aapl"}) {
    Value got = runNet(line);
    ASSERT_FALSE(got.contains("error")) << got.dump();
    EXPECT_EQ(got["symbol"], "AAPL");
    EXPECT_EQ(got["periods"], Value::array({q, prior, "2025-03-29 (Q2 YTD)", "2024-03-30 (Q2 YTD)"}));
    const Value& c = got["consolidated"];
    EXPECT_EQ(c["Revenue"]["values"][q], 95359.0) << line;
    EXPECT_EQ(c["Operating Income"]["values"][q], 29589.0);
    EXPECT_EQ(c["Net Income"]["values"][q], 24780.0);
    EXPECT_EQ(c["EPS"]["values"][q], 1.65);
    EXPECT_EQ(c["Operating Margin"]["values"][q], 29589.0 / 95359.0);
    EXPECT_EQ(c["Revenue"]["yoy"][q], Value({{"value", (95359.0 - 90753.0) / 90753.0},
                                            {"prior_period", prior},
                                            {"current", 95359.0},
                                            {"prior", 90753.0}}));
    EXPECT_FALSE(c["Revenue"].contains("qoq"));  // no quarter of this statement ends three months earlier
    EXPECT_EQ(got["segments"]["revenue"]["Products"]["values"][q], 68714.0);
    EXPECT_EQ(got["segments"]["revenue"]["Services"]["values"][q], 26645.0);
    EXPECT_EQ(got["segments"]["cost"]["Products"]["values"][q], 44030.0);
    EXPECT_EQ(got["segments"]["cost"]["Services"]["values"][q], 6462.0);
  }
  // A fourth quarter asked for without any 10-K: the newest filing answers.
  EXPECT_EQ(runNet("sec AAPL 2025 q4")["periods"][0], q);
}

// Without a label linkbase the lines are labelled by their concept names: the metrics are found
// by concept, with the figures of the labelled statement, and the log names what was missing.
TEST_F(SecCommandTest, MetricsWithoutALabelLinkbase) {
  sec.serve(kAppleSubmissions, appleSubmissions());
  sec.serve(kAppleFolder + "/index.json",
            folderListing({"FilingSummary.xml", "aapl-20250329.htm", "aapl-20250329.xsd", "aapl-20250329_cal.xml",
                           "aapl-20250329_def.xml", "aapl-20250329_htm.xml", "aapl-20250329_pre.xml"}));
  Value got = runNet("sec AAPL 2025 q2");
  ASSERT_FALSE(got.contains("error")) << got.dump();
  const std::string q = "2025-03-29 (Q2)";
  const Value& c = got["consolidated"];
  EXPECT_EQ(c["Revenue"]["values"][q], 95359.0);
  EXPECT_EQ(c["Operating Income"]["values"][q], 29589.0);
  EXPECT_EQ(c["Net Income"]["values"][q], 24780.0);
  EXPECT_EQ(c["EPS"]["values"][q], 1.65);
  EXPECT_EQ(c["Operating Margin"]["values"][q], 29589.0 / 95359.0);
  EXPECT_TRUE(logged("warning|XBRL of filing 0000320193-25-000057 has no label linkbase"));
  EXPECT_FALSE(requested(kAppleFolder + "/aapl-20250329_lab.xml"));
}

// An archive that takes connections and never answers: the first request of the run waits out
// the time limit, and every later one of that run fails at once with the same failure, so the
// quarter scan over several filings stalls once, not once per filing.
TEST_F(SecCommandTest, ASilentArchiveStallsTheRunOnce) {
  sec.serve(kAppleSubmissions, appleSubmissions({{"0000320193-25-000073", "10-Q", "2025-06-28"},
                                                 {"0000320193-25-000057", "10-Q", "2025-03-29"},
                                                 {"0000320193-25-000008", "10-Q", "2024-12-28"},
                                                 {"0000320193-24-000123", "10-K", "2024-09-28"}}));
  testsupport::Gate release;
  std::atomic<int> stalled{0};
  testsupport::LocalHttpServer archive;
  archive.Get(".*", [&](const testsupport::Request& req, testsupport::Response& res) {
    if (req.path == "/files/company_tickers.json") {
      res.setContent(testsupport::secFixture("company_tickers.json"), "application/json");
      return;
    }
    ++stalled;
    release.wait(testsupport::hangGuard());
    res.status = 404;
    res.setContent("Not Found", "text/plain");
  });
  archive.start();
  core->services.secArchivesUrl = archive.url();
  keepCompany("AAPL");
  core->services.secTimeout = std::chrono::milliseconds(300);

  Value got = runNet("sec AAPL 2025 q2");
  release.open();
  archive.stop();
  ASSERT_EQ(got.size(), 1u) << got.dump();
  const std::string error = got.value("error", "");
  EXPECT_TRUE(error.starts_with("Failed to fetch XBRL data: ")) << error;
  EXPECT_NE(error.find("0000320193-25-000073"), std::string::npos) << error;  // the filing it was reading
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  EXPECT_EQ(stalled.load(), 1);
}

// A filing whose folder cannot be read is not the quarter asked for: the scan goes on past it.
// When no filing matches and some could not be read, the answer names them rather than
// reporting another quarter.
TEST_F(SecCommandTest, UnreadableFilingsDoNotHideTheAskedQuarter) {
  const AppleFiling newer{"0000320193-26-000006", "10-Q", "2025-12-27"};
  const AppleFiling asked{"0000320193-25-000057", "10-Q", "2025-03-29"};
  const AppleFiling older{"0000320193-25-000010", "10-Q", "2025-01-15"};
  struct Case {
    std::vector<AppleFiling> listed;
    std::string line;
    bool askedReadable;
    std::vector<std::string> named;  // the filings the error names; none: the Q2 report
  };
  const std::vector<Case> cases{
      {{newer, asked}, "sec AAPL 2025 q2", true, {}},
      {{asked, older}, "sec AAPL 2025 q1", true, {older.accession}},
      {{newer, asked}, "sec AAPL 2025 q2", false, {newer.accession, asked.accession}},  // last
  };
  for (const auto& c : cases) {
    forgetBodies();
    sec.serve(kAppleSubmissions, appleSubmissions(c.listed));
    // The asked filing's folder fails from the last case on.
    if (!c.askedReadable) sec.serve(kAppleFolder + "/index.json", "Service Unavailable", 503);
    Value got = runNet(c.line);
    if (c.named.empty()) {
      ASSERT_FALSE(got.contains("error")) << c.line << " " << got.dump();
      EXPECT_EQ(got["periods"][0], "2025-03-29 (Q2)");
      EXPECT_EQ(got["consolidated"]["Revenue"]["values"]["2025-03-29 (Q2)"], 95359.0);
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.line << " " << got.dump();
    const std::string error = got.value("error", "");
    EXPECT_TRUE(error.starts_with("Failed to fetch XBRL data: XBRL data of filing " + c.named.front())) << error;
    for (const auto& accession : c.named) EXPECT_NE(error.find(accession), std::string::npos) << error;
  }
}

TEST_F(SecCommandTest, ErrorRoads) {
  auto errorOf = [&](const std::string& line) {
    Value got = runNet(line);
    EXPECT_EQ(got.size(), 1u) << got.dump();
    return got.value("error", std::string());
  };
  EXPECT_TRUE(errorOf("sec ZZZZ").starts_with("Failed to fetch XBRL data: ")) << errorOf("sec ZZZZ");
  EXPECT_TRUE(logged("error|[sec] Error in XBRL fetch for ZZZZ: "));
  EXPECT_TRUE(errorOf("sec 99999999 p4").starts_with("Failed to get company 99999999: "));
  // Filings whose folders the service does not have.
  EXPECT_TRUE(errorOf("sec MSFT").starts_with("Failed to fetch XBRL data: "));
  EXPECT_TRUE(errorOf("sec NVDA").starts_with("Failed to fetch XBRL data: "));

  // A presentation linkbase that is malformed, or missing: the statement cannot be laid out.
  sec.serve(kAppleSubmissions, appleSubmissions());
  for (int status : {200, 404}) {
    forgetBodies();
    sec.serve(kAppleFolder + "/aapl-20250329_pre.xml", status == 200 ? "<linkbase><broken" : "Not Found", status);
    EXPECT_EQ(errorOf("sec AAPL"), "No income statement found for AAPL") << status;
  }
  forgetBodies();
  sec.serve(kAppleFolder + "/index.json", documentOnlyListing());
  EXPECT_EQ(errorOf("sec AAPL"), "No XBRL data for AAPL");
}

TEST_F(SecCommandTest, CompanyFactsWithGaps) {
  const std::string facts = "/api/xbrl/companyfacts/CIK0001045810.json";
  sec.serve(facts, R"J({"cik": 1045810, "entityName": "NVIDIA CORP", "facts": {"us-gaap": {"Revenues": )J");
  Value got = runNet("sec NVDA p8");
  EXPECT_TRUE(got.value("error", "").starts_with("Failed to fetch multi-period data: ")) << got.dump();
  EXPECT_TRUE(logged("error|[sec] Error fetching multi-period data for NVDA: "));
  forgetBodies();
  sec.serve(facts, R"J({"cik": 1045810, "entityName": "NVIDIA CORP", "facts": {}})J");
  EXPECT_EQ(runNet("sec NVDA p8"), Value({{"error", "No income statement found for NVDA"}}));
  forgetBodies();
  sec.serve(facts, "Not Found", 404);
  EXPECT_EQ(runNet("sec NVDA all"), Value({{"error", "No facts found for NVDA"}}));
}

// An instance document cut short is not kept for the day: the run that meets it fails naming the
// filing and the reason, and the next run, served the whole document, reads it.
TEST_F(SecCommandTest, AGarbledInstanceFailsAndIsNotKept) {
  sec.serve(kAppleSubmissions, appleSubmissions());
  const std::string instance = testsupport::secFixture("xbrl/aapl-10q-0000320193-25-000057/aapl-20250329_htm.xml");
  sec.serve(kAppleFolder + "/aapl-20250329_htm.xml", instance.substr(0, instance.size() / 2));
  Value cut = runNet("sec AAPL 2025 q2");
  ASSERT_EQ(cut.size(), 1u) << cut.dump();
  const std::string error = cut.value("error", "");
  EXPECT_NE(error.find("0000320193-25-000057"), std::string::npos) << error;
  EXPECT_NE(error.find("aapl-20250329_htm.xml"), std::string::npos) << error;
  EXPECT_NE(error.find("not well-formed XML"), std::string::npos) << error;

  sec.serve(kAppleFolder + "/aapl-20250329_htm.xml", instance);
  Value whole = runNet("sec AAPL 2025 q2");
  EXPECT_FALSE(whole.contains("error")) << whole.dump();
  EXPECT_EQ(whole["symbol"], "AAPL");
}

TEST_F(SecCommandTest, ConsoleAnswersWhileSecWaits) {
  // A service that holds every answer until the console has answered.
  testsupport::Gate gate;
  testsupport::LocalHttpServer slow;
  slow.Get(".*", [&gate](const testsupport::Request&, testsupport::Response& res) {
    gate.wait(testsupport::hangGuard());
    res.status = 404;
    res.setContent("Not Found", "text/plain");
  });
  slow.start();
  core->services.secArchivesUrl = slow.url();
  core->services.secDataUrl = slow.url();
  useStandIns({"ping"});

  std::optional<Value> secResult;
  bool pinged = false;
  auto guard = asio::make_work_guard(ioc);
  asio::co_spawn(ioc, core->buildAndRun("sec NVDA"), [&](std::exception_ptr, Value v) { secResult = std::move(v); });
  asio::co_spawn(ioc, core->buildAndRun("ping"), [&](std::exception_ptr, Value) { pinged = true; });
  EXPECT_TRUE(runUntil([&] { return pinged; }));
  EXPECT_FALSE(secResult);
  gate.open();
  EXPECT_TRUE(runUntil([&] { return secResult.has_value(); }));
  guard.reset();
  ASSERT_TRUE(secResult);
  EXPECT_TRUE(secResult->value("error", "").starts_with("Failed to fetch XBRL data: ")) << secResult->dump();
  slow.stop();
}

}  // namespace

}  // namespace qtest
