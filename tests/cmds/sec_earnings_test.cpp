// sec: filing choice, the single-period report, the derived fourth quarter and the trend, read
// from hand-built filings and tables.
#include <gtest/gtest.h>

#include <map>

#include "quorvane/cmds/quotes/sec/sec_earnings.hpp"
#include "sec_tables.hpp"
#include "support/local_http.hpp"

namespace sec_earnings_test {

using namespace quorvane::sec;
using sectest::Line;
using velkit::Table;
using velkit::Value;
using quorvane::clients::sec::SecError;

// An in-memory source for the report code. Tests fill its public maps, and the error members make
// a read fail in a chosen way. The two kinds of failure matter: SecError stands for the service
// and is turned into an answer, while any other exception has to pass through to the caller.
class FakeSec : public SecSource {
 public:
  std::map<std::string, Company> companies;
  std::vector<Filing> all;                       // newest filed first
  std::map<std::string, IncomeRead> statements;  // by accession; absent: no XBRL data
  std::map<std::string, std::string> failures;   // accession -> message of a failed read
  bool faulty = false;                           // reads fail with a fault of the code, not of the service
  IncomeRead facts;
  std::optional<std::string> factsFailure;
  // Accession numbers in the order their statements were asked for, failed reads included.
  std::vector<std::string> reads;

  Company company(const std::string& symbol) override {
    auto it = companies.find(symbol);
    // An unknown symbol fails as the service would, so the report code has to turn it into an
    // error answer.
    if (it == companies.end()) throw SecError("no filer for " + symbol);
    return it->second;
  }
  // Keeps the order of `all`, so the newest filing comes first here too. Without a form everything
  // matches; with "10-Q" an amended "10-Q/A" matches only if the query asks for amendments. The
  // company is not looked at, so each known symbol sees the same filings.
  std::vector<Filing> filings(const Company&, const FilingQuery& q) override {
    std::vector<Filing> out;
    for (const auto& f : all)
      if (!q.form || f.form == *q.form || (q.amendments && f.form == *q.form + "/A")) out.push_back(f);
    return out;
  }
  IncomeRead incomeStatement(const Filing& f) override {
    // Noted before any failure is raised, so tests can count reads and see which filings were left
    // alone.
    reads.push_back(f.accession_number);
    // Checked ahead of the service failures, so this fault wins when both are set.
    if (faulty) throw std::logic_error("index out of range");
    if (auto it = failures.find(f.accession_number); it != failures.end()) throw SecError(it->second);
    auto it = statements.find(f.accession_number);
    // An empty IncomeRead means the filing has no XBRL data; one holding an empty optional means
    // there is data but no income statement. The report answers the two with different errors.
    return it == statements.end() ? IncomeRead() : it->second;
  }
  IncomeRead factsIncomeStatement(const Company&) override {
    if (factsFailure) throw SecError(*factsFailure);
    return facts;
  }
  const std::vector<std::string>& statementMetadata() const override { return sectest::kStatementMeta; }
  const std::vector<std::string>& factsMetadata() const override { return sectest::kFactsMeta; }
};

// One period's figures, in millions (EPS per share).
struct Figures {
  // The constants below fill these by position, so the order of the fields must not change without
  // them.
  double rev, op, ni, eps, products, services, productsCost;
};

// Marks a row as one product's or service's share of a figure. Rows without an axis are the
// company's totals.
const std::string kAxis = "srt_ProductOrServiceAxis";

// Builds a filing's income statement with one column for each period, in the order given. The
// product and service rows carry the same concept as the total and differ by their axis;
// "Products" appears twice, once as sales and once as cost, so the label alone does not identify a
// row.
Table filingTable(const std::vector<std::pair<std::string, Figures>>& periods) {
  std::vector<std::string> labels;
  for (const auto& p : periods) labels.push_back(p.first);
  // Reads one field across all periods. Amounts are scaled from millions to dollars, which the
  // report turns back into millions; EPS is passed with scale 1 because it is per share.
  auto col = [&](double Figures::*field, double scale = 1e6) {
    std::vector<std::optional<double>> v;
    for (const auto& p : periods) v.push_back(p.second.*field * scale);
    return v;
  };
  const std::string sales = "us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax";
  return sectest::statement(labels, {
                                        {"Net sales", sales, col(&Figures::rev)},
                                        {"Products", sales, col(&Figures::products), kAxis},
                                        {"Services", sales, col(&Figures::services), kAxis},
                                        {"Cost of sales", "us-gaap_CostOfGoodsAndServicesSoldAbstract", {}},
                                        {"Products", "us-gaap_CostOfGoodsAndServicesSold", col(&Figures::productsCost), kAxis},
                                        {"Operating income", "us-gaap_OperatingIncomeLoss", col(&Figures::op)},
                                        {"Net income", "us-gaap_NetIncomeLoss", col(&Figures::ni)},
                                        {"Diluted (in dollars per share)", "us-gaap_EarningsPerShareDiluted",
                                         col(&Figures::eps, 1)},
                                    });
}

// The filer number is the same for each filing; accession, form and period are what the tests
// choose by.
Filing filing(const std::string& accession, const std::string& form, const std::string& period) {
  Filing f;
  f.cik = 320193;
  f.accession_number = accession;
  f.form = form;
  f.period_of_report = period;
  return f;
}

// A filer whose fiscal year ends late September: fiscal 2024 and its three quarters, with the
// year before as comparison columns.
const Figures kFy24{391035, 123216, 93736, 6.08, 294866, 96169, 185233};
const Figures kFy23{383285, 114301, 96995, 6.13, 298085, 85200, 189282};
// Each pair is a quarter and, with the trailing p, the same quarter a year earlier, as a 10-Q
// shows them side by side. Revenue for the first three quarters adds up to 296105, which leaves
// 94930 of fiscal 2024's 391035 for the fourth.
const Figures kQ1{119575, 40373, 33916, 2.18, 96458, 23117, 58440}, kQ1p{117154, 36016, 29998, 1.88, 96388, 20766, 60765};
const Figures kQ2{90753, 27900, 23636, 1.53, 66886, 23867, 42424}, kQ2p{94836, 28318, 24160, 1.52, 73929, 20907, 46795};
const Figures kQ3{85777, 25352, 21448, 1.40, 61564, 24213, 39250}, kQ3p{81797, 22998, 19881, 1.26, 60584, 21213, 39041};

class SecEarningsTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSec> sec = std::make_shared<FakeSec>();

