// The XBRL reader over Apple's 10-Q for the quarter ended 2025-03-29 and small hand-made sets.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_xbrl_files.hpp"
#include "quorvane/clients/sec_xbrl_model.hpp"
#include "support/sec_server.hpp"

namespace sec_xbrl_test {

using namespace quorvane::clients::sec;
using testsupport::secFixture;

// Checks that XBRL filings become statement tables with the right columns, rows, labels and
// figures. The texts of an instance, a schema and linkbases go into XbrlDocument::Sources, parse()
// makes a document of them, and statement() gives a table or nothing for the kind asked. The Apple
// filing is parsed once and shared read-only between tests, while the small annual report is built
// anew for each use so that a test can spoil one part before parsing. Further tests take the steps
// around this path singly: naming period columns, picking the files of a folder by name, and
// loading them through a fetch callback that may fail.
const std::string kAapl = "xbrl/aapl-10q-0000320193-25-000057/";

XbrlDocument::Sources appleSources() {
  XbrlDocument::Sources s;
  s.instance = secFixture(kAapl + "aapl-20250329_htm.xml");
  s.schema = secFixture(kAapl + "aapl-20250329.xsd");
  s.presentation = secFixture(kAapl + "aapl-20250329_pre.xml");
  s.label = secFixture(kAapl + "aapl-20250329_lab.xml");
  s.calculation = secFixture(kAapl + "aapl-20250329_cal.xml");
  s.definition = secFixture(kAapl + "aapl-20250329_def.xml");
  return s;
}

// The function-local static is parsed on the first call and reused by later ones, so the large
// fixture is read once per process. Callers get a const reference and must not need a changed
// copy; for that, start from appleSources() and parse again.
const XbrlDocument& apple() {
  static const XbrlDocument doc = XbrlDocument::parse(appleSources());
  return doc;
}

// Cuts off the leading metadata columns by their number, leaving the period columns in table
// order. The table must hold at least that many columns, or the first iterator would lie past the
// end.
std::vector<std::string> periodColumns(const velkit::Table& t) {
  const auto& meta = statementMetadataColumns();
  std::vector<std::string> out(t.columns().begin() + static_cast<long>(meta.size()), t.columns().end());
  return out;
}

// A cell that holds no string gives "", so a null cell and an empty string look alike here. rowOf
// relies on this: its default member "" matches rows whose dimension_member is not filled.
std::string text(const velkit::Cell& c) { return std::holds_alternative<std::string>(c) ? std::get<std::string>(c) : ""; }

// The first row of the name (with the member, for a dimensional row).
std::optional<std::size_t> rowOf(const velkit::Table& t, const std::string& name, const std::string& member = "") {
  // Rows are searched from the top and the first match wins. A concept that stands in a statement
  // twice, as cash does in the cash flow statement, needs a loop of its own to reach the second
  // row.
  for (std::size_t r = 0; r < t.rowCount(); ++r)
    if (text(t.at(r, "concept")) == name && text(t.at(r, "dimension_member")) == member) return r;
  return std::nullopt;
}

TEST(SecXbrlApple, IncomeStatementColumnsAreTheQuartersThenTheSixMonthSpans) {
  auto t = apple().statement(StatementKind::Income);
  ASSERT_TRUE(t);
  // Comparing the first 16 names with the whole metadata list also fixes its length: a 17th
  // metadata column would fail here even if the names before it were unchanged.
  EXPECT_EQ(std::vector<std::string>(t->columns().begin(), t->columns().begin() + 16), statementMetadataColumns());
  // Quarters come before year-to-date spans, and within each pair the current year stands before
  // the prior one. The column names carry the end date, so the Q2 suffix and the YTD suffix are
  // what keep two spans with the same end apart.
  EXPECT_EQ(periodColumns(*t), (std::vector<std::string>{"2025-03-29 (Q2)", "2024-03-30 (Q2)", "2025-03-29 (Q2 YTD)",
                                                        "2024-03-30 (Q2 YTD)"}));
}

TEST(SecXbrlApple, IncomeFiguresEqualTheFilingsOwn) {
  auto t = apple().statement(StatementKind::Income);
  ASSERT_TRUE(t);
  // One statement line with its four expected values, in the order of cols below. An empty member
  // means the line's own total; otherwise it names the dimensional row. Amounts are in whole
  // dollars, not in the millions a printed statement shows, and earnings are per share.
  struct Case {
    std::string name, member;
    double q2, q2Prior, ytd, ytdPrior;
  };
  const std::vector<Case> cases{
      {"us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax", "", 95359000000, 90753000000, 219659000000, 210328000000},
      {"us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax", "us-gaap_ProductMember", 68714000000, 66886000000,
       166674000000, 163344000000},
      {"us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax", "us-gaap_ServiceMember", 26645000000, 23867000000,
       52985000000, 46984000000},
      {"us-gaap_CostOfGoodsAndServicesSold", "", 50492000000, 48482000000, 116517000000, 113202000000},
      {"us-gaap_CostOfGoodsAndServicesSold", "us-gaap_ProductMember", 44030000000, 42424000000, 103477000000, 100864000000},
      {"us-gaap_CostOfGoodsAndServicesSold", "us-gaap_ServiceMember", 6462000000, 6058000000, 13040000000, 12338000000},
      {"us-gaap_GrossProfit", "", 44867000000, 42271000000, 103142000000, 97126000000},
      {"us-gaap_OperatingIncomeLoss", "", 29589000000, 27900000000, 72421000000, 68273000000},
      {"us-gaap_NetIncomeLoss", "", 24780000000, 23636000000, 61110000000, 57552000000},
      {"us-gaap_EarningsPerShareDiluted", "", 1.65, 1.53, 4.05, 3.71},
  };
  const std::vector<std::string> cols{"2025-03-29 (Q2)", "2024-03-30 (Q2)", "2025-03-29 (Q2 YTD)", "2024-03-30 (Q2 YTD)"};
  // The member cases pass although statement() was called without its second argument, so the
  // default view includes the dimensional rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.member);
    auto r = rowOf(*t, c.name, c.member);
    // A missing row ends the test here, since the lookups below dereference r.
    ASSERT_TRUE(r);
    // The order must follow cols, because the loop pairs the two by index.
    const double want[] = {c.q2, c.q2Prior, c.ytd, c.ytdPrior};
    for (std::size_t i = 0; i < cols.size(); ++i) {
      // The type is checked first because std::get throws on a cell of another type, which would
      // hide the column at fault. Exact equality suits these figures: the dollar amounts are whole
      // numbers far below 2^53, which a double holds without rounding.
      ASSERT_TRUE(std::holds_alternative<double>(t->at(*r, cols[i]))) << cols[i];
      EXPECT_EQ(std::get<double>(t->at(*r, cols[i])), want[i]) << cols[i];
    }
  }
}

