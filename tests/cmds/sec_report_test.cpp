// sec: the word parsers, metric extraction, comparisons, period selection and segments, on
// hand-built tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvane/cmds/quotes/sec/sec_report.hpp"
#include "quorvane/cmds/quotes/sec/sec_segments.hpp"
#include "velkit/errors.hpp"
#include "sec_tables.hpp"

namespace sec_report_test {

using namespace quorvane::sec;
using sectest::Line;
using sectest::statement;
using velkit::Cell;
using velkit::Value;

const Value kNone;

// Splits at spaces only. Runs of spaces yield no empty words, and an empty line yields an empty
// vector, which the callers widen to three slots.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no space after it to push it, so without this step "p8" would give no words
  // at all.
  if (!word.empty()) out.push_back(word);
  return out;
}

TEST(SecRequest, WordsAfterTheSymbol) {
  struct Case {
    std::string words;
    std::optional<int> year;
    std::vector<int> quarters;
    std::optional<long long> periods;
  };
  // What a word means depends on its slot. "all" in the third slot lifts the limit on periods, but
  // in the quarter slot it leaves the count at 1. "q3q1" comes out sorted from the year slot,
  // while the quarter slot keeps the order and repeats as typed, so "q1q1" gives {1, 1}. No value
  // for periods stands for no limit, which "p0" also asks for.
  const std::vector<Case> cases{
      {"", std::nullopt, {}, 1},
      {"p8", std::nullopt, {}, 8},
      {"2025 q1", 2025, {1}, 1},
      {"2025 q1 p4", 2025, {1}, 4},
      {"2025 q1 all", 2025, {1}, std::nullopt},
      {"q3", std::nullopt, {3}, 1},
      {"q1 q3", std::nullopt, {1, 3}, 1},
      {"q3q1", std::nullopt, {1, 3}, 1},  // a year-slot word is merged sorted
      {"2025 q3q1", 2025, {3, 1}, 1},
      {"2025 p4", 2025, {4}, 1},          // the quarter slot reads quarter digits
      {"2025 all", 2025, {}, 1},
      {"p0", std::nullopt, {}, std::nullopt},
      {"2025 p4 p8", 2025, {4}, 8},
      {"all", std::nullopt, {}, std::nullopt},
      {"p4 q2", std::nullopt, {2}, 4},
      {"q2 q1-q4", std::nullopt, {1, 2, 4}, 1},
      // edges of the three parsers
      {"1993", 1993, {}, 1},
      {"2027", 2027, {}, 1},
      {"2025 q1q1", 2025, {1, 1}, 1},
      {"2025 q1-q4", 2025, {1, 4}, 1},
      {"2025 Q2 P16", 2025, {2}, 16},
      {"2025 q1 p01", 2025, {1}, 1},
      {"2025 q1 12", 2025, {1}, 12},
      {"2025 q1 ALL", 2025, {1}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto w = split(c.words);
    // Pads the missing words with empty strings so that w[1] and w[2] exist. It would also cut off
    // a fourth word, so a row may hold three at most.
    w.resize(3);
    // The last argument is the newest year accepted: "2027" passes here, and the next test expects
    // "2028" to be refused.
    auto r = secRequest("msft", w[0], w[1], w[2], 2027);
    EXPECT_EQ(r.symbol, "MSFT");
    EXPECT_EQ(r.year, c.year) << c.words;
    EXPECT_EQ(r.quarters, c.quarters) << c.words;
    EXPECT_EQ(r.periods, c.periods) << c.words;
  }
  EXPECT_EQ(requestText(std::vector<int>{1, 3}), "[1, 3]");
  EXPECT_EQ(requestText(std::optional<long long>()), "None");
  // Only a count of exactly 1 is a single period; no limit, 0 and 4 are not.
  EXPECT_TRUE(_is_single_period(1));
  for (auto p : {std::optional<long long>(), std::optional<long long>(0), std::optional<long long>(4)})
    EXPECT_FALSE(_is_single_period(p));
}

// Rows sit just outside the limits where there is one: 1992 and 2028 for years, p17 for periods,
// q0 and q5 for quarters. "p0 q1 p8" is refused because both outer slots give periods, even though
// p0 sets no limit, whereas "2025 p4 p8" in the test above passes because its p4 is read as
// quarter 4.
TEST(SecRequest, WordsOutOfRangeAreRefused) {
  for (const char* words : {"p-1", "p17", "p1e300", "p99999999999999999999", "p-99999999999999999999",
                            "2025 q1 p", "2025 q1 p00", "2025 q1 p-2", "2025 q1 soon", "2025 q1 99999999999999999999",
                            "p0 q1 p8", "p4 q2 p8", "1850", "1992", "2028", "2199", "99999", "0",
                            "20x5", "2025 q5", "q0", "q9 q2", "2025 q", "q1 2025", "2025 q1x"}) {
    auto w = split(words);
    w.resize(3);
    EXPECT_THROW(secRequest("msft", w[0], w[1], w[2], 2027), velkit::ArgumentError) << words;
  }
}

TEST(SecMetrics, SafeParse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Cell cell;
    std::optional<double> want;
  };
  // Text is read as a plain number once commas, a percent sign and outer spaces are gone. The
  // percent sign does not scale the figure: "12,500.5%" is 12500.5, not 125.005. Accounting
  // brackets and currency signs give no value, so "(5)" is not taken as -5. NaN and infinity give
  // none either, whether they arrive as a double or as text.
  const std::vector<Case> cases{
      {Cell(), std::nullopt},
      {Cell(std::in_place_type<std::int64_t>, 5), 5.0},
      {Cell(std::in_place_type<double>, 1.25), 1.25},
      {Cell(std::in_place_type<double>, nan), std::nullopt},
      {Cell(std::in_place_type<double>, inf), std::nullopt},
      {sectest::text("12,500.5%"), 12500.5},
      {sectest::text("  -  "), std::nullopt},
      {sectest::text("N/A"), std::nullopt},
      {sectest::text("nan"), std::nullopt},
      {sectest::text("n/a"), std::nullopt},
      {sectest::text("NaN"), std::nullopt},
      {sectest::text("inf"), std::nullopt},
      {sectest::text("-Infinity"), std::nullopt},
      {sectest::text("(5)"), std::nullopt},
      {sectest::text("$5"), std::nullopt},
      {sectest::text(" 1e3 "), 1000.0},
      {sectest::text(""), std::nullopt},
  };
  // The index is printed on failure because it identifies the row of the table that failed.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(_safe_parse(cases[i].cell), cases[i].want) << i;
}

