// Form 4 ownership documents: the recorded 374Water report, hand-made documents (several
// owners, a missing price, malformed amounts and dates), and reports read through the local
// SEC stand-in.
#include <gtest/gtest.h>

#include "quorvane/clients/sec_form4.hpp"
#include "clients/sec_fixture.hpp"
#include "support/sec_submissions.hpp"

namespace sec_form4_test {

using namespace quorvane::clients::sec;
using velkit::Table;

// Checks how Form 4 ownership documents are parsed, laid out as a table and fetched for a filing.
// Form4::parse turns XML text into a Form4, and to_dataframe gives one row per transaction, whose
// cells the small helpers read. The XML comes from the recorded document named here or from
// handMade, which varies the price, date and share count of a single sale. The last test starts
// further out: form4Report takes a Filing, finds its document on the server that SecTest owns and
// returns the parsed report, or nothing for another form. Unreadable content is expected as a
// SecError.
const std::string kRecorded = "form4/374WaterForm4.xml";

// std::get throws when the cell holds another type, so a missing cell or a number under this
// column ends the test instead of comparing as an empty string.
std::string text(const Table& t, std::size_t row, const char* col) { return std::get<std::string>(t.at(row, col)); }
// Needs a cell that holds a double. A cell that may be missing has to be tested with
// std::holds_alternative first, as the price checks do.
double real(const Table& t, std::size_t row, const char* col) { return std::get<double>(t.at(row, col)); }

// An ownership document with two reporting owners and one sale whose price cell is given.
std::string handMade(const std::string& price, const std::string& date = "2024-03-05", const std::string& shares = "1000") {
  // The raw string is cut in three places to let the arguments in. The date and the share count
  // land inside a value element, but the price lands directly inside transactionPricePerShare, so
  // a caller passes markup such as "<value>12.5</value>", a bare footnote reference, or nothing.
  return R"(<?xml version="1.0"?>
<ownershipDocument>
  <documentType>4</documentType>
  <periodOfReport>2024-03-05</periodOfReport>
  <issuer><issuerCik>0000000001</issuerCik><issuerName>Example Corp</issuerName><issuerTradingSymbol>EXC</issuerTradingSymbol></issuer>
  <reportingOwner>
    <reportingOwnerId><rptOwnerCik>0000000002</rptOwnerCik><rptOwnerName>Doe Jane</rptOwnerName></reportingOwnerId>
    <reportingOwnerRelationship><isDirector>1</isDirector><isOfficer>1</isOfficer><officerTitle>CEO</officerTitle></reportingOwnerRelationship>
  </reportingOwner>
  <reportingOwner>
    <reportingOwnerId><rptOwnerCik>0000000003</rptOwnerCik><rptOwnerName>Doe Family Trust</rptOwnerName></reportingOwnerId>
    <reportingOwnerRelationship><isTenPercentOwner>true</isTenPercentOwner></reportingOwnerRelationship>
  </reportingOwner>
  <nonDerivativeTable>
    <nonDerivativeTransaction>
      <securityTitle><value>Common Stock</value></securityTitle>
      <transactionDate><value>)" +
         date + R"(</value></transactionDate>
      <transactionCoding><transactionFormType>4</transactionFormType><transactionCode>S</transactionCode><equitySwapInvolved>0</equitySwapInvolved></transactionCoding>
      <transactionAmounts>
        <transactionShares><value>)" +
         shares + R"(</value></transactionShares>
        <transactionPricePerShare>)" +
         price + R"(</transactionPricePerShare>
        <transactionAcquiredDisposedCode><value>D</value></transactionAcquiredDisposedCode>
      </transactionAmounts>
      <postTransactionAmounts><sharesOwnedFollowingTransaction><value>9000</value></sharesOwnedFollowingTransaction></postTransactionAmounts>
      <ownershipNature><directOrIndirectOwnership><value>I</value></directOrIndirectOwnership><natureOfOwnership><value>By trust</value></natureOfOwnership></ownershipNature>
    </nonDerivativeTransaction>
    <nonDerivativeHolding>
      <securityTitle><value>Common Stock</value></securityTitle>
      <postTransactionAmounts><sharesOwnedFollowingTransaction><value>500</value></sharesOwnedFollowingTransaction></postTransactionAmounts>
      <ownershipNature><directOrIndirectOwnership><value>D</value></directOrIndirectOwnership></ownershipNature>
    </nonDerivativeHolding>
  </nonDerivativeTable>
  <footnotes><footnote id="F1">Weighted average price.</footnote></footnotes>
</ownershipDocument>)";
}