TEST(SecXbrlApple, DetailedViewBreaksSalesAndCostOfSalesDownByProductsAndServices) {
  auto t = apple().statement(StatementKind::Income, true);
  ASSERT_TRUE(t);
  auto sales = rowOf(*t, "us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax");
  ASSERT_TRUE(sales);
  EXPECT_EQ(text(t->at(*sales, "label")), "Net sales");
  // Each tuple is the line's concept, the member that breaks it down, and the caption expected in
  // both the label and the dimension_member_label columns.
  for (const auto& [line, member, caption] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax", "us-gaap_ProductMember", "Products"},
           {"us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax", "us-gaap_ServiceMember", "Services"},
           {"us-gaap_CostOfGoodsAndServicesSold", "us-gaap_ProductMember", "Products"},
           {"us-gaap_CostOfGoodsAndServicesSold", "us-gaap_ServiceMember", "Services"}}) {
    SCOPED_TRACE(line + " " + member);
    auto parent = rowOf(*t, line);
    auto r = rowOf(*t, line, member);
    ASSERT_TRUE(parent && r);
    // The breakdown must sit directly under its line: with two members, each row is at parent + 1
    // or parent + 2. The order of the two members is left open.
    EXPECT_GT(*r, *parent);
    EXPECT_LE(*r, *parent + 2);
    EXPECT_EQ(t->at(*r, "dimension"), velkit::Cell(true));
    EXPECT_EQ(text(t->at(*r, "dimension_axis")), "srt_ProductOrServiceAxis");
    EXPECT_EQ(text(t->at(*r, "dimension_member_label")), caption);
    EXPECT_EQ(text(t->at(*r, "label")), caption);
    EXPECT_EQ(text(t->at(*r, "parent_concept")), line);
    // A member row is one level deeper than the line it breaks down, and its parent_concept is
    // that same line rather than the line's parent in the presentation tree.
    EXPECT_EQ(std::get<std::int64_t>(t->at(*r, "level")), std::get<std::int64_t>(t->at(*parent, "level")) + 1);
  }
  // Passing false drops the dimensional rows and leaves the rest. The dimension column is then an
  // explicit false, not an empty cell.
  auto plain = apple().statement(StatementKind::Income, false);
  ASSERT_TRUE(plain);
  for (std::size_t r = 0; r < plain->rowCount(); ++r) EXPECT_EQ(plain->at(r, "dimension"), velkit::Cell(false));
  // The four extra rows are two lines, sales and cost of sales, times two members, products and
  // services.
  EXPECT_EQ(plain->rowCount() + 4, t->rowCount());
}

