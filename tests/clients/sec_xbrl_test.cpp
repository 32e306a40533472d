// The XBRL reader over Apple's 10-Q for the quarter ended 2025-03-29 and small hand-made sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_xbrl_files.hpp"
#include "quorvane/clients/sec_xbrl_model.hpp"
#include "support/sec_server.hpp"

namespace {

using namespace quorvane::clients::sec;
using testsupport::secFixture;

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

const XbrlDocument& apple() {
  static const XbrlDocument doc = XbrlDocument::parse(appleSources());
  return doc;
}

std::vector<std::string> periodColumns(const velkit::Table& t) {
  const auto& meta = statementMetadataColumns();
  std::vector<std::string> out(t.columns().begin() + static_cast<long>(meta.size()), t.columns().end());
  return out;
}

std::string text(const velkit::Cell& c) { return std::holds_alternative<std::string>(c) ? std::get<std::string>(c) : ""; }

// The first row of the name (with the member, for a dimensional row).
std::optional<std::size_t> rowOf(const velkit::Table& t, const std::string& name, const std::string& member = "") {
  for (std::size_t r = 0; r < t.rowCount(); ++r)
    if (text(t.at(r, "concept")) == name && text(t.at(r, "dimension_member")) == member) return r;
  return std::nullopt;
}

TEST(SecXbrlApple, IncomeStatementColumnsAreTheQuartersThenTheSixMonthSpans) {
  auto t = apple().statement(StatementKind::Income);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::vector<std::string>(t->columns().begin(), t->columns().begin() + 16), statementMetadataColumns());
  EXPECT_EQ(periodColumns(*t), (std::vector<std::string>{"2025-03-29 (Q2)", "2024-03-30 (Q2)", "2025-03-29 (Q2 YTD)",
                                                        "2024-03-30 (Q2 YTD)"}));
}

TEST(SecXbrlApple, IncomeFiguresEqualTheFilingsOwn) {
  auto t = apple().statement(StatementKind::Income);
  ASSERT_TRUE(t);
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.member);
    auto r = rowOf(*t, c.name, c.member);
    ASSERT_TRUE(r);
    const double want[] = {c.q2, c.q2Prior, c.ytd, c.ytdPrior};
    for (std::size_t i = 0; i < cols.size(); ++i) {
      ASSERT_TRUE(std::holds_alternative<double>(t->at(*r, cols[i]))) << cols[i];
      EXPECT_EQ(std::get<double>(t->at(*r, cols[i])), want[i]) << cols[i];
    }
  }
}

}  // namespace
namespace {
TEST(SecXbrlDump, DISABLED_Dump) {
  for (auto kind : {StatementKind::Income, StatementKind::Balance, StatementKind::CashFlow}) {
    auto t = apple().statement(kind);
    if (!t) { printf("none\n"); continue; }
    for (auto& c : periodColumns(*t)) printf("[%s] ", c.c_str());
    printf("\n");
    for (std::size_t r = 0; r < t->rowCount(); ++r) {
      auto lv = std::get<std::int64_t>(t->at(r, "level"));
      printf("%*s%s | %s | ab=%d dim=%d | %s | %s | w=%s s=%s | p=%s pa=%s |", int(lv*2), "", text(t->at(r,"label")).c_str(), text(t->at(r,"concept")).c_str(),
        (int)std::get<bool>(t->at(r,"abstract")), (int)std::get<bool>(t->at(r,"dimension")), text(t->at(r,"dimension_axis")).c_str(), text(t->at(r,"dimension_label")).c_str(),
        std::holds_alternative<double>(t->at(r,"weight")) ? std::to_string(std::get<double>(t->at(r,"weight"))).c_str() : "-",
        std::holds_alternative<std::int64_t>(t->at(r,"preferred_sign")) ? std::to_string(std::get<std::int64_t>(t->at(r,"preferred_sign"))).c_str() : "-",
        text(t->at(r,"parent_concept")).c_str(), text(t->at(r,"parent_abstract_concept")).c_str());
      for (auto& c : periodColumns(*t)) { auto& v = t->at(r, c); if (std::holds_alternative<double>(v)) printf(" %.2f", std::get<double>(v)); else printf(" -"); }
      printf("\n");
    }
  }
}
}  // namespace