TEST(Form4Report, RecordedDocument) {
  Form4 f = Form4::parse(testsupport::secFixture(kRecorded));
  EXPECT_EQ(f.document_type, "4");
  EXPECT_EQ(f.period_of_report, "2025-04-30");
  EXPECT_EQ(f.issuer_cik, "0000933972");
  EXPECT_EQ(f.issuer_name, "374Water Inc.");
  EXPECT_EQ(f.issuer_ticker, "SCWO");
  ASSERT_EQ(f.reporting_owners.size(), 1u);
  EXPECT_EQ(f.reporting_owners[0].cik, "0002064133");
  EXPECT_TRUE(f.reporting_owners[0].is_officer);
  EXPECT_FALSE(f.reporting_owners[0].is_director);
  // With a single owner, insider() is just that owner's name, with no separator.
  EXPECT_EQ(f.insider(), "Melkote Rajesh Ramaswamy");
  EXPECT_EQ(f.position(), "Chief Technology Officer");
  EXPECT_EQ(f.signature_name, "/s/ Rajesh Melkote");
  EXPECT_EQ(f.signature_date, "2025-05-02");

  ASSERT_EQ(f.non_derivative_transactions.size(), 1u);
  const Form4Entry& nd = f.non_derivative_transactions[0];
  EXPECT_EQ(nd.security, "Common Stock (restricted stock units)");
  EXPECT_EQ(nd.date, "2025-04-30");
  EXPECT_EQ(nd.code, "A");
  EXPECT_EQ(nd.shares, 757756.0);
  // A stated price of zero is a real price. The field is optional, so 0.0 here must stay distinct
  // from the empty price of a sale that states none.
  EXPECT_EQ(nd.price, 0.0);
  EXPECT_EQ(nd.acquired_disposed, "A");
  EXPECT_EQ(nd.shares_after, 757756.0);
  EXPECT_EQ(nd.ownership, "D");
  // An entry carries only the ids of its footnotes. The wording is looked up by id in the report's
  // own footnotes map.
  EXPECT_EQ(nd.footnotes, std::vector<std::string>{"F1"});

  ASSERT_EQ(f.derivative_transactions.size(), 1u);
  const Form4Entry& d = f.derivative_transactions[0];
  EXPECT_TRUE(d.derivative);
  EXPECT_EQ(d.security, "Stock options (right to buy)");
  EXPECT_EQ(d.exercise_price, 0.33);
  // The absence of an exercise date is no error and reads as an empty string, whereas date text
  // that names no day throws.
  EXPECT_EQ(d.exercise_date, "");
  EXPECT_EQ(d.expiration_date, "2035-04-29");
  EXPECT_EQ(d.underlying_security, "Common Stock");
  EXPECT_EQ(d.underlying_shares, 757576.0);
  // The option count 757576 differs from the stock count 757756 in two swapped digits. Both are
  // expected as written, so a reading that mixes up the two tables shows here.
  EXPECT_EQ(d.shares, 757576.0);
  EXPECT_EQ(d.footnotes, std::vector<std::string>{"F1"});
  EXPECT_TRUE(f.non_derivative_holdings.empty());
  ASSERT_EQ(f.footnotes.count("F1"), 1u);
  // rfind with position 0 matches only at the start, so this fixes the opening sentence and leaves
  // the rest of the footnote open.
  EXPECT_EQ(f.footnotes.at("F1").rfind("Vesting commencement date is March 31, 2025.", 0), 0u);

  Table t = f.to_dataframe();
  // One stock and one option transaction make two rows, the non-derivative one first.
  ASSERT_EQ(t.rowCount(), 2u);
  // Only the first nine columns have a fixed order. Derivative, Security, Ownership and
  // AcquiredDisposed are read by name, so they may move among themselves behind these nine.
  EXPECT_EQ(std::vector<std::string>(t.columns().begin(), t.columns().begin() + 9),
            (std::vector<std::string>{"Date", "Transaction Type", "Code", "Shares", "Price", "Value", "Insider",
                                      "Position", "Remaining Shares"}));
  // The table holds a calendar date, while the entry it came from keeps the same day as the text
  // "2025-04-30".
  EXPECT_EQ(std::get<date::year_month_day>(t.at(0, "Date")), date::year(2025) / 4 / 30);
  EXPECT_EQ(text(t, 0, "Transaction Type"), "Grant/Award");
  EXPECT_EQ(text(t, 0, "Code"), "A");
  EXPECT_EQ(real(t, 0, "Shares"), 757756.0);
  EXPECT_EQ(real(t, 0, "Price"), 0.0);
  // 757756 shares at a price of 0 give a value of 0, not a missing cell.
  EXPECT_EQ(real(t, 0, "Value"), 0.0);
  EXPECT_EQ(text(t, 0, "Insider"), "Melkote Rajesh Ramaswamy");
  EXPECT_EQ(text(t, 0, "Position"), "Chief Technology Officer");
  EXPECT_EQ(real(t, 0, "Remaining Shares"), 757756.0);
  EXPECT_FALSE(std::get<bool>(t.at(0, "Derivative")));
  EXPECT_TRUE(std::get<bool>(t.at(1, "Derivative")));
  EXPECT_EQ(text(t, 1, "Security"), "Stock options (right to buy)");
  EXPECT_EQ(real(t, 1, "Shares"), 757576.0);
}