TEST(SecXbrlApple, BalanceSheetAndCashFlowStatement) {
  auto bs = apple().statement(StatementKind::Balance);
  ASSERT_TRUE(bs);
  // Balance sheet figures are instants, so the columns are bare dates without a quarter. The
  // comparison date is the end of the last fiscal year, not the same quarter a year earlier as in
  // the income statement.
  EXPECT_EQ(periodColumns(*bs), (std::vector<std::string>{"2025-03-29", "2024-09-28"}));
  auto assets = rowOf(*bs, "us-gaap_Assets");
  ASSERT_TRUE(assets);
  // Comparing whole cells checks type and value together, hence the literals with a decimal point:
  // an integer cell of the same amount would not be equal.
  EXPECT_EQ(bs->at(*assets, "2025-03-29"), velkit::Cell(331233000000.0));
  EXPECT_EQ(bs->at(*assets, "2024-09-28"), velkit::Cell(364980000000.0));

  auto cf = apple().statement(StatementKind::CashFlow);
  ASSERT_TRUE(cf);
  // Only the spans from the start of the fiscal year appear here, with no separate columns for the
  // quarter.
  EXPECT_EQ(periodColumns(*cf), (std::vector<std::string>{"2025-03-29 (Q2 YTD)", "2024-03-30 (Q2 YTD)"}));
  auto ops = rowOf(*cf, "us-gaap_NetCashProvidedByUsedInOperatingActivities");
  ASSERT_TRUE(ops);
  EXPECT_EQ(cf->at(*ops, "2025-03-29 (Q2 YTD)"), velkit::Cell(53887000000.0));
  // Opening and closing cash come from the instants at the span's start and end.
  std::vector<double> cash;
  // The same concept fills two rows, opening and closing, so both are gathered in row order.
  // Looking it up with rowOf would give the opening balance alone.
  for (std::size_t r = 0; r < cf->rowCount(); ++r)
    if (text(cf->at(r, "concept")) == "us-gaap_CashCashEquivalentsRestrictedCashAndRestrictedCashEquivalents")
      cash.push_back(std::get<double>(cf->at(r, "2025-03-29 (Q2 YTD)")));
  EXPECT_EQ(cash, (std::vector<double>{29943000000.0, 28162000000.0}));
}

// ---- a small annual report, written with unusual prefixes ----

const char* kTenKInstance = R"(<?xml version="1.0"?>
<x:xbrl xmlns:x="http://www.xbrl.org/2003/instance" xmlns:gaap="http://fasb.org/us-gaap/2024"
  xmlns:wc="http://widget.example/2024" xmlns:d="http://xbrl.sec.gov/dei/2024" xmlns:dim="http://xbrl.org/2006/xbrldi"
  xmlns:iso4217="http://www.xbrl.org/2003/iso4217" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <x:context id="fy24"><x:entity><x:identifier scheme="http://www.sec.gov/CIK">1</x:identifier></x:entity>
    <x:period><x:startDate>2024-01-01</x:startDate><x:endDate>2024-12-31</x:endDate></x:period></x:context>
  <x:context id="fy23"><x:entity><x:identifier scheme="http://www.sec.gov/CIK">1</x:identifier></x:entity>
    <x:period><x:startDate>2023-01-01</x:startDate><x:endDate>2023-12-31</x:endDate></x:period></x:context>
  <x:context id="fy24cloud"><x:entity><x:identifier scheme="http://www.sec.gov/CIK">1</x:identifier>
    <x:segment><dim:explicitMember dimension="gaap:StatementBusinessSegmentsAxis">wc:CloudMember</dim:explicitMember></x:segment>
    </x:entity><x:period><x:startDate>2024-01-01</x:startDate><x:endDate>2024-12-31</x:endDate></x:period></x:context>
  <x:unit id="usd"><x:measure>iso4217:USD</x:measure></x:unit>
  <d:DocumentFiscalPeriodFocus contextRef="fy24">FY</d:DocumentFiscalPeriodFocus>
  <d:DocumentPeriodEndDate contextRef="fy24">2024-12-31</d:DocumentPeriodEndDate>
  <d:CurrentFiscalYearEndDate contextRef="fy24">--12-31</d:CurrentFiscalYearEndDate>
  <gaap:Revenues contextRef="fy24" unitRef="usd" decimals="0">1000</gaap:Revenues>
  <gaap:Revenues contextRef="fy23" unitRef="usd" decimals="0">900</gaap:Revenues>
  <gaap:Revenues contextRef="fy24cloud" unitRef="usd" decimals="0">400</gaap:Revenues>
  <gaap:CostOfRevenue contextRef="fy24" unitRef="usd" decimals="0">600</gaap:CostOfRevenue>
  <gaap:CostOfRevenue contextRef="fy23" unitRef="usd" decimals="0">550</gaap:CostOfRevenue>
  <gaap:CostOfRevenue contextRef="fy23" unitRef="usd" xsi:nil="true"/>
  <gaap:NetIncomeLoss contextRef="fy24" unitRef="usd" decimals="0">150</gaap:NetIncomeLoss>
  <gaap:NetIncomeLoss contextRef="fy23" unitRef="usd" decimals="0">-120</gaap:NetIncomeLoss>
  <gaap:EarningsPerShareDiluted contextRef="fy24" unitRef="usd" decimals="2">1.5</gaap:EarningsPerShareDiluted>
