// ownerdeals: 374Water's recorded Form 4 and hand-made ones (an amendment, one without a price,
// one about another issuer, malformed ones), read through the local SEC stand-in.
#include <atomic>

#include "sec_cmd_fixture.hpp"

namespace qtest {

namespace {

const long long kScwo = 933972;
const std::string kRendered = "xslF345X05/form4.xml";

// A Form 4 of one open-market sale; `price` is the content of its price element.
std::string sale(const std::string& price) {
  return R"(<?xml version="1.0"?>
<ownershipDocument>
  <documentType>4</documentType>
  <periodOfReport>2025-03-05</periodOfReport>
  <issuer><issuerCik>0000933972</issuerCik><issuerName>374Water Inc.</issuerName><issuerTradingSymbol>SCWO</issuerTradingSymbol></issuer>
  <reportingOwner>
    <reportingOwnerId><rptOwnerCik>0000000002</rptOwnerCik><rptOwnerName>Doe Jane</rptOwnerName></reportingOwnerId>
    <reportingOwnerRelationship><isDirector>1</isDirector></reportingOwnerRelationship>
  </reportingOwner>
  <nonDerivativeTable>
    <nonDerivativeTransaction>
      <securityTitle><value>Common Stock</value></securityTitle>
      <transactionDate><value>2025-03-05</value></transactionDate>
      <transactionCoding><transactionFormType>4</transactionFormType><transactionCode>S</transactionCode></transactionCoding>
      <transactionAmounts>
        <transactionShares><value>2500</value></transactionShares>
        <transactionPricePerShare>)" +
         price + R"(</transactionPricePerShare>
        <transactionAcquiredDisposedCode><value>D</value></transactionAcquiredDisposedCode>
      </transactionAmounts>
      <postTransactionAmounts><sharesOwnedFollowingTransaction><value>7500</value></sharesOwnedFollowingTransaction></postTransactionAmounts>
      <ownershipNature><directOrIndirectOwnership><value>D</value></directOrIndirectOwnership></ownershipNature>
    </nonDerivativeTransaction>
  </nonDerivativeTable>
  <footnotes><footnote id="F1">Price not determinable.</footnote></footnotes>
</ownershipDocument>)";
}

std::string accession(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0000933972-25-%06d", n);
  return buf;
}

class OwnerdealsTest : public SecCmdTest {
 protected:
  std::vector<testsupport::SubmittedFiling> filings;

  // A Form 4 filing (newest listed first) whose raw document is `body`.
  void form4(int n, const std::string& body, const std::string& form = "4") {
    std::string folder = testsupport::secFolderPath(kScwo, accession(n));
    sec.serve(folder + "/form4.xml", body);
    sec.serve(folder + "/index.json", testsupport::folderListing(folder, {"form4.xml"}));
    filings.push_back({accession(n), form, "2025-05-02", "2025-04-30", kRendered});
  }
  void publish() {
    sec.serve(testsupport::submissionsPath(kScwo),
              testsupport::submissionsBody(kScwo, "374Water Inc.", {"SCWO"}, filings));
  }
  // Whether the folder of filing `n` was asked for.
  bool opened(int n) {
    std::string folder = testsupport::secFolderPath(kScwo, accession(n));
    for (const auto& p : sec.paths())
      if (p.rfind(folder, 0) == 0) return true;
    return false;
  }
  void walkPastFailures(int failing);
};

Value trade(const char* type, const char* code, long long shares, Value price, Value value, const char* date,
            const char* insider, const char* position, long long remaining) {
  return Value{{"transaction_type", type}, {"code", code},       {"shares", shares},
               {"price", price},           {"value", value},     {"date", date},
               {"insider", insider},       {"position", position}, {"remaining_shares", remaining}};
}