TEST(SecMetrics, FirstQualifyingLineFillsEachMetric) {
  std::vector<std::string> cols{"2025-03-29 (Q2)", "2024-03-30 (Q2)"};
  auto df = statement(cols, {
                                {"Revenue heading", "us-gaap_RevenuesAbstract", {}},
                                {"Cost of revenue", "us-gaap_CostOfRevenue", {1500, std::nullopt}},
                                {"Total revenue", "us-gaap_Revenues", {2500000, 2000000}},
                                {"Operating\nincome", "us-gaap_OperatingIncomeLoss", {1000000, 0}},
                                {"Net income per share", "us-gaap_EarningsPerShareDiluted", {1.23, 1.1}},
                                {"Diluted EPS", "x_Other", {9, 9}},
                            });
  // The heading has no figures and is passed over, so "Cost of revenue" is the first line to
  // qualify for Revenue: 1500 / 1e6 = 0.0015. The later "Total revenue" neither replaces it nor
  // fills its missing 2024 value. The per-share line fills both Net Income, through its caption,
  // and EPS, through its concept, unscaled in each. The margin needs both figures in a column,
  // hence the single entry 1.0 / 0.0015.
  Value want = Value::parse(R"J({
    "Revenue": {"values": {"2025-03-29 (Q2)": 0.0015}},
    "Operating Income": {"values": {"2025-03-29 (Q2)": 1.0, "2024-03-30 (Q2)": 0.0}},
    "Net Income": {"values": {"2025-03-29 (Q2)": 1.23, "2024-03-30 (Q2)": 1.1}},
    "EPS": {"values": {"2025-03-29 (Q2)": 1.23, "2024-03-30 (Q2)": 1.1}},
    "Operating Margin": {"values": {"2025-03-29 (Q2)": 666.6666666666666}, "is_ratio": true}
  })J");
  EXPECT_EQ(_extract_metrics(&df, cols), want);
}