</x:xbrl>)";

// The parenthetical role stands first, and both definitions contain the words for an income
// statement. Taking the first match would therefore pick the wrong role; the tests expect the rows
// of the Income role.
const char* kTenKSchema = R"(<?xml version="1.0"?>
<s:schema xmlns:s="http://www.w3.org/2001/XMLSchema" xmlns:l="http://www.xbrl.org/2003/linkbase">
  <s:annotation><s:appinfo>
    <l:roleType roleURI="http://widget.example/role/IncomeParen" id="IncomeParen">
      <l:definition>0003 - Statement - CONSOLIDATED STATEMENTS OF INCOME (Parenthetical)</l:definition></l:roleType>
    <l:roleType roleURI="http://widget.example/role/Income" id="Income">
      <l:definition>0002 - Statement - CONSOLIDATED STATEMENTS OF INCOME</l:definition></l:roleType>
  </s:appinfo></s:annotation>
</s:schema>)";

// Declares the lb and xl prefixes that the fragments from loc() and the builders below use, so
// those fragments are well-formed only inside this wrapper. The text is joined in unescaped.
std::string tenKLinkbase(const std::string& links) {
  return R"(<?xml version="1.0"?>
<lb:linkbase xmlns:lb="http://www.xbrl.org/2003/linkbase" xmlns:xl="http://www.w3.org/1999/xlink">)" +
         links + "</lb:linkbase>";
}

// Ties a concept to a link-local label that arcs can name. For "us-gaap_Revenues" the label is
// l_us-gaap_Revenues and the href ends in #us-gaap_Revenues, so an arc's from and to must carry
// the l_ prefix.
std::string loc(const std::string& name) {
  return R"(<lb:loc xl:type="locator" xl:label="l_)" + name + R"(" xl:href="t.xsd#)" + name + R"("/>)";
}

std::string tenKPresentation() {
  std::string income = R"(<lb:presentationLink xl:type="extended" xl:role="http://widget.example/role/Income">)" +
                       loc("us-gaap_IncomeStatementAbstract") + loc("us-gaap_Revenues") + loc("us-gaap_CostOfRevenue") +
                       loc("us-gaap_NetIncomeLoss") + loc("us-gaap_EarningsPerShareDiluted");
  // Left open on purpose: each use appends its own from, to and order attributes and then closes
  // the element.
  const char* arc = R"(<lb:presentationArc xl:type="arc" xl:arcrole="http://www.xbrl.org/2003/arcrole/parent-child")";
  income += std::string(arc) + R"( xl:from="l_us-gaap_IncomeStatementAbstract" xl:to="l_us-gaap_Revenues" order="1"/>)";
  // The preferredLabel on this arc has two effects in the table: the row takes the negated label
  // text, and its preferred_sign becomes -1.
  income += std::string(arc) +
            R"( xl:from="l_us-gaap_IncomeStatementAbstract" xl:to="l_us-gaap_CostOfRevenue" order="2" preferredLabel="http://www.xbrl.org/2009/role/negatedLabel"/>)";
  // Order 4 is written before order 3, so the rows come out right only if children are sorted by
  // the order attribute and not taken as they stand in the text.
  income += std::string(arc) + R"( xl:from="l_us-gaap_IncomeStatementAbstract" xl:to="l_us-gaap_EarningsPerShareDiluted" order="4"/>)";
  income += std::string(arc) + R"( xl:from="l_us-gaap_IncomeStatementAbstract" xl:to="l_us-gaap_NetIncomeLoss" order="3"/>)";
  income += "</lb:presentationLink>";
  // This role holds just the heading and earnings per share, so a table made from it by mistake
  // would have two rows instead of six.
  std::string paren = R"(<lb:presentationLink xl:type="extended" xl:role="http://widget.example/role/IncomeParen">)" +
                      loc("us-gaap_IncomeStatementAbstract") + loc("us-gaap_EarningsPerShareDiluted") + std::string(arc) +
                      R"( xl:from="l_us-gaap_IncomeStatementAbstract" xl:to="l_us-gaap_EarningsPerShareDiluted" order="1"/></lb:presentationLink>)";
  // The parenthetical link goes first here as in the schema, so position cannot be what selects
  // the statement.
  return tenKLinkbase(paren + income);
}