  void SetUp() override {
    sec->companies["AAPL"] = Company{320193, "Apple Inc.", {"AAPL"}};
    // Filings are added newest first, the order FakeSec promises. The annual report covers a
    // period ending after the newest 10-Q, which is what lets a fourth quarter be derived by
    // default.
    add(filing("K24", "10-K", "2024-09-28"), filingTable({{"2024-09-28 (FY)", kFy24}, {"2023-09-30 (FY)", kFy23}}));
    add(filing("Q3-24", "10-Q", "2024-06-29"), filingTable({{"2024-06-29 (Q3)", kQ3}, {"2023-07-01 (Q3)", kQ3p}}));
    add(filing("Q2-24", "10-Q", "2024-03-30"), filingTable({{"2024-03-30 (Q2)", kQ2}, {"2023-04-01 (Q2)", kQ2p}}));
    add(filing("Q1-24", "10-Q", "2023-12-30"), filingTable({{"2023-12-30 (Q1)", kQ1}, {"2022-12-31 (Q1)", kQ1p}}));
    add(filing("K23", "10-K", "2023-09-30"), filingTable({{"2023-09-30 (FY)", kFy23}}));
  }
  // Appends, so a filing added by a test counts as older than those from setup. An empty optional
  // records a filing that has XBRL data but no income statement.
  void add(const Filing& f, std::optional<Table> t) {
    sec->all.push_back(f);
    sec->statements[f.accession_number] = IncomeRead(std::move(t));
  }
  void drop(const std::string& accession) {
    // Takes the filing off the list but leaves its statement in the map, where nothing asks for it
    // any more.
    std::erase_if(sec->all, [&](const Filing& f) { return f.accession_number == accession; });
  }
  // The default of one period asks for the single-period report. A larger count, or none at all,
  // asks for the trend over the company facts.
  Value earnings(const std::string& symbol, std::optional<int> year = std::nullopt, std::vector<int> quarters = {},
                 std::optional<long long> periods = 1) {
    return testsupport::runWithDeadline(secEarnings(sec, SecRequest{symbol, year, quarters, periods}));
  }
};