TEST(SecMetrics, LooseCaptionsDilutedEpsAndOneColumn) {
  std::vector<std::string> cols{"2025-03-29 (Q2)"};
  auto df = statement(cols, {
                                {"Revenue, net of returns", "", {2000000}},
                                {"Operating\nincome", "", {500000}},
                                {"Other", "us-gaap_EarningsPerShareBasic", {0.5}},
                                {"Diluted", "us-gaap_EarningsPerShareDiluted", {0.49}},
                                {"Diluted again", "us-gaap_EarningsPerShareDiluted", {0.3}},
                            });
  // Captions alone are enough here, since the first two lines have no concept, and a line break
  // inside a caption does not stop the match. Diluted EPS replaces the basic 0.5 found before it,
  // but a second diluted line does not replace the first, so 0.49 stays. The margin is 0.5 / 2.0 =
  // 0.25.
  Value want = Value::parse(R"J({
    "Revenue": {"values": {"2025-03-29 (Q2)": 2.0}},
    "Operating Income": {"values": {"2025-03-29 (Q2)": 0.5}},
    "EPS": {"values": {"2025-03-29 (Q2)": 0.49}},
    "Operating Margin": {"values": {"2025-03-29 (Q2)": 0.25}, "is_ratio": true}
  })J");
  EXPECT_EQ(_extract_metrics(&df, cols), want);
  // A null statement, an empty list of columns and a table without lines each give an empty object
  // rather than an error.
  EXPECT_EQ(_extract_metrics(nullptr, cols), Value::object());
  EXPECT_EQ(_extract_metrics(&df, {}), Value::object());
  velkit::Table empty(std::vector<std::string>{"label", "2025-03-29 (Q2)"});
  EXPECT_EQ(_extract_metrics(&empty, cols), Value::object());
}

// Comparison entries of one metric over `labels`, each value given per label (none: absent).
Value compared(const std::vector<std::string>& labels, const std::vector<std::optional<double>>& values,
               bool ratio = false) {
  // An absent value is left out of the object, not stored as null. `values` is indexed by label
  // position, so it must be at least as long as `labels`.
  Value v = Value::object();
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (values[i]) v[labels[i]] = *values[i];
  Value metrics{{"M", {{"values", v}}}};
  // The flag turns the change from a fraction of the prior value into a plain difference between
  // the two.
  if (ratio) metrics["M"]["is_ratio"] = true;
  return _calculate_comparisons(metrics, labels)["M"];
}

TEST(SecComparisons, StatementPeriodsPairByEndDateAndSpan) {
  // The client's order: quarters first, then year-to-date spans.
  std::vector<std::string> cols{"2025-03-29 (Q2)", "2024-03-30 (Q2)", "2025-03-29 (Q2 YTD)", "2024-03-30 (Q2 YTD)"};
  Value got = compared(cols, {110, 100, 220, 200});
  EXPECT_FALSE(got.contains("qoq")) << got.dump();  // no quarter ends three months earlier
  // The two spans end on the same day, so the date alone cannot pair them: Q2 goes with Q2 and YTD
  // with YTD. The year-earlier end need not be the same calendar day, as 2025-03-29 pairs with
  // 2024-03-30. Here (110 - 100) / 100 = 0.1.
  Value yoy = Value::parse(R"J({
    "2025-03-29 (Q2)": {"value": 0.1, "prior_period": "2024-03-30 (Q2)", "current": 110.0, "prior": 100.0},
    "2025-03-29 (Q2 YTD)": {"value": 0.1, "prior_period": "2024-03-30 (Q2 YTD)", "current": 220.0, "prior": 200.0}
  })J");
  EXPECT_EQ(got["yoy"], yoy);

  std::vector<std::string> withQ1{"2025-03-29 (Q2)", "2024-12-28 (Q1)", "2024-03-30 (Q2)", "2024-09-28 (FY)",
                                  "2023-09-30 (FY)"};
  got = compared(withQ1, {90, 120, 60, 400, 500});
  // (90 - 120) / 120 = -0.25. Q1 gets no entry although the fiscal year ends three months before
  // it, because a full year is not a quarter to compare with.
  EXPECT_EQ(got["qoq"], Value::parse(R"J({"2025-03-29 (Q2)": {"value": -0.25, "prior_period": "2024-12-28 (Q1)",
                                         "current": 90.0, "prior": 120.0}})J"));
  EXPECT_EQ(got["yoy"]["2025-03-29 (Q2)"]["prior_period"], "2024-03-30 (Q2)");
  EXPECT_EQ(got["yoy"]["2024-09-28 (FY)"]["value"], -0.2);
  // The two are Q2 2025 and fiscal 2024, at (400 - 500) / 500 = -0.2. Q1 has no Q1 of the year
  // before among the columns.
  EXPECT_EQ(got["yoy"].size(), 2u);
}