std::string tenKLabels() {
  std::string link = R"(<lb:labelLink xl:type="extended" xl:role="http://www.xbrl.org/2003/role/link">)";
  // Writes the three parts one label needs: the locator l_name, the text resource r_name and the
  // arc joining them.
  auto label = [](const std::string& name, const std::string& role, const std::string& text, const std::string& lang = "en-US") {
    return loc(name) + R"(<lb:label xl:type="resource" xl:label="r_)" + name + R"(" xl:role=")" + role +
           R"(" xml:lang=")" + lang + R"(">)" + text + R"(</lb:label><lb:labelArc xl:type="arc" xl:from="l_)" + name +
           R"(" xl:to="r_)" + name + R"(" xl:arcrole="http://www.xbrl.org/2003/arcrole/concept-label"/>)";
  };
  const std::string std = "http://www.xbrl.org/2003/role/label";
  link += label("us-gaap_Revenues", std, "Total revenue");
  link += label("us-gaap_CostOfRevenue", std, "Cost of revenue");
  // Reuses the resource label r_us-gaap_CostOfRevenue, so the arc already written for that concept
  // reaches this text too, and no second locator or arc is needed. The role tells the two apart.
  link += R"(<lb:label xl:type="resource" xl:label="r_us-gaap_CostOfRevenue" xl:role="http://www.xbrl.org/2009/role/negatedLabel" xml:lang="en-US">Cost of revenue (negated)</lb:label>)";
  // Same concept and same role as the English standard label, differing in language alone.
  link += R"(<lb:label xl:type="resource" xl:label="r_us-gaap_CostOfRevenue" xl:role="http://www.xbrl.org/2003/role/label" xml:lang="fr">Coût</lb:label>)";
  link += label("us-gaap_NetIncomeLoss", std, "Net income");
  // The bracketed endings are there to be removed: the table is expected to say "Cloud" for the
  // member and "Segments: Cloud" for the axis and member together. Earnings per share and the
  // heading get no label at all, which exercises the fall back to the local name.
  link += label("wc_CloudMember", std, "Cloud [Member]");
  link += label("us-gaap_StatementBusinessSegmentsAxis", std, "Segments [Axis]");
  return tenKLinkbase(link + "</lb:labelLink>");
}

std::string tenKCalculation() {
  std::string link = R"(<lb:calculationLink xl:type="extended" xl:role="http://widget.example/role/Income">)" +
                     loc("us-gaap_NetIncomeLoss") + loc("us-gaap_Revenues") + loc("us-gaap_CostOfRevenue");
  // Both items hang under net income, so they are the two lines with a weight in the table. The
  // weights are read and not checked against the figures: 1000 - 600 is 400, while the instance
  // reports 150 and the test expects 150.
  const char* arc = R"(<lb:calculationArc xl:type="arc" xl:arcrole="http://www.xbrl.org/2003/arcrole/summation-item")";
  link += std::string(arc) + R"( xl:from="l_us-gaap_NetIncomeLoss" xl:to="l_us-gaap_Revenues" weight="1"/>)";
  link += std::string(arc) + R"( xl:from="l_us-gaap_NetIncomeLoss" xl:to="l_us-gaap_CostOfRevenue" weight="-1"/>)";
  return tenKLinkbase(link + "</lb:calculationLink>");
}

// Gives a fresh set on every call, so a test may blank or replace a part without touching the
// others. No definition linkbase is set, which leaves the facts as the source of the segment
// breakdown.
XbrlDocument::Sources tenK() {
  XbrlDocument::Sources s;
  s.instance = kTenKInstance;
  s.schema = kTenKSchema;
  s.presentation = tenKPresentation();
  s.label = tenKLabels();
  s.calculation = tenKCalculation();
  return s;
}