TEST_F(SecEarningsTest, FourthQuarterIsTheFiscalYearLessItsQuarters) {
  // With no year or quarter given, the newest period is the fourth quarter, which no filing
  // reports by itself: 391035 - 119575 - 90753 - 85777 = 94930.
  Value got = earnings("AAPL");
  ASSERT_FALSE(got.contains("error")) << got.dump();
  EXPECT_EQ(got["symbol"], "AAPL");
  EXPECT_EQ(got["periods"], Value::array({"Q4 2024"}));
  // Segments are derived in the same way: Products revenue is 294866 - 96458 - 66886 - 61564 =
  // 69958. They are keyed by "Q4" without the year. The filings break down cost for Products
  // alone, so Services has no cost entry.
  EXPECT_EQ(got["segments"], Value::parse(R"J({
    "revenue": {"Products": {"values": {"Q4": 69958.0}}, "Services": {"values": {"Q4": 24972.0}}},
    "cost": {"Products": {"values": {"Q4": 45119.0}}}})J"));
  const Value& c = got["consolidated"];
  // The prior year's quarter comes from the comparison columns of the same filings: 383285 -
  // 117154 - 94836 - 81797 = 89498. The older 10-K is not needed for it.
  EXPECT_EQ(c["Revenue"]["values"], Value::parse(R"J({"Q4 2024": 94930.0, "Q3 2024": 85777.0, "Q4 2023": 89498.0})J"));
  EXPECT_EQ(c["Operating Income"]["values"]["Q4 2024"], 29591.0);
  EXPECT_EQ(c["Net Income"]["values"], Value::parse(R"J({"Q4 2024": 14736.0, "Q3 2024": 21448.0, "Q4 2023": 22956.0})J"));
  // A fiscal year's EPS less three quarters' is no reported figure: left out, as in the trend.
  EXPECT_FALSE(c.contains("EPS")) << c.dump();
  // The margin is worked out from the derived income and revenue, about 31.2%, and not by
  // subtracting margins.
  EXPECT_EQ(c["Operating Margin"]["values"]["Q4 2024"], 29591.0 / 94930.0);
  Value yoy = Value::object();
  // Growth is a fraction of the prior figure: 5432 / 89498, about 0.061. Comparing the whole
  // object also shows that no other period gets a yearly change.
  yoy["Q4 2024"] = Value{{"value", (94930.0 - 89498.0) / 89498.0}, {"prior_period", "Q4 2023"}, {"current", 94930.0},
                         {"prior", 89498.0}};
  EXPECT_EQ(c["Revenue"]["yoy"], yoy);
  EXPECT_EQ(c["Revenue"]["qoq"]["Q4 2024"]["prior_period"], "Q3 2024");
  // A margin's change is the plain difference of the two ratios, about 0.016 here, and not a
  // relative growth as for amounts.
  EXPECT_EQ(c["Operating Margin"]["qoq"]["Q4 2024"]["value"], 29591.0 / 94930.0 - 25352.0 / 85777.0);
  // Each filing's statement is read once, though the choice and the derivation both need it.
  EXPECT_EQ(sec->reads, (std::vector<std::string>{"Q3-24", "K24", "Q2-24", "Q1-24"}));
}

TEST_F(SecEarningsTest, FourthQuarterByYearAndQuarter) {
  // Asking for the fourth quarter by name gives the same derived figure as the default request.
  Value got = earnings("AAPL", 2024, {4});
  EXPECT_EQ(got["periods"], Value::array({"Q4 2024"}));
  EXPECT_EQ(got["consolidated"]["Revenue"]["values"]["Q4 2024"], 94930.0);
  // Another fiscal year than the newest 10-K's, typed without a quarter: the ordinary report.
  got = earnings("AAPL", 2023);
  EXPECT_EQ(got["periods"], Value::parse(R"J(["2024-06-29 (Q3)", "2023-07-01 (Q3)"])J"));
}

TEST_F(SecEarningsTest, OlderAnnualReportLeavesTheThirdQuarter) {
  drop("K24");  // the newest 10-K closes fiscal 2023, before the third quarter of 2024
  Value got = earnings("AAPL");
  EXPECT_EQ(got["periods"], Value::parse(R"J(["2024-06-29 (Q3)", "2023-07-01 (Q3)"])J"));
  EXPECT_EQ(got["consolidated"]["Revenue"]["values"], Value::parse(R"J({"2024-06-29 (Q3)": 85777.0, "2023-07-01 (Q3)": 81797.0})J"));
  EXPECT_EQ(got["consolidated"]["Revenue"]["yoy"]["2024-06-29 (Q3)"]["prior_period"], "2023-07-01 (Q3)");
  // A 10-Q sets its quarter beside the same quarter a year earlier, so there is no preceding
  // quarter to compare with.
  EXPECT_FALSE(got["consolidated"]["Revenue"].contains("qoq"));
  // A reported quarter keys its segments by the full column label, unlike the bare "Q4" of a
  // derived one.
  EXPECT_EQ(got["segments"]["cost"]["Products"]["values"]["2024-06-29 (Q3)"], 39250.0);
}