TEST(SecComparisons, FactsPeriodsPairByFiscalQuarter) {
  std::vector<std::string> cols{"Q3 2026", "Q1 2026", "Q4 2025", "Q3 2025", "Q2 2025"};
  Value got = compared(cols, {130, 110, 100, 80, 0});
  // Q3 2026 has no Q2 2026 beside it: no quarter-over-quarter entry rather than one against Q1.
  EXPECT_EQ(got["qoq"].size(), 2u) << got.dump();
  // The quarter before a Q1 is the fourth of the previous fiscal year: (110 - 100) / 100 = 0.1.
  EXPECT_EQ(got["qoq"]["Q1 2026"]["prior_period"], "Q4 2025");
  EXPECT_EQ(got["qoq"]["Q1 2026"]["value"], 0.1);
  EXPECT_EQ(got["qoq"]["Q4 2025"]["prior_period"], "Q3 2025");
  EXPECT_FALSE(got["qoq"].contains("Q3 2025"));  // a prior of zero gives no entry
  EXPECT_EQ(got["yoy"], Value::parse(R"J({"Q3 2026": {"value": 0.625, "prior_period": "Q3 2025",
                                         "current": 130.0, "prior": 80.0}})J"));
}

TEST(SecComparisons, SignsRatiosAndGaps) {
  std::vector<std::string> cols{"Q2 2025", "Q1 2025"};
  // The divisor keeps its sign: (-5 - -10) / -10 = -0.5, so a loss that halves shows as a negative
  // change.
  EXPECT_EQ(compared(cols, {-5, -10})["qoq"]["Q2 2025"]["value"], -0.5);
  // A current value of zero is a figure, not a gap: (0 - 50) / 50 = -1. Only a prior of zero rules
  // an entry out.
  EXPECT_EQ(compared(cols, {0, 50})["qoq"]["Q2 2025"]["value"], -1.0);
  // For a ratio the change is 0.30 - 0.25. Neither number is exact in binary, hence the tolerance.
  EXPECT_NEAR(compared(cols, {0.30, 0.25}, true)["qoq"]["Q2 2025"]["value"].get<double>(), 0.05, 1e-12);
  Value none = compared(cols, {std::nullopt, 50});
  EXPECT_FALSE(none.contains("qoq"));
  EXPECT_FALSE(none.contains("yoy"));
  Value one{{"M", {{"values", {{"Q2 2025", 1.0}}}}}};
  // Taken before the call, so the expected value is the metrics as they went in. With one period
  // there is nothing to pair, and they come back without comparison keys.
  Value copy = one;
  EXPECT_EQ(_calculate_comparisons(one, {"Q2 2025"}), copy);
}