TEST(SecXbrlAnnual, FiscalYearColumnsLabelsSignsAndWeights) {
  // The document is a temporary that ends with this statement, so the table must not refer back
  // into it.
  auto t = XbrlDocument::parse(tenK()).statement(StatementKind::Income);
  ASSERT_TRUE(t);
  EXPECT_EQ(periodColumns(*t), (std::vector<std::string>{"2024-12-31 (FY)", "2023-12-31 (FY)"}));
  std::vector<std::string> concepts;
  for (std::size_t r = 0; r < t->rowCount(); ++r) concepts.push_back(text(t->at(r, "concept")));
  // us-gaap_Revenues stands twice, first as the total and then for the Cloud member, whose row
  // keeps the concept of its line.
  EXPECT_EQ(concepts, (std::vector<std::string>{"us-gaap_IncomeStatementAbstract", "us-gaap_Revenues", "us-gaap_Revenues",
                                                "us-gaap_CostOfRevenue", "us-gaap_NetIncomeLoss", "us-gaap_EarningsPerShareDiluted"}));
  // label, level, weight, preferred_sign, FY 2024, FY 2023
  struct Row {
    std::string label;
    std::int64_t level;
    // These are cells rather than plain numbers so that an empty cell can be expected, and so that
    // the type counts as well: weight is a double, preferred_sign a 64-bit integer.
    velkit::Cell weight, sign, fy24, fy23;
  };
  const velkit::Cell none;
  // A preferred_sign of -1 does not change the value: cost of revenue stays 600. Its 2023 value
  // stays 550 although a nil fact for the same context follows it in the instance. Cloud and
  // earnings per share have no 2023 fact, so those cells are empty, not zero.
  const std::vector<Row> rows{
      {"IncomeStatementAbstract", 0, none, none, none, none},
      {"Total revenue", 1, 1.0, std::int64_t{1}, 1000.0, 900.0},
      {"Cloud", 2, none, std::int64_t{1}, 400.0, none},
      {"Cost of revenue (negated)", 1, -1.0, std::int64_t{-1}, 600.0, 550.0},
      {"Net income", 1, none, std::int64_t{1}, 150.0, -120.0},
      {"EarningsPerShareDiluted", 1, none, std::int64_t{1}, 1.5, none},
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(rows[r].label);
    EXPECT_EQ(text(t->at(r, "label")), rows[r].label);
    EXPECT_EQ(t->at(r, "level"), velkit::Cell(rows[r].level));
    EXPECT_EQ(t->at(r, "weight"), rows[r].weight);
    EXPECT_EQ(t->at(r, "preferred_sign"), rows[r].sign);
    EXPECT_EQ(t->at(r, "2024-12-31 (FY)"), rows[r].fy24);
    EXPECT_EQ(t->at(r, "2023-12-31 (FY)"), rows[r].fy23);
  }
  // Without a definition linkbase the facts tell the breakdown.
  EXPECT_EQ(text(t->at(2, "dimension_axis")), "us-gaap_StatementBusinessSegmentsAxis");
  EXPECT_EQ(text(t->at(2, "dimension_member")), "wc_CloudMember");
  EXPECT_EQ(text(t->at(2, "dimension_label")), "Segments: Cloud");
  EXPECT_EQ(t->at(0, "abstract"), velkit::Cell(true));
  // Six rows less the Cloud row.
  EXPECT_EQ(XbrlDocument::parse(tenK()).statement(StatementKind::Income, false)->rowCount(), 5u);
  // A statement the filing does not present is an empty result, not an exception.
  EXPECT_FALSE(XbrlDocument::parse(tenK()).statement(StatementKind::Balance));
  EXPECT_FALSE(XbrlDocument::parse(tenK()).statement(StatementKind::CashFlow));
}

TEST(SecXbrlAnnual, MissingOrMalformedLinkbases) {
  // An absent label linkbase and one cut off inside a tag must behave alike: the statement is
  // still made, with names in place of labels.
  for (const std::string& labels : {std::string(), std::string("<lb:linkbase")}) {
    auto s = tenK();
    s.label = labels;
    auto t = XbrlDocument::parse(s).statement(StatementKind::Income);
    ASSERT_TRUE(t);
    EXPECT_EQ(text(t->at(1, "label")), "Revenues");  // the concept's local name
    EXPECT_EQ(text(t->at(2, "label")), "CloudMember");
  }
  // Without a readable presentation there is no row structure, so every kind comes back empty;
  // parse() itself must not throw. Labels, by contrast, can be done without.
  for (const std::string& presentation : {std::string(), std::string("not xml at all")}) {
    auto s = tenK();
    s.presentation = presentation;
    auto doc = XbrlDocument::parse(s);
    for (auto kind : {StatementKind::Income, StatementKind::Balance, StatementKind::CashFlow}) EXPECT_FALSE(doc.statement(kind));
  }
  auto s = tenK();
  s.schema.clear();  // roles found by their URIs
  auto t = XbrlDocument::parse(s).statement(StatementKind::Income);
  ASSERT_TRUE(t);
  // Six rows show that the Income role was chosen by its URI, not IncomeParen, although both URIs
  // contain "Income".
  EXPECT_EQ(t->rowCount(), 6u);
}

TEST(SecXbrlAnnual, ACyclicPresentationEndsTheWalk) {
  auto s = tenK();
  const char* arc = R"(<lb:presentationArc xl:type="arc" xl:arcrole="http://www.xbrl.org/2003/arcrole/parent-child")";
  // The arcs run from the heading to Revenues, on to CostOfRevenue and back to Revenues. A walk
  // that did not notice the return would never end.
  s.presentation = tenKLinkbase(R"(<lb:presentationLink xl:type="extended" xl:role="http://widget.example/role/Income">)" +
                                loc("us-gaap_IncomeStatementAbstract") + loc("us-gaap_Revenues") + loc("us-gaap_CostOfRevenue") +
                                arc + R"( xl:from="l_us-gaap_IncomeStatementAbstract" xl:to="l_us-gaap_Revenues"/>)" + arc +
                                R"( xl:from="l_us-gaap_Revenues" xl:to="l_us-gaap_CostOfRevenue"/>)" + arc +
                                R"( xl:from="l_us-gaap_CostOfRevenue" xl:to="l_us-gaap_Revenues"/></lb:presentationLink>)");
  // The plain view keeps the Cloud row out, so the count is of presentation rows alone: heading,
  // Revenues and CostOfRevenue once each, with nothing added by the arc that closes the loop.
  auto t = XbrlDocument::parse(s).statement(StatementKind::Income, false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rowCount(), 3u);
}