TEST(Form4Report, SeveralOwnersAndASaleWithAndWithoutPrice) {
  Form4 priced = Form4::parse(handMade("<value>12.5</value>"));
  // Owners are joined with "; " in document order.
  EXPECT_EQ(priced.insider(), "Doe Jane; Doe Family Trust");
  // Roles of one owner are joined with ", ", the officer title before Director, and owners are
  // again separated by "; ". The document writes one flag as 1 and another as true, and both have
  // to count as set.
  EXPECT_EQ(priced.position(), "CEO, Director; 10% Owner");
  ASSERT_EQ(priced.non_derivative_holdings.size(), 1u);
  EXPECT_EQ(priced.non_derivative_holdings[0].shares_after, 500.0);
  Table t = priced.to_dataframe();
  ASSERT_EQ(t.rowCount(), 1u);  // holdings are no transactions
  EXPECT_EQ(text(t, 0, "Transaction Type"), "Sale");
  // 1000 shares at 12.5 make 12500. The value stays positive for a sale; the direction is told by
  // the D in AcquiredDisposed.
  EXPECT_EQ(real(t, 0, "Value"), 12500.0);
  EXPECT_EQ(text(t, 0, "Ownership"), "I");
  EXPECT_EQ(text(t, 0, "AcquiredDisposed"), "D");

  // A price given only as a footnote is no price, and so no value: missing cells, not NaN.
  for (const std::string& noPrice : {std::string(R"(<footnoteId id="F1"/>)"), std::string("<value></value>"),
                                     std::string()}) {
    Form4 f = Form4::parse(handMade(noPrice));
    // The price is an optional, so this asks whether one is present, not whether it is zero.
    EXPECT_FALSE(f.non_derivative_transactions[0].price) << noPrice;
    Table u = f.to_dataframe();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(u.at(0, "Price"))) << noPrice;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(u.at(0, "Value"))) << noPrice;
    // A missing price costs the row only its Price and Value cells; the share count must survive.
    EXPECT_EQ(real(u, 0, "Shares"), 1000.0);
  }
  // A date with a zone offset keeps its day.
  EXPECT_EQ(Form4::parse(handMade("<value>1</value>", "2024-03-05-05:00")).non_derivative_transactions[0].date,
            "2024-03-05");
}

// Footnote references are gathered however deep they are nested, in document order, each once.
TEST(Form4Report, FootnotesNestedVeryDeepAreGathered) {
  // The nesting sits inside the price element, 50000 levels down. A walk that calls itself once
  // per level could run out of stack here, so the gathering must not depend on call depth.
  std::string deep;
  constexpr int kDepth = 50000;
  for (int i = 0; i < kDepth; ++i) deep += "<x>";
  deep += R"(<footnoteId id="F2"/><footnoteId id="F1"/>)";
  for (int i = 0; i < kDepth; ++i) deep += "</x>";
  // F2 is referred to twice, once deep down and once after the nesting closes. Expected is F2, F1:
  // order of first appearance, neither sorted nor repeated. handMade defines only F1, so a
  // reference is kept even when no footnote text goes with it.
  Form4 f = Form4::parse(handMade("<value>1</value>" + deep + R"(<footnoteId id="F2"/>)"));
  EXPECT_EQ(f.non_derivative_transactions[0].footnotes, (std::vector<std::string>{"F2", "F1"}));
}