TEST_F(SecEarningsTest, AnnualReportWithoutFiscalYearColumnGivesTheOrdinaryReport) {
  // The column lacks the "(FY)" mark, so it cannot be taken as a full year to subtract from, even
  // though the figures are there.
  sec->statements["K24"] = IncomeRead(filingTable({{"2024-09-28", kFy24}}));
  Value got = earnings("AAPL");
  EXPECT_EQ(got["periods"], Value::parse(R"J(["2024-06-29 (Q3)", "2023-07-01 (Q3)"])J"));
  sec->statements.erase("K24");  // no XBRL data at all
  got = earnings("AAPL");
  EXPECT_EQ(got["periods"], Value::parse(R"J(["2024-06-29 (Q3)", "2023-07-01 (Q3)"])J"));
}

TEST_F(SecEarningsTest, YearAndQuarterPickTheFilingOfThatPeriod) {
  // The 2024 second-quarter 10-Q carries 2023's second quarter as its comparison column; the
  // 2023 filing itself is the one reported.
  add(filing("Q2-23", "10-Q", "2023-04-01"), filingTable({{"2023-04-01 (Q2)", kQ2p}}));
  Value got = earnings("AAPL", 2023, {2});
  EXPECT_EQ(got["periods"], Value::array({"2023-04-01 (Q2)"}));
  EXPECT_EQ(got["consolidated"]["Revenue"]["values"], Value::parse(R"J({"2023-04-01 (Q2)": 94836.0})J"));
  // The choice goes by the filing's own period, so the 2024 filing is passed over without its
  // statement being read.
  EXPECT_EQ(std::count(sec->reads.begin(), sec->reads.end(), "Q2-24"), 0);

  // The same quarter a year later picks the 2024 filing, now with its comparison column.
  got = earnings("AAPL", 2024, {2});
  EXPECT_EQ(got["periods"], Value::parse(R"J(["2024-03-30 (Q2)", "2023-04-01 (Q2)"])J"));
  // No filing of that period: the newest filing answers, and without quarter 4 asked for that
  // is the third quarter's own report.
  got = earnings("AAPL", 2019, {2});
  EXPECT_EQ(got["periods"], Value::parse(R"J(["2024-06-29 (Q3)", "2023-07-01 (Q3)"])J"));
}

TEST_F(SecEarningsTest, AnnualFilerOnly) {
  // Without quarterly filings there is nothing to subtract, so the annual report's own two columns
  // are shown as they stand.
  for (auto a : {"Q3-24", "Q2-24", "Q1-24"}) drop(a);
  Value got = earnings("AAPL");
  EXPECT_EQ(got["periods"], Value::parse(R"J(["2024-09-28 (FY)", "2023-09-30 (FY)"])J"));
  EXPECT_EQ(got["consolidated"]["Revenue"]["yoy"]["2024-09-28 (FY)"]["prior_period"], "2023-09-30 (FY)");
}

TEST_F(SecEarningsTest, ErrorResults) {
  EXPECT_EQ(earnings("ZZZZ"), Value({{"error", "Failed to fetch XBRL data: no filer for ZZZZ"}}));

  sec->companies["TSM"] = Company{1046179, "TSMC", {"TSM"}};
  // Leaves a single filing, X, with the given statement, so the error that comes back can be
  // traced to that table alone.
  auto only = [&](std::optional<Table> t) {
    sec->all.clear();
    add(filing("X", "10-Q", "2025-03-31"), std::move(t));
    return earnings("AAPL");
  };
  sec->all.clear();
  EXPECT_EQ(earnings("TSM"), Value({{"error", "No filings found for TSM"}}));
  // Asking for the fourth quarter, which takes the path of the derivation, gives the same answer
  // when there are no filings.
  EXPECT_EQ(earnings("TSM", 2024, {4}), Value({{"error", "No filings found for TSM"}}));

  EXPECT_EQ(only(std::nullopt), Value({{"error", "No income statement found for AAPL"}}));
  // The filing stays listed but has no entry in the map any more, which FakeSec reads as no XBRL
  // data.
  sec->statements.clear();
  EXPECT_EQ(earnings("AAPL"), Value({{"error", "No XBRL data for AAPL"}}));
  // This table has a period column but no rows; the next one has a row but no period column. Each
  // has its own message.
  EXPECT_EQ(only(Table(std::vector<std::string>{"label", "2025-03-31 (Q1)"})),
            Value({{"error", "Could not convert income statement to DataFrame for AAPL"}}));
  EXPECT_EQ(only(sectest::statement({}, {{"Net sales", "us-gaap_Revenues", {}}})),
            Value({{"error", "No period columns found for AAPL"}}));
  // The failure is raised although a statement for X is still in the map, since FakeSec checks
  // failures first.
  sec->failures["X"] = "linkbase unreadable";
  EXPECT_EQ(earnings("AAPL"), Value({{"error", "Failed to fetch XBRL data: linkbase unreadable"}}));
  // Only a service's failure is answered; a fault of the code is no "no data" answer.
  sec->faulty = true;
  // The service failure set above is still in place, but the fault is raised ahead of it and must
  // come through uncaught.
  EXPECT_THROW(earnings("AAPL"), std::logic_error);
}