TEST_F(OwnerdealsTest, TradesOfTheRecordedFormAndOneWithoutPrice) {
  form4(9, sale("<value>4.00</value>"), "4/A");  // an amendment: left out
  form4(8, testsupport::secFixture("form4/374WaterForm4.xml"));
  form4(7, sale(R"(<footnoteId id="F1"/>)"));
  // 374Water as the insider of another issuer: not a trade in its own stock.
  std::string elsewhere = sale("<value>9.00</value>");
  elsewhere.replace(elsewhere.find("0000933972"), 10, "0000000077");
  form4(6, elsewhere);
  publish();

  Value got = runNet("ownerdeals \" scwo \"");
  Value expected = {
      {"symbol", "SCWO"},
      {"count", 3},
      {"trades",
       {trade("Grant/Award", "A", 757756, 0.0, 0.0, "2025-04-30", "Melkote Rajesh Ramaswamy",
              "Chief Technology Officer", 757756),
        trade("Grant/Award", "A", 757576, 0.0, 0.0, "2025-04-30", "Melkote Rajesh Ramaswamy",
              "Chief Technology Officer", 757756),
        trade("Sale", "S", 2500, nullptr, nullptr, "2025-03-05", "Doe Jane", "Director", 7500)}}};
  EXPECT_EQ(got, expected) << got.dump();
  EXPECT_EQ(got.dump().find("NaN"), std::string::npos);
  EXPECT_FALSE(opened(9));
  EXPECT_TRUE(opened(6));
  // The raw document, not the rendered one, is read.
  for (const auto& p : sec.paths()) EXPECT_EQ(p.find("xslF345X05"), std::string::npos) << p;
}

TEST_F(OwnerdealsTest, CountLimitsTheTradesAndTheFilingsOpened) {
  form4(8, testsupport::secFixture("form4/374WaterForm4.xml"));
  form4(7, sale("<value>4.00</value>"));
  publish();
  Value none = runNet("ownerdeals SCWO 0");
  EXPECT_EQ(none, (Value{{"symbol", "SCWO"}, {"count", 0}, {"trades", Value::array()}}));
  EXPECT_FALSE(opened(8));
  Value one = runNet("insider SCWO 1");
  EXPECT_EQ(one["count"], 1);
  EXPECT_EQ(one["trades"][0]["shares"], 757756);
  EXPECT_FALSE(opened(7));  // the count was reached inside the first filing

  std::vector<std::pair<std::string, int>> counts = {{"2", 2}, {"007", 3}, {"-5", 3}, {"2.5", 3}, {"5x", 3}, {"500", 3}};
  for (const auto& [word, count] : counts) {
    Value got = runNet("ownerdeals SCWO " + word);
    EXPECT_EQ(got["count"], count) << word;
    EXPECT_EQ(got["trades"].size(), static_cast<std::size_t>(count)) << word;
  }
  EXPECT_EQ(runNet("ownerdeals SCWO 3")["trades"][2]["value"], 10000.0);
}

// `failing` malformed documents, newest first (unreadable XML and an amount that is no number
// in turn), then a good sale: the good one is read only while five failures at most are met.
// Failures are counted in the result; when none of the filings walked could be read, the answer
// is an error saying how many failed.
void OwnerdealsTest::walkPastFailures(int failing) {
  for (int i = 0; i < failing; ++i)
    form4(50 - i, i % 2 ? "<ownershipDocument><documentType>4" : sale("<value>x</value>"));
  form4(1, sale("<value>4.00</value>"));
  publish();
  Value got = runNet("ownerdeals SCWO");
  EXPECT_EQ(opened(1), failing <= 5);
  EXPECT_EQ(sink->contains("warning|[ownerdeals] Too many parse errors, stopping"), failing > 5);
  if (failing > 5) {
    ASSERT_EQ(got.size(), 1u) << got.dump();
    EXPECT_TRUE(got.value("error", "").starts_with("Failed to read Form 4 filings: 6 failed, none read (")) << got.dump();
    return;
  }
  ASSERT_FALSE(got.contains("error")) << got.dump();
  EXPECT_EQ(got["count"], 1);
  EXPECT_EQ(got["failed"], failing);
  EXPECT_TRUE(sink->contains("warning|[ownerdeals] " + std::to_string(failing) + " Form 4 filings of SCWO could not be read"));
}