TEST(SecXbrlAnnual, AnInstanceThatIsNotXbrlIsAnError) {
  // In turn: no text, XML cut off in a tag, well-formed markup with another root, and a root named
  // xbrl outside the XBRL namespace. The last shows that the local name is not enough. Unlike a
  // bad linkbase, a bad instance fails the whole parse.
  for (const std::string& instance :
       {std::string(), std::string("<x:xbrl xmlns:x=\"http://www.xbrl.org/2003/instance\"><x:context"),
        std::string("<html><body>10-K</body></html>"), std::string("<xbrl><context id=\"c\"/></xbrl>")}) {
    auto s = tenK();
    s.instance = instance;
    EXPECT_THROW(XbrlDocument::parse(s), SecError) << instance;
  }
}

TEST(SecXbrlPeriods, ColumnLabelsFromTheFiscalYearEnd) {
  using namespace quorvane::clients::sec::xbrlread;
  // Dereferences the parse result unchecked, so the literals below must be valid dates.
  auto day = [](const char* d) { return *parseDay(d); };
  struct Case {
    const char* start;
    const char* end;
    FiscalYearEnd fye;
    // nullopt means the period gets no column label, which is expected of spans that are neither a
    // quarter, a year to date nor a full year.
    std::optional<std::string> label;
  };
  // Month and day. This apple hides the function of that name within the test. Apple's year end
  // moves from year to year, 2023-09-30 and 2024-09-28 below, so the same month and day must match
  // ends a few days away.
  const FiscalYearEnd apple{9, 28}, calendar{12, 31};
  // The end date alone does not decide the label. From 2024-12-29 to 2025-03-29 is 91 days, or 13
  // weeks, hence Q2; from 2024-09-29 to the same end is 182 days, or 26 weeks, hence Q2 YTD. The
  // year ended 2023-09-30 has 371 days and must still count as FY.
  const std::vector<Case> cases{
      {"2024-12-29", "2025-03-29", apple, "2025-03-29 (Q2)"},
      {"2023-12-31", "2024-03-30", apple, "2024-03-30 (Q2)"},
      {"2024-09-29", "2025-03-29", apple, "2025-03-29 (Q2 YTD)"},
      {"2024-09-29", "2024-12-28", apple, "2024-12-28 (Q1)"},
      {"2024-03-31", "2024-06-29", apple, "2024-06-29 (Q3)"},
      {"2023-10-01", "2024-09-28", apple, "2024-09-28 (FY)"},
      {"2022-09-25", "2023-09-30", apple, "2023-09-30 (FY)"},  // a 53-week year
      {"2024-07-01", "2024-09-30", calendar, "2024-09-30 (Q3)"},
      {"2024-01-01", "2024-09-30", calendar, "2024-09-30 (Q3 YTD)"},
      {"2024-09-01", "2024-09-30", calendar, std::nullopt},  // a month
      {"2022-01-01", "2024-12-31", calendar, std::nullopt},  // three years
  };
  for (const auto& c : cases)
    EXPECT_EQ(periodLabel(Period{day(c.start), day(c.end), false}, c.fye), c.label) << c.start << ".." << c.end;
  // The true marks an instant, whose label is the date without a quarter even when it falls on a
  // quarter's end.
  EXPECT_EQ(periodLabel(Period{day("2025-03-29"), day("2025-03-29"), true}, apple), "2025-03-29");

  // Lacking the fiscal year end, it is found back from the focus period.
  Instance inst;
  // A second quarter ending in March leaves two quarters, or six months, to the year end, which
  // puts it in September. The day is not checked, only the month and that the derived end still
  // gives the right label.
  inst.dei = {{"DocumentFiscalPeriodFocus", "Q2"}, {"DocumentPeriodEndDate", "2025-03-29"}};
  EXPECT_EQ(fiscalYearEnd(inst).month, 9u);
  EXPECT_EQ(periodLabel(Period{day("2024-12-29"), day("2025-03-29"), false}, fiscalYearEnd(inst)), "2025-03-29 (Q2)");
}

// ---- the filing's folder ----