TEST_F(SecEarningsTest, TrendOverTheCompanyFacts) {
  // Newest first, and crossing a fiscal year end between Q1 2026 and Q4 2025.
  std::vector<std::string> cols{"Q3 2026", "Q2 2026", "Q1 2026", "Q4 2025", "Q3 2025"};
  sec->facts = IncomeRead(sectest::facts(cols, {
                                                   {"Revenue", "", {57006e6, 46743e6, 44062e6, 39331e6, 35082e6}},
                                                   {"Net Income", "", {31910e6, 26422e6, 18775e6, 22091e6, 19309e6}},
                                               }));
  Value got = earnings("AAPL", std::nullopt, {}, 2);
  // The answer repeats the filter as it was applied; a year not given appears as null and the
  // quarters as an empty list.
  EXPECT_EQ(got["filter"], Value::parse(R"J({"year": null, "quarters": [], "periods": 2})J"));
  EXPECT_EQ(got["periods"], Value::parse(R"J(["Q3 2026", "Q2 2026"])J"));
  // The filter narrows the listed periods to two, but the values keep all five columns, since the
  // comparisons need the older ones.
  EXPECT_EQ(got["consolidated"]["Revenue"]["values"].size(), 5u);
  // Q3 2026 is set against Q3 2025, four columns back: 21924 / 35082, about 0.62.
  EXPECT_EQ(got["consolidated"]["Revenue"]["yoy"]["Q3 2026"]["value"], (57006.0 - 35082.0) / 35082.0);
  // The quarter before a first quarter is the fourth of the previous fiscal year.
  EXPECT_EQ(got["consolidated"]["Net Income"]["qoq"]["Q1 2026"]["prior_period"], "Q4 2025");
  EXPECT_EQ(got.size(), 4u);

  EXPECT_EQ(earnings("AAPL", 2019, {}, 4),
            Value({{"error", "No data found for specified filters (year=2019, quarters=[])"}}));
  // No count means no limit, so all five columns are listed.
  EXPECT_EQ(earnings("AAPL", std::nullopt, {}, std::nullopt)["periods"].size(), 5u);
  // The trend looks up the company as a step of its own, so its message differs from that of the
  // single-period report for the same symbol.
  EXPECT_EQ(earnings("ZZZZ", std::nullopt, {}, 8), Value({{"error", "Failed to get company ZZZZ: no filer for ZZZZ"}}));
  // From here each case takes away a little more: a table without periods, facts without a
  // statement, no facts, and last a failed read. The messages have to tell them apart.
  sec->facts = IncomeRead(sectest::facts({}, {{"Revenue", "", {}}}));
  EXPECT_EQ(earnings("AAPL", std::nullopt, {}, 8), Value({{"error", "No period columns found for AAPL"}}));
  sec->facts = IncomeRead(std::optional<Table>());
  EXPECT_EQ(earnings("AAPL", std::nullopt, {}, 8), Value({{"error", "No income statement found for AAPL"}}));
  sec->facts = IncomeRead();
  EXPECT_EQ(earnings("AAPL", std::nullopt, {}, 8), Value({{"error", "No facts found for AAPL"}}));
  sec->factsFailure = "body has gaps";
  EXPECT_EQ(earnings("AAPL", std::nullopt, {}, 8), Value({{"error", "Failed to fetch multi-period data: body has gaps"}}));
}

}  // namespace sec_earnings_test
