// sec: the command end to end, reading the local SEC stand-in through the SEC EDGAR client.
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "quorvane/clients/sec_edgar.hpp"
#include "sec_cmd_fixture.hpp"

namespace qtest {

namespace {

// Apple's submissions naming only its 10-Q for the quarter ended 2025-03-29, in the shape of the
// recorded submissions.
std::string appleSubmissions() {
  using J = nlohmann::json;
  J recent = {{"accessionNumber", {"0000320193-25-000057"}},
              {"filingDate", {"2025-05-02"}},
              {"reportDate", {"2025-03-29"}},
              {"acceptanceDateTime", {"2025-05-02T06:01:39.000Z"}},
              {"act", {"34"}},
              {"form", {"10-Q"}},
              {"fileNumber", {"001-36743"}},
              {"filmNumber", {"25904271"}},
              {"items", {""}},
              {"core_type", {"10-Q"}},
              {"size", {4813781}},
              {"isXBRL", {1}},
              {"isInlineXBRL", {1}},
              {"primaryDocument", {"aapl-20250329.htm"}},
              {"primaryDocDescription", {"10-Q"}}};
  return J{{"cik", "0000320193"},
           {"entityType", "operating"},
           {"name", "Apple Inc."},
           {"tickers", {"AAPL"}},
           {"exchanges", {"Nasdaq"}},
           {"fiscalYearEnd", "0927"},
           {"filings", {{"recent", recent}, {"files", J::array()}}}}
      .dump();
}

const std::string kAppleSubmissions = "/submissions/CIK0000320193.json";
const std::string kAppleFolder = "/Archives/edgar/data/320193/000032019325000057";

// A folder listing holding only the filing's document: no XBRL data.
std::string documentOnlyListing() {
  using J = nlohmann::json;
  J item = {{"last-modified", "2025-05-02 06:01:39"}, {"name", "aapl-20250329.htm"}, {"type", "text.gif"}, {"size", "1000"}};
  return J{{"directory", {{"item", J::array({item})}, {"name", kAppleFolder}, {"parent-dir", ""}}}}.dump();
}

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

  // An unreadable periods word asks for four quarters; filters narrow them.
  EXPECT_EQ(runNet("sec NVDA 0 q pfour")["periods"], Value(std::vector<std::string>(quarters.begin(), quarters.begin() + 4)));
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
      {"p0", "year=None quarters=[] periods=None"},
      {"q3", "year=None quarters=[3] periods=1"},
      {"q1 q3", "year=None quarters=[1, 3] periods=1"},
      {"q1 2025", "year=None quarters=[1, 2] periods=1"},
      {"2025 q3q1", "year=2025 quarters=[3, 1] periods=1"},
      {"2025 p4", "year=2025 quarters=[4] periods=1"},
      {"p4 q2 p8", "year=None quarters=[2] periods=4"},
      {"all", "year=None quarters=[] periods=1"},
      {"1850", "year=None quarters=[] periods=1"},
      {"2025 q5", "year=2025 quarters=[] periods=1"},
      {"2025 q1 p", "year=2025 quarters=[1] periods=4"},
      {"2025 q1 0", "year=2025 quarters=[1] periods=0"},
  };
  for (const auto& [words, request] : cases) {
    sink->lines.clear();
    Value got = runNet("sec zzzz " + words);
    EXPECT_TRUE(got.contains("error")) << words;
    EXPECT_TRUE(logged("info|[sec] earnings ZZZZ " + request)) << words;
    EXPECT_TRUE(logged("info|[sec] Fetching earnings for ZZZZ " + request)) << words;
  }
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
  EXPECT_EQ(runNet("sec NVDA p0"), Value({{"error", "No facts found for NVDA"}}));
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