TEST_F(OwnerdealsTest, FiveFailingFilingsArePassedOver) { walkPastFailures(5); }
TEST_F(OwnerdealsTest, TheSixthFailingFilingEndsTheWalk) { walkPastFailures(6); }

// Archives that never answer: the first request's time-out closes SEC EDGAR for the run, so the
// other filings fail at once and the silent server sees one request, not one per filing.
TEST_F(OwnerdealsTest, ASilentArchiveCostsOneTimeLimit) {
  for (int n = 4; n >= 1; --n) form4(n, sale("<value>4.00</value>"));
  publish();
  testsupport::Gate gate;
  testsupport::LocalHttpServer silent;
  std::atomic<int> archiveRequests{0};
  const std::string tickers = testsupport::secFixture("company_tickers.json");
  silent.Get(".*", [&](const testsupport::Request& req, testsupport::Response& res) {
    if (req.path == "/files/company_tickers.json") {
      res.setContent(tickers, "application/json");
      return;
    }
    ++archiveRequests;
    gate.wait(testsupport::hangGuard());
    res.status = 404;
  });
  silent.start();
  core->services.secArchivesUrl = silent.url();
  keepCompany("SCWO");
  core->services.secTimeout = std::chrono::milliseconds(300);
  Value got = runNet("ownerdeals SCWO");
  gate.open();
  silent.stop();
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_TRUE(got.value("error", "").starts_with("Failed to read Form 4 filings: 4 failed, none read (")) << got.dump();
  EXPECT_EQ(archiveRequests.load(), 1);
  EXPECT_TRUE(sink->contains("error|[ownerdeals] None of the Form 4 filings of SCWO could be read (4 failed)"));
}

// Every archive answering 500: each filing fails on its own (a refusal closes nothing), and the
// answer says so instead of an empty trade list.
TEST_F(OwnerdealsTest, ArchivesRefusingEveryFilingAreAnError) {
  for (int n = 3; n >= 1; --n) {
    form4(n, sale("<value>4.00</value>"));
    std::string folder = testsupport::secFolderPath(kScwo, accession(n));
    sec.serve(folder + "/form4.xml", "busy", 500);
    sec.serve(folder + "/index.json", "busy", 500);
  }
  publish();
  Value got = runNet("ownerdeals SCWO");
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_TRUE(got.value("error", "").starts_with("Failed to read Form 4 filings: 3 failed, none read (")) << got.dump();
  EXPECT_NE(got.value("error", "").find("status 500"), std::string::npos) << got.dump();
}

TEST_F(OwnerdealsTest, FailuresAndFilersWithoutForm4) {
  publish();  // 374Water without filings
  sec.serve(testsupport::submissionsPath(1067983),
            testsupport::submissionsBody(1067983, "BERKSHIRE HATHAWAY INC", {"BRK-B", "BRK-A"},
                                         {{"0000950170-25-000001", "10-K", "2025-02-24", "2024-12-31", "brk.htm"}}));
  const Value empty = Value::array();
  EXPECT_EQ(runNet("ownerdeals"), (Value{{"error", "Symbol is required. Usage: ownerdeals <symbol> [count]"}}));
  EXPECT_EQ(runNet("ownerdeals \"  \""), (Value{{"error", "Symbol is required. Usage: ownerdeals <symbol> [count]"}}));
  Value unknown = runNet("ownerdeals nosuchco");
  ASSERT_EQ(unknown.size(), 1u) << unknown.dump();
  EXPECT_EQ(unknown["error"].get<std::string>().rfind("Failed to get company NOSUCHCO: ", 0), 0u) << unknown.dump();
  EXPECT_EQ(runNet("ownerdeals brk-b"), (Value{{"symbol", "BRK-B"}, {"count", 0}, {"trades", empty}}));
  EXPECT_EQ(runNet("ownerdeals SCWO"), (Value{{"symbol", "SCWO"}, {"count", 0}, {"trades", empty}}));
}

}  // namespace

}  // namespace qtest