TEST(Form4Report, MalformedDocumentsAreErrors) {
  struct Case {
    std::string body, expected;
  };
  std::string form5 = handMade("<value>1</value>");
  // The 16 characters replaced are exactly "<documentType>4<", so the closing tag stays whole and
  // the document differs from a good one only in its type.
  form5.replace(form5.find("<documentType>4<"), 16, "<documentType>5<");
  // Each body has one fault, and the expected text is the part of the message that identifies it.
  // The amount '12,50' must not be read as 12 or 1250, and 2024-02-30 has the right shape but
  // names no day, since that February ended on the 29th.
  std::vector<Case> cases = {
      {"<ownershipDocument><documentType>4", "not XML"},
      {"<edgarSubmission/>", "root element 'edgarSubmission'"},
      {form5, "Form 5, not of a Form 4"},
      {handMade("<value>12,50</value>"), "the amount '12,50' is not a number"},
      {handMade("<value>1</value>", "2024-02-30"), "'2024-02-30' is not a date"},
      {handMade("<value>1</value>", "March 5"), "'March 5' is not a date"},
      {handMade("<value>1</value>", "2024-03-05", "lots"), "the amount 'lots'"},
  };
  for (const auto& c : cases) {
    try {
      Form4::parse(c.body);
      // Reached only when parse accepts the body. ADD_FAILURE does not stop the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const SecError& e) {
      // Only SecError is caught, so any other exception type fails the test. The search is for a
      // part of the message, which leaves the wording around it free.
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// A code without a word of its own, such as Q, comes back unchanged, and an empty code stays
// empty, so the lookup never fails.
TEST(Form4Report, TransactionTypeWords) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"P", "Purchase"}, {"S", "Sale"}, {"A", "Grant/Award"}, {"M", "Option Exercise"},
      {"F", "Tax Withholding"}, {"G", "Gift"}, {"Q", "Q"}, {"", ""}};
  for (const auto& [code, word] : cases) EXPECT_EQ(form4TransactionType(code), word) << code;
}

// ---- through the local SEC stand-in ----

Filing form4Filing(const testsupport::SecServer& server, const std::string& accession, const std::string& primary,
                   const std::string& form = "4") {
  Filing f;
  // Pointing the archive address at the local server is what keeps these readings off the network.
  f.archives_url = server.url();
  f.cik = 933972;
  f.company = "374Water Inc.";
  f.accession_number = accession;
  f.form = form;
  f.filing_date = "2025-05-02";
  f.primary_document = primary;
  return f;
}

// The filing-level readings, against the local SEC stand-in on virtual rate-limit time.
class Form4FilingTest : public sectest::SecTest {};

TEST_F(Form4FilingTest, ReadsTheRawXmlBehindTheRenderedPrimaryDocument) {
  // The folder is built from the same CIK that form4Filing puts in the Filing; with another number
  // the served paths would not be the ones asked for.
  std::string folder = testsupport::secFolderPath(933972, "0002064133-25-000001");
  server.serve(folder + "/form4.xml", testsupport::secFixture(kRecorded));
  server.serve(folder + "/index.json", testsupport::folderListing(folder, {"form4.xml"}));
  auto f = form4Report(run, form4Filing(server, "0002064133-25-000001", "xslF345X05/form4.xml"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->issuer_ticker, "SCWO");
  EXPECT_EQ(f->to_dataframe().rowCount(), 2u);
  // The paths are those the server has seen so far, which shows that the raw form4.xml was fetched
  // without the rendering directory ever being asked for.
  for (const auto& p : server.paths()) EXPECT_EQ(p.find("xslF345X05"), std::string::npos) << p;

  // A primary document of another name: the folder's ownership document is found by listing.
  std::string other = testsupport::secFolderPath(933972, "0002064133-25-000002");
  // notes.xml is listed ahead of doc4.xml and is well-formed, but its root is not an ownership
  // document. Taking the first XML file in the folder would therefore give the wrong one.
  server.serve(other + "/index.json", testsupport::folderListing(other, {"rendered.htm", "notes.xml", "doc4.xml"}));
  server.serve(other + "/notes.xml", "<notes/>");
  server.serve(other + "/doc4.xml", testsupport::secFixture(kRecorded));
  auto g = form4Report(run, form4Filing(server, "0002064133-25-000002", "rendered.htm"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->insider(), "Melkote Rajesh Ramaswamy");

  // Another form type gives an empty result even though the folder holds a good ownership
  // document. That differs from the next two cases, where a badly shaped accession number and a
  // Form 4 folder without any XML are errors.
  EXPECT_FALSE(form4Report(run, form4Filing(server, "0002064133-25-000001", "xslF345X05/form4.xml", "10-K")));
  EXPECT_THROW(form4Report(run, form4Filing(server, "2025-1", "form4.xml")), SecError);
  std::string empty = testsupport::secFolderPath(933972, "0002064133-25-000003");
  server.serve(empty + "/index.json", testsupport::folderListing(empty, {"rendered.htm"}));
  EXPECT_THROW(form4Report(run, form4Filing(server, "0002064133-25-000003", "rendered.htm")), SecError);
}

}  // namespace sec_form4_test