TEST(SecPeriods, FilterAndCount) {
  std::vector<std::string> cols{"Q3 2025", "Q2 2025", "Q1 2025", "FY 2024", "Q4 2024", "Q3 2024"};
  using V = std::vector<std::string>;
  EXPECT_EQ(_filter_periods(cols, 2024, {}), (V{"FY 2024", "Q4 2024", "Q3 2024"}));
  EXPECT_EQ(_filter_periods(cols, std::nullopt, {1, 3}), (V{"Q3 2025", "Q1 2025", "Q3 2024"}));
  EXPECT_EQ(_filter_periods(cols, 2019, {}), V{});
  EXPECT_EQ(_extract_display_periods(cols, 2025, {}, 2), (V{"Q3 2025", "Q2 2025"}));
  // A year of 0 and a count of 0 both act as if not given.
  EXPECT_EQ(_extract_display_periods(cols, 0, {}, 0), cols);
  EXPECT_EQ(_extract_display_periods(cols, std::nullopt, {}, std::nullopt), cols);
  // A negative count drops that many from the end: -2 of six columns leaves the first four, and -9
  // leaves none. The extremes of long long below must behave the same way, without overflow.
  EXPECT_EQ(_extract_display_periods(cols, std::nullopt, {}, -2), (V{"Q3 2025", "Q2 2025", "Q1 2025", "FY 2024"}));
  EXPECT_EQ(_extract_display_periods(cols, std::nullopt, {}, -9), V{});
  EXPECT_EQ(_extract_display_periods(cols, std::nullopt, {}, std::numeric_limits<long long>::max()), cols);
  EXPECT_EQ(_extract_display_periods(cols, std::nullopt, {}, std::numeric_limits<long long>::min()), V{});
  EXPECT_EQ(_extract_display_periods(cols, 2024, {3}, 20), (V{"Q3 2024"}));
}

TEST(SecPeriods, OwnPeriodOfAStatement) {
  using V = std::vector<std::string>;
  // The first column that names a period decides, so "label" is skipped and the 2023 column plays
  // no part. A fiscal year counts as quarter 4. A bare date or a year-to-date span gives no
  // period.
  auto own = ownPeriod(V{"label", "2024-06-29 (Q3)", "2023-07-01 (Q3)"});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->quarter, 3);
  EXPECT_EQ(own->period->end, date::year(2024) / 6 / 29);
  EXPECT_EQ(ownPeriod(V{"2024-09-28 (FY)"})->quarter, 4);
  EXPECT_FALSE(ownPeriod(V{"label", "2024-09-28"}));
  EXPECT_FALSE(ownPeriod(V{"2025-03-29 (Q2 YTD)"}));
}

const std::string kAxis = "srt_ProductOrServiceAxis";

TEST(SecSegments, BreakdownByCategoryAndName) {
  std::vector<std::string> cols{"2025-03-29 (Q2)", "2024-03-30 (Q2)"};
  auto df = statement(cols, {
                                {"Net sales", "us-gaap_Revenues", {95e9, 90e9}},
                                {"Products", "us-gaap_Revenues", {1234000000, 567890}, kAxis},
                                {"Services", "us-gaap_Revenues", {std::nullopt, 2e9}, kAxis},
                                {"Products", "us-gaap_CostOfRevenue", {5e8, 4e8}, kAxis},
                                {"Empty", "us-gaap_Revenues", {}, kAxis},
                                {"Empty", "us-gaap_Revenues", {1e6, 1e6}, kAxis},
                                {"Americas", "us-gaap_OperatingIncomeLoss", {3e9, 2e9}, "us-gaap_StatementBusinessSegmentsAxis"},
                                {"Other thing", "x_Other", {1e6}, "srt_ConsolidationItemsAxis"},
                                {"Lower", "us-gaap_Revenues", {1e6}, "x_productorserviceAxis"},
                            });
  // Amounts are in millions, and a name is kept per category, so "Products" appears under both
  // revenue and cost. The first line of a name claims it even without figures, which is why the
  // second "Empty" line does not show up. "Lower" is missing because the axis match is
  // case-sensitive.
  Value want = Value::parse(R"J({
    "revenue": {"Products": {"values": {"2025-03-29 (Q2)": 1234.0, "2024-03-30 (Q2)": 0.56789}},
                "Services": {"values": {"2024-03-30 (Q2)": 2000.0}}},
    "cost": {"Products": {"values": {"2025-03-29 (Q2)": 500.0, "2024-03-30 (Q2)": 400.0}}},
    "operating_income": {"Americas": {"values": {"2025-03-29 (Q2)": 3000.0, "2024-03-30 (Q2)": 2000.0}}},
    "other": {"Other thing": {"values": {"2025-03-29 (Q2)": 1.0}}}
  })J");
  EXPECT_EQ(_extract_segments(df, cols), want);
  auto plain = statement(cols, {{"Net sales", "us-gaap_Revenues", {95e9, 90e9}}});
  EXPECT_EQ(_extract_segments(plain, cols), Value::object());
  plain.drop({"dimension_axis"});
  EXPECT_EQ(_extract_segments(plain, cols), Value::object());
}