TEST(SecXbrlFiles, TheInstanceSchemaAndLinkbasesOfAFolder) {
  using namespace quorvane::clients::sec::xbrlread;
  // Fills in the name and leaves the other fields blank, so the choice below can rest on names
  // alone.
  auto files = [](std::vector<std::string> names) {
    std::vector<FilingFile> out;
    for (auto& n : names) out.push_back(FilingFile{n, "", "", 0});
    return out;
  };
  // FilingSummary.xml is listed first and is XML too, so the instance cannot simply be the first
  // .xml file. Here the main document is the .htm page, and the instance is the file ending in
  // _htm.xml.
  auto inlineSet = xbrlFileNames(files({"FilingSummary.xml", "MetaLinks.json", "aapl-20250329.htm", "aapl-20250329.xsd",
                                        "aapl-20250329_cal.xml", "aapl-20250329_def.xml", "aapl-20250329_htm.xml",
                                        "aapl-20250329_lab.xml", "aapl-20250329_pre.xml"}));
  ASSERT_TRUE(inlineSet);
  EXPECT_EQ(inlineSet->instance, "aapl-20250329_htm.xml");
  EXPECT_EQ(inlineSet->schema, "aapl-20250329.xsd");
  EXPECT_EQ(inlineSet->presentation, "aapl-20250329_pre.xml");
  EXPECT_EQ(inlineSet->label, "aapl-20250329_lab.xml");
  EXPECT_EQ(inlineSet->calculation, "aapl-20250329_cal.xml");
  EXPECT_EQ(inlineSet->definition, "aapl-20250329_def.xml");

  // With no _htm.xml file the instance is the plain .xml one, even though a linkbase comes before
  // it in the list. Linkbases that are absent leave their names empty and do not spoil the set.
  auto plain = xbrlFileNames(files({"FilingSummary.xml", "abc-20231231_pre.xml", "abc-20231231.xml", "abc-20231231.xsd"}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->instance, "abc-20231231.xml");
  EXPECT_EQ(plain->label, "");

  // Without an instance or schema there is no set at all, and FilingSummary.xml must not be taken
  // for one.
  EXPECT_FALSE(xbrlFileNames(files({"primary.htm", "FilingSummary.xml", "ex31.htm"})));
}

TEST(SecXbrlFiles, LoadsTheFolderAndLeavesOutALinkbaseThatIsMissing) {
  using namespace quorvane::clients::sec::xbrlread;
  // Filled by position: instance, schema, presentation, label, calculation, definition.
  XbrlFileNames names{"aapl-20250329_htm.xml", "aapl-20250329.xsd", "aapl-20250329_pre.xml",
                      "aapl-20250329_lab.xml", "aapl-20250329_cal.xml", "aapl-20250329_def.xml"};
  // Fails for the label linkbase with an error that gives no failure kind, and serves the other
  // files from the fixture. The test further down passes a kind and expects the opposite outcome.
  auto fetch = [](const std::string& name) -> std::string {
    if (name.ends_with("_lab.xml")) throw SecError("missing document " + name);
    return secFixture(kAapl + name);
  };
  auto t = loadXbrl(names, fetch, "filing 0000320193-25-000057").statement(StatementKind::Income);
  ASSERT_TRUE(t);
  auto sales = rowOf(*t, "us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax");
  ASSERT_TRUE(sales);
  // The missing label shows only as the concept's local name; the figure below is the same as with
  // the full set.
  EXPECT_EQ(text(t->at(*sales, "label")), "RevenueFromContractWithCustomerExcludingAssessedTax");
  EXPECT_EQ(t->at(*sales, "2025-03-29 (Q2)"), velkit::Cell(95359000000.0));
}

// Only a linkbase that is absent or unreadable is left out: a service that does not answer fails
// the document, so that the run reports the failure instead of a statement without labels.
TEST(SecXbrlFiles, ALinkbaseTheServiceDoesNotAnswerFailsTheDocument) {
  using namespace quorvane::clients::sec::xbrlread;
  using quorvane::clients::ServiceFailure;
  XbrlFileNames names{"aapl-20250329_htm.xml", "aapl-20250329.xsd", "aapl-20250329_pre.xml",
                      "aapl-20250329_lab.xml", "aapl-20250329_cal.xml", "aapl-20250329_def.xml"};
  // These kinds mean that the service gave no usable answer, which says nothing about whether the
  // linkbase exists, so loading must not go on without it.
  for (auto kind : {ServiceFailure::Timeout, ServiceFailure::Transport, ServiceFailure::Refused}) {
    auto fetch = [kind](const std::string& name) -> std::string {
      if (name.ends_with("_lab.xml")) throw SecError("no answer for " + name, kind);
      return secFixture(kAapl + name);
    };
    // Caught by hand because the kind and the message are both checked, which EXPECT_THROW would
    // not allow.
    try {
      (void)loadXbrl(names, fetch, "filing 0000320193-25-000057");
      ADD_FAILURE() << "the document was made without its label linkbase";
    } catch (const SecError& e) {
      EXPECT_EQ(e.kind, kind);
      // The text is the fetcher's own, so the error must pass through loadXbrl without the
      // filing's description being added to it.
      EXPECT_EQ(std::string(e.what()), "no answer for aapl-20250329_lab.xml");
    }
  }
}

}  // namespace sec_xbrl_test