TEST(SecSegments, CategoryRule) {
  EXPECT_EQ(segmentCategory("us-gaap_CostOfRevenue", "Products"), "cost");
  // Cost is tested before revenue and the label counts as well as the concept, so "Cost Plus" is a
  // cost despite its revenue concept.
  EXPECT_EQ(segmentCategory("us-gaap_Revenues", "Cost Plus"), "cost");
  EXPECT_EQ(segmentCategory("us-gaap_Revenues", "Products"), "revenue");
  EXPECT_EQ(segmentCategory("x_Item", "Operating segments"), "operating_income");
  EXPECT_EQ(segmentCategory("x_Item", "Other"), "other");
}

TEST(SecSegments, ColumnAmountsAndTheFourthQuarter) {
  std::vector<std::string> cols{"2024-09-28 (FY)"};
  auto year = statement(cols, {
                                  {"Products", "x_Note", {7e6}, kAxis},  // no figure concept: not taken
                                  {"Products", "us-gaap_Revenues", {100e6}, kAxis},
                                  {"Services", "us-gaap_Revenues", {50e6}, kAxis},
                                  {"Products", "us-gaap_CostOfGoodsAndServicesSold", {60e6}, kAxis},
                                  {"Wearables", "us-gaap_Revenues", {40e6}, kAxis},
                                  {"Zero", "us-gaap_Revenues", {9e6}, kAxis},
                              });
  auto annual = segmentColumn(year, "2024-09-28 (FY)");
  // Six lines go in and five come out, as the x_Note line is not taken. This must be an ASSERT,
  // because the lines below index into the result.
  ASSERT_EQ(annual.size(), 5u);
  EXPECT_EQ(annual[0].category, "revenue");
  EXPECT_EQ(annual[0].amount, 100.0);
  EXPECT_EQ(annual[2].category, "cost");

  // Builds one quarter's amounts. "Zero" comes before "Wearables" here but after it in the annual
  // list, so the subtraction has to match by category and name, not by position.
  auto quarter = [](double products, double services, double cost, std::optional<double> wear, double zero) {
    SegmentAmounts s{{"revenue", "Products", products}, {"revenue", "Services", services},
                     {"cost", "Products", cost}, {"revenue", "Zero", zero}};
    if (wear) s.push_back({"revenue", "Wearables", *wear});
    return s;
  };
  std::array<SegmentAmounts, 3> quarters{quarter(20, 10, 15, 10, 0), quarter(25, 15, 14, std::nullopt, 0),
                                         quarter(30, 12.65433, 16, 10, 0)};
  // The fourth quarter is the year less the other three: Products 100 - (20 + 25 + 30) = 25, and
  // Services 50 - 37.65433 = 12.34567, rounded to 12.346. Quarters of zero still count as figures,
  // so "Zero" keeps its whole 9.
  Value want = Value::parse(R"J({
    "revenue": {"Products": {"values": {"Q4": 25.0}}, "Services": {"values": {"Q4": 12.346}},
                "Zero": {"values": {"Q4": 9.0}}},
    "cost": {"Products": {"values": {"Q4": 15.0}}}
  })J");
  EXPECT_EQ(q4Segments(annual, quarters), want);  // Wearables lacks the second quarter
  EXPECT_EQ(q4Segments({}, quarters), Value::object());
}

}  // namespace sec_report_test
