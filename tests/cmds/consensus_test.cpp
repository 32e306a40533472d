// consensus: the table readers and directions on hand-built tables, and the whole command on
// the local Yahoo stand-in (recorded bodies, hand-made bodies and service faults).
#include <date/tz.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "quorvane/clients/yahoo_session.hpp"
#include "quorvane/cmds/quotes/consensus.hpp"
#include "research_fixture.hpp"

namespace qtest::consensus_test {

namespace {

using namespace quorvane::consensus;
using velkit::Cell;
using velkit::Record;
using velkit::Table;
using velkit::Timestamp;

// Stands for a figure that is there but is no number. _parse_ratings tells it from an empty cell,
// Cell(): it throws on the first and returns null for the second.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Makes a whole-number cell, which shows where a reader turns counts into doubles: whole(12) is
// written out as 12.0 by _parse_estimate_df.
Cell whole(std::int64_t n) { return Cell(n); }

// A recommendations table: one row per (strong buy, buy, hold, sell, strong sell), current first.
Table ratingsTable(const std::vector<std::array<Cell, 5>>& rows,
                   std::vector<std::string> names = {"strongBuy", "buy", "hold", "sell", "strongSell"}) {
  Table t;
  // The running number serves twice: as the row label 0, 1, 2 and, negated, as the period text
  // "0m", "-1m", "-2m".
  std::int64_t label = 0;
  for (const auto& counts : rows) {
    Record rec{{"period", Cell(std::to_string(-label) + "m")}};
    // Names are matched to counts by position, so a test renames a column to hide it from the
    // reader. More than five names would read past the end of the array.
    for (std::size_t i = 0; i < names.size(); ++i) rec.emplace_back(names[i], counts[i]);
    t.addRow(label++, rec);
  }
  return t;
}

std::array<Cell, 5> counts(std::int64_t sb, std::int64_t b, std::int64_t h, std::int64_t s, std::int64_t ss) {
  return {whole(sb), whole(b), whole(h), whole(s), whole(ss)};
}

// An argument given as nullopt leaves its key out instead of writing null, as the table readers do
// with a missing figure.
Value trendRow(std::optional<double> current, std::optional<double> ago30, std::optional<double> ago90) {
  Value row = Value::object();
  if (current) row["current"] = *current;
  if (ago30) row["30daysago"] = *ago30;
  if (ago90) row["90daysago"] = *ago90;
  return row;
}

Timestamp eastern(int y, int m, int d, int hour, int minute) {
  // local_days marks the date and time as New York wall time, and the zone then fixes the instant.
  return Timestamp::zoned(date::local_days(date::year(y) / m / d) + std::chrono::hours(hour) + std::chrono::minutes(minute),
                          date::locate_zone("America/New_York"));
}

// Kept in the order in which the command reports its sections: tests where everything fails
// compare the collected warnings with this list, so a changed order fails as well as a missing
// section.
const std::vector<std::string> kSections = {"info", "earnings_estimate", "revenue_estimate",
                                            "eps_trend", "earnings_dates", "recommendations"};

class ConsensusTest : public ResearchTest {
 protected:
  std::string today() const {
    // Takes the fixture's clock in the machine's own time zone, not New York's, because as_of is
    // compared with this day. At 21:00 UTC a machine in Tokyo is already on the next day.
    auto local = date::current_zone()->to_local(clock->now());
    return date::format("%Y-%m-%d", date::floor<date::days>(local));
  }
  // The warning of each section, in section order.
  std::vector<std::string> sectionWarnings() const {
    // 31 is the length of the prefix "warning|[consensus] tickerwell ", so the cut starts at the
    // section name and runs to the next blank. The two have to change together.
    std::vector<std::string> out;
    for (const auto& l : sink->lines)
      if (l.starts_with("warning|[consensus] tickerwell ")) out.push_back(l.substr(31, l.find(' ', 31) - 31));
    return out;
  }
};

// The period rows of one block of the recorded earnings trend, as the report carries them.
Value recordedPeriods(const std::string& block, const std::vector<std::string>& fields) {
  // Builds the expected block from the recorded body. ordered_json keeps the periods in their
  // written order, which counts because the report is compared as text.
  auto doc = nlohmann::ordered_json::parse(yahootest::fixture("quoteSummary-earningsTrend-AAPL.json"));
  Value out = Value::object();
  for (const auto& period : doc["quoteSummary"]["result"][0]["earningsTrend"]["trend"]) {
    Value row = Value::object();
    // Names are lower-cased as in the report, and whole counts become doubles, 27 to 27.0. Each
    // period must carry each field asked for, as operator[] on a const object does not check for a
    // missing key.
    for (const auto& f : fields) row[velkit::lower(f)] = period[block][f]["raw"].get<double>();
    out[period["period"].get<std::string>()] = row;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- table readers

TEST(ConsensusReaders, EstimateAndTrendRows) {
  Table t;
  // One row with each kind of cell. The text "1.25" becomes the number 1.25 and the count 12
  // becomes 12.0; the empty and the NaN cell vanish together with their keys.
  t.addRow(Cell("0q"), {{"Avg", 1.5}, {"numberOfAnalysts", whole(12)}, {"note", Cell("n/a")}, {"low", Cell("1.25")},
                        {"high", Cell()}, {"growth", kNaN}});
  // Nothing is left of this row once its empty and NaN cells are dropped, so the period is absent
  // from both results rather than present as {}.
  t.addRow(Cell("0y"), {{"Avg", kNaN}, {"numberOfAnalysts", Cell()}, {"note", Cell()}, {"low", kNaN}, {"high", kNaN},
                        {"growth", Cell()}});
  // Separates the two readers: the estimate reader keeps text that is no number, so this row
  // survives with its note, while the trend reader drops the text and the row with it.
  t.addRow(Cell("+1y"), {{"Avg", Cell()}, {"note", Cell("soon")}});
  EXPECT_EQ(_parse_estimate_df(t).dump(),
            R"({"0q":{"avg":1.5,"numberofanalysts":12.0,"note":"n/a","low":1.25},"+1y":{"note":"soon"}})");
  EXPECT_EQ(_parse_eps_trend(t).dump(), R"({"0q":{"avg":1.5,"numberofanalysts":12.0,"low":1.25}})")
      << "text cells are dropped, and a row of text cells only is left out";

  // Two columns with one lower-cased name: the later value, at the first place.
  Table twice;
  twice.addRow(Cell("0q"), {{"current", 1.0}, {"7daysAgo", 2.0}, {"Current", 3.0}});
  EXPECT_EQ(_parse_eps_trend(twice).dump(), R"({"0q":{"current":3.0,"7daysago":2.0}})");
}

TEST(ConsensusReaders, EarningsDatesKeepReportedRows) {
  Table t;
  // A report still to come: its reported figure is NaN, so the row is left out although it has an
  // estimate.
  t.addRow(eastern(2025, 5, 1, 16, 30), {{"EPS Estimate", 1.62}, {"Reported EPS", kNaN}, {"Surprise(%)", kNaN}});
  t.addRow(eastern(2025, 1, 30, 16, 30), {{"EPS Estimate", 2.35}, {"Reported EPS", 2.4}, {"Surprise(%)", 2.13}});
  // A NaN estimate or surprise becomes null and does not cost the row, since the reported figure
  // decides. A date given as text is passed on as written.
  t.addRow(Cell("2024-10-31"), {{"EPS Estimate", kNaN}, {"Reported EPS", whole(1)}, {"Surprise(%)", kNaN}});
  EXPECT_EQ(_parse_earnings_dates(t).dump(),
            R"([{"date":"2025-01-30","estimate_eps":2.35,"reported_eps":2.4,"surprise_pct":2.13},)"
            R"({"date":"2024-10-31","estimate_eps":null,"reported_eps":1.0,"surprise_pct":null}])");

  Table noReported;
  noReported.addRow(Cell("2025-01-30"), {{"EPS Estimate", 2.35}});
  EXPECT_EQ(_parse_earnings_dates(noReported), Value::array());

  // A reported row without its estimate column cannot be read at all.
  Table noEstimate;
  noEstimate.addRow(Cell("2025-01-30"), {{"Reported EPS", 2.4}, {"Surprise(%)", 2.1}});
  EXPECT_ANY_THROW(_parse_earnings_dates(noEstimate));
  Table badReported;
  // Text that is no number in the reported column is an error, not a report still to come, so one
  // bad cell fails the whole table.
  badReported.addRow(Cell("2025-01-30"), {{"EPS Estimate", 2.35}, {"Reported EPS", Cell("beat")}, {"Surprise(%)", 2.1}});
  EXPECT_THROW(_parse_earnings_dates(badReported), velkit::ValueError);
}

TEST(ConsensusReaders, RatingsFromTheFirstRow) {
  // The total is the sum of the five counts, 5 + 10 + 8 + 1 + 0 = 24. A sum of zero gives null
  // instead of a summary of zeros.
  const Value summary = {{"total_analysts", 24}, {"strong_buy", 5}, {"buy", 10}, {"hold", 8}, {"sell", 1}, {"strong_sell", 0}};
  struct Case {
    const char* name;
    Table table;
    Value want;
  } cases[] = {
      {"counts", ratingsTable({counts(5, 10, 8, 1, 0), counts(1, 1, 1, 1, 1)}), summary},
      {"real counts truncate", ratingsTable({{Cell(5.9), Cell(10.2), whole(8), Cell("1"), whole(0)}}), summary},
      {"names in any case", ratingsTable({counts(5, 10, 8, 1, 0)}, {"STRONGBUY", "Buy", "HOLD", "sell", "StrongSell"}), summary},
      {"all zero", ratingsTable({counts(0, 0, 0, 0, 0)}), nullptr},
      {"no hold column", ratingsTable({counts(5, 10, 8, 1, 0)}, {"strongBuy", "buy", "keep", "sell", "strongSell"}), nullptr},
      {"strong buy with an underscore", ratingsTable({counts(5, 10, 8, 1, 0)}, {"strong_buy", "buy", "hold", "sell", "strongSell"}),
       nullptr},
      {"a null count", ratingsTable({{whole(5), Cell(), whole(8), whole(1), whole(0)}}), nullptr},
  };
  // Comparing the text pins key order and whole numbers too: 5.9 must come out as 5, neither 5.0
  // nor 6, and the text "1" as 1.
  for (const auto& c : cases) EXPECT_EQ(_parse_ratings(c.table).dump(), c.want.dump()) << c.name;

  // An empty cell gives null in the cases above, but a filled cell that cannot become a whole
  // number throws. The command turns that into a warning for the recommendations section.
  for (Cell bad : {Cell(kNaN), Cell("many"), Cell(std::numeric_limits<double>::infinity())})
    EXPECT_THROW(_parse_ratings(ratingsTable({{whole(5), bad, whole(8), whole(1), whole(0)}})), velkit::ValueError)
        << velkit::cellText(bad);
}

// ---------------------------------------------------------------- rating direction

TEST(ConsensusDirections, RatingDriftComparesRowZeroWithAnEarlierRow) {
  std::vector<std::array<Cell, 5>> ten;
  // Row 3 alone is all sells and scores -1.0 while the others score 1.0, so a comparison with
  // another row would give a change of 0 and "stable".
  for (int i = 0; i < 10; ++i) ten.push_back(i == 3 ? counts(0, 0, 5, 4, 0) : counts(5, 5, 0, 0, 0));
  // The score is (buys - sells) / (buys + sells), with strong ratings counted like plain ones and
  // holds left out: 5, 10, 8, 1, 0 gives (15 - 1) / 16 = 0.875. The earlier row is row 3, or the
  // last row of a shorter table. A change must pass 0.03 to have a direction: 103 buys against 97
  // sells is exactly 6 / 200 and stays "stable".
  struct Case {
    const char* name;
    Table table;
    std::string want;
  } cases[] = {
      {"one row", ratingsTable({counts(5, 10, 8, 1, 0)}), "null"},
      {"two rows", ratingsTable({counts(5, 10, 8, 1, 0), counts(4, 10, 9, 2, 0)}),
       R"({"direction":"upgrading","net_score_current":0.875,"net_score_prior":0.75,"change":0.125})"},
      {"exactly 0.03 is stable; no counts scores the whole number 0",
       ratingsTable({counts(0, 103, 0, 97, 0), counts(0, 0, 7, 0, 0)}),
       R"({"direction":"stable","net_score_current":0.03,"net_score_prior":0,"change":0.03})"},
      {"ten rows compare row 3", ratingsTable(ten),
       R"({"direction":"upgrading","net_score_current":1.0,"net_score_prior":-1.0,"change":2.0})"},
      {"three rows compare row 2", ratingsTable({counts(1, 0, 0, 1, 0), counts(5, 0, 0, 0, 0), counts(0, 0, 0, 0, 3)}),
       R"({"direction":"upgrading","net_score_current":0.0,"net_score_prior":-1.0,"change":1.0})"},
      {"downgrade, rounded to 3 places", ratingsTable({counts(7, 21, 14, 2, 2), counts(8, 24, 12, 1, 2)}),
       R"({"direction":"downgrading","net_score_current":0.75,"net_score_prior":0.829,"change":-0.079})"},
      {"no counts on either side", ratingsTable({counts(0, 0, 1, 0, 0), counts(0, 0, 2, 0, 0)}),
       R"({"direction":"stable","net_score_current":0,"net_score_prior":0,"change":0})"},
      {"no strong-buy column", ratingsTable({counts(5, 10, 8, 1, 0), counts(4, 10, 9, 2, 0)}, {"strong_buy", "buy", "hold", "sell", "strongSell"}),
       "null"},
      {"no sell column counts 0", ratingsTable({counts(1, 1, 0, 9, 0), counts(1, 1, 0, 9, 2)}, {"strongBuy", "buy", "hold", "x", "strongSell"}),
       R"({"direction":"upgrading","net_score_current":1.0,"net_score_prior":0.0,"change":1.0})"},
      {"NaN in row 0", ratingsTable({{Cell(kNaN), whole(1), whole(0), whole(0), whole(0)}, counts(1, 0, 0, 0, 0)}), "null"},
      {"NaN in the earlier row", ratingsTable({counts(1, 0, 0, 0, 0), {whole(1), Cell(kNaN), whole(0), whole(0), whole(0)}}), "null"},
  };
  // A NaN in either compared row gives null here, where _parse_ratings throws. Missing columns
  // differ: without strong buys the result is null, but a missing sell column counts as 0, so the
  // rows score 2 / 2 = 1.0 and (2 - 2) / 4 = 0.0.
  for (const auto& c : cases) EXPECT_EQ(_compute_rating_direction(c.table).dump(), c.want) << c.name;
}

// ---------------------------------------------------------------- revision direction

TEST(ConsensusDirections, RevisionChangesAndEpsDirection) {
  // Wraps a row as the current quarter, the period looked at first; "0y" steps in when the quarter
  // is absent or empty.
  auto q = [](Value row) { return Value{{"0q", std::move(row)}}; };
  // A change is (current - earlier) / |earlier| in percent, to two places. Dividing by the size
  // keeps the sign right for losses: -0.5 against -1.0 is 0.5 / 1.0 = +50, and -0.2 against 0.4 is
  // -0.6 / 0.4 = -150. The 90-day change alone sets the eps word, and it must go beyond 3 either
  // way.
  struct Case {
    const char* name;
    Value trend;
    std::string want;
  } cases[] = {
      {"rising estimate", q(trendRow(1.10, 1.00, 1.05)),
       R"({"overall":"rising","rating":"stable","eps":"upward","eps_30d_change_pct":10.0,"eps_90d_change_pct":4.76})"},
      {"+3.0 is not upward", q(trendRow(1.03, std::nullopt, 1.00)),
       R"({"overall":"flat","rating":"stable","eps":"stable","eps_90d_change_pct":3.0})"},
      {"-3.0 is not downward", q(trendRow(0.97, std::nullopt, 1.00)),
       R"({"overall":"flat","rating":"stable","eps":"stable","eps_90d_change_pct":-3.0})"},
      {"a loss narrowing is an upward revision", q(trendRow(-0.5, -1.0, -1.0)),
       R"({"overall":"rising","rating":"stable","eps":"upward","eps_30d_change_pct":50.0,"eps_90d_change_pct":50.0})"},
      {"a loss widening is a downward revision", q(trendRow(-1.5, -1.0, -1.0)),
       R"({"overall":"falling","rating":"stable","eps":"downward","eps_30d_change_pct":-50.0,"eps_90d_change_pct":-50.0})"},
      {"profit turning into a loss", q(trendRow(-0.2, 0.4, 0.4)),
       R"({"overall":"falling","rating":"stable","eps":"downward","eps_30d_change_pct":-150.0,"eps_90d_change_pct":-150.0})"},
      {"the 30-day change never decides", q(trendRow(2.0, 1.0, std::nullopt)),
       R"({"overall":"flat","rating":"stable","eps":"stable","eps_30d_change_pct":100.0})"},
      {"a zero earlier value gives no change", q(trendRow(1.0, 0.0, 0.0)), R"({"overall":"flat","rating":"stable","eps":"stable"})"},
      {"a zero current value gives no change", q(trendRow(0.0, 1.0, 1.0)), R"({"overall":"flat","rating":"stable","eps":"stable"})"},
      {"the year row when there is no quarter", Value{{"0y", trendRow(0.9, std::nullopt, 1.0)}},
       R"({"overall":"falling","rating":"stable","eps":"downward","eps_90d_change_pct":-10.0})"},
      {"an empty quarter row gives way to the year", Value{{"0q", Value::object()}, {"0y", trendRow(1.2, std::nullopt, 1.0)}},
       R"({"overall":"rising","rating":"stable","eps":"upward","eps_90d_change_pct":20.0})"},
      {"no trend", nullptr, R"({"overall":"flat","rating":"stable","eps":"stable"})"},
  };
  // With no rating given, the rating reads "stable" and the overall word follows eps alone. A
  // change that cannot be computed has no key, rather than a null one.
  for (const auto& c : cases) EXPECT_EQ(_compute_revision_direction(c.trend, nullptr).dump(), c.want) << c.name;
}

TEST(ConsensusDirections, OverallWordJoinsRatingAndEps) {
  const Value up = {{"0q", trendRow(1.2, std::nullopt, 1.0)}}, down = {{"0q", trendRow(0.8, std::nullopt, 1.0)}},
              flat = {{"0q", trendRow(1.0, std::nullopt, 1.0)}};
  const std::string rows[] = {"upgrading", "stable", "downgrading"};
  const Value* eps[] = {&up, &flat, &down};
  // Rows and columns run from best to worst. A direction next to a stable one wins, and opposite
  // directions give "mixed".
  const char* want[3][3] = {{"rising", "rising", "mixed"}, {"rising", "flat", "falling"}, {"mixed", "falling", "falling"}};
  for (int r = 0; r < 3; ++r)
    for (int e = 0; e < 3; ++e) {
      // The change is 0.1 for all three words, "downgrading" included, so the word is what counts
      // and not the sign of the number.
      Value got = _compute_revision_direction(*eps[e], Value{{"direction", rows[r]}, {"change", 0.1}});
      EXPECT_EQ(got["overall"], want[r][e]) << rows[r] << " / " << e;
      EXPECT_EQ(got["rating"], rows[r]);
    }

  EXPECT_EQ(_compute_revision_direction(nullptr, Value{{"direction", "upgrading"}}).dump(),
            R"({"overall":"rising","rating":"upgrading","eps":"stable"})");
  EXPECT_EQ(_compute_revision_direction(down, nullptr)["overall"], "falling");
  EXPECT_EQ(_compute_revision_direction(down, Value{{"change", 1}})["rating"], "stable") << "a map without a direction";

  // Null stands for a missing input and is accepted on either side, but text, a list or a number
  // is refused.
  for (const Value& bad : {Value("0q"), Value::array({1}), Value(3)}) {
    EXPECT_THROW(_compute_revision_direction(bad, nullptr), std::invalid_argument);
    EXPECT_THROW(_compute_revision_direction(nullptr, bad), std::invalid_argument);
  }
  // Figures are not converted at this step: the text "1.0" is refused, where the table readers
  // would turn it into a number.
  EXPECT_THROW(_compute_revision_direction(Value{{"0q", {{"current", "1.0"}, {"90daysago", 1.0}}}}, nullptr),
               std::invalid_argument);
}

// ---------------------------------------------------------------- result builder

TEST(ConsensusBuild, PriceTargetAndValuationNeedTheirLeadingFigure) {
  // Without a mean there is no target, whatever high and low say; with one, a missing bound is
  // written as null. A mean of 0 counts as a figure, since a zero is not a missing value.
  EXPECT_TRUE(_extract_price_target(Value{{"target_mean_price", nullptr}, {"target_high_price", 3.0}, {"target_low_price", 1.0}}).is_null());
  EXPECT_TRUE(_extract_price_target(Value{{"target_high_price", 3.0}}).is_null());
  EXPECT_EQ(_extract_price_target(Value{{"target_mean_price", 2.0}, {"target_high_price", 3.0}, {"target_low_price", nullptr}}).dump(),
            R"({"mean":2.0,"high":3.0,"low":null})");
  EXPECT_EQ(_extract_price_target(Value{{"target_mean_price", 0}}).dump(), R"({"mean":0,"high":null,"low":null})");

  // forward_pe decides here as the mean does above: market cap and beta alone are not enough.
  // dividend_yield comes back as dividend_yield_pct with its 0.52 unscaled.
  EXPECT_TRUE(_extract_valuation(Value{{"forward_pe", nullptr}, {"market_cap", 5}, {"beta", 1.1}}).is_null());
  EXPECT_EQ(_extract_valuation(Value{{"forward_pe", 20.5}, {"dividend_yield", 0.52}, {"beta", 1.1}}).dump(),
            R"({"forward_pe":20.5,"trailing_pe":null,"market_cap":null,"eps_ttm":null,"dividend_yield_pct":0.52,"beta":1.1})");
}

TEST(ConsensusBuild, ThirteenKeysWithNullForWhatIsMissing) {
  // Two entries must not show up in the report: market_cap has no forward_pe beside it, so
  // valuation stays null, and rating_direction has no key of its own among the thirteen.
  Value data = {{"eps_trend", {{"0q", {{"current", 1.0}}}}},
                {"revision_direction", {{"overall", "flat"}, {"rating", "stable"}, {"eps", "stable"}}},
                {"beat_miss", Value::array()},
                {"market_cap", 5},
                {"rating_direction", {{"direction", "stable"}}}};
  Value got = _build("MSFT", data);
  std::vector<std::string> keys;
  for (const auto& [k, v] : got.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "source", "as_of", "analyst_ratings", "price_target", "eps_estimates",
                                            "revenue_estimates", "revision_trend", "revision_direction",
                                            "beat_miss_history", "valuation", "sector", "industry"}));
  EXPECT_EQ(got["symbol"], "MSFT");
  EXPECT_EQ(got["source"], "tickerwell");
  EXPECT_EQ(got["revision_trend"], data["eps_trend"]);
  EXPECT_EQ(got["revision_direction"], data["revision_direction"]);
  EXPECT_EQ(got["beat_miss_history"], Value::array()) << "an empty list stays a list";
  for (const char* k : {"analyst_ratings", "price_target", "eps_estimates", "revenue_estimates", "valuation", "sector", "industry"})
    EXPECT_TRUE(got[k].is_null()) << k;
}

// ---------------------------------------------------------------- the command on the stand-in

// Every figure comes from the recorded bodies (profile, earnings trend, recommendations) and
// the stand-in's report dates.
TEST_F(ConsensusTest, ReportsTheRecordedConsensus) {
  Value got = runNet("consensus AAPL");
  Value want = Value::object();
  want["symbol"] = "AAPL";
  want["source"] = "tickerwell";
  want["as_of"] = today();
  want["analyst_ratings"] = {{"total_analysts", 46}, {"strong_buy", 7}, {"buy", 21}, {"hold", 14}, {"sell", 2}, {"strong_sell", 2}};
  want["price_target"] = {{"mean", 252.22575}, {"high", 325}, {"low", 197}};
  want["eps_estimates"] = recordedPeriods("earningsEstimate", {"avg", "low", "high", "yearAgoEps", "numberOfAnalysts", "growth"});
  want["revenue_estimates"] = recordedPeriods("revenueEstimate", {"avg", "low", "high", "numberOfAnalysts", "yearAgoRevenue", "growth"});
  want["revision_trend"] = recordedPeriods("epsTrend", {"current", "7daysAgo", "30daysAgo", "60daysAgo", "90daysAgo"});
  // Row 0 against row 3 (0.75 against 29/35); 1.60796 against 1.67117 and 1.68215.
  want["revision_direction"] = {{"overall", "falling"}, {"rating", "downgrading"}, {"eps", "downward"},
                                {"eps_30d_change_pct", -3.78}, {"eps_90d_change_pct", -4.41}};
  want["beat_miss_history"] = Value::array({{{"date", "2025-01-30"}, {"estimate_eps", 2.35}, {"reported_eps", 2.4}, {"surprise_pct", 2.13}}});
  want["valuation"] = {{"forward_pe", 29.548735}, {"trailing_pe", 38.91442}, {"market_cap", 3688676720640},
                       {"eps_ttm", 6.31},         {"dividend_yield_pct", 0.41}, {"beta", 1.2}};
  want["sector"] = "Technology";
  want["industry"] = "Consumer Electronics";
  EXPECT_EQ(got.dump(), want.dump());
  // recordedPeriods derives the blocks above from the recorded body, so one row is also written
  // out by hand to catch a mistake shared by the helper and the command.
  EXPECT_EQ(got["eps_estimates"]["0q"].dump(),
            R"({"avg":1.60796,"low":1.5,"high":1.67,"yearagoeps":1.53,"numberofanalysts":27.0,"growth":0.051})");
  // gtest evaluates the streamed part only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(sink->lines.empty()) << sink->lines.front();
}

// The service writes a figure it lacks as {}: a missing value, never a map in the result.
TEST_F(ConsensusTest, FiguresWithoutValueAreMissing) {
  yahoo.extra["financialData"] = {{"targetMeanPrice", Value::object()}, {"targetHighPrice", {{"raw", 325}, {"fmt", "325.00"}}}};
  // The forward P/E is empty here, and the 29.5 offered in the key statistics below does not fill
  // the gap; the market cap alone makes no valuation.
  yahoo.extra["summaryDetail"] = {{"forwardPE", Value::object()}, {"marketCap", {{"raw", 3688676720640}}}};
  yahoo.extra["defaultKeyStatistics"] = {{"forwardPE", {{"raw", 29.5}}}, {"trailingEps", {{"fmt", "6.31"}}}};
  Value got = runNet("consensus AAPL");
  EXPECT_TRUE(got["price_target"].is_null()) << got["price_target"].dump();
  EXPECT_TRUE(got["valuation"].is_null()) << got["valuation"].dump();
  EXPECT_EQ(got["sector"], "Technology");
  EXPECT_TRUE(sink->lines.empty()) << sink->lines.front();
}

// An absurd count is one missing count: the ratings summary lacks it and is null, while the
// rating and revision directions still come from the other counts.
TEST_F(ConsensusTest, AnAbsurdCountCostsOnlyItself) {
  yahoo.answerWith(200, R"({"quoteSummary":{"result":[{"recommendationTrend":{"trend":[
    {"period":"0m","strongBuy":8,"buy":21,"hold":1e300,"sell":2,"strongSell":2},
    {"period":"-1m","strongBuy":7,"buy":21,"hold":14,"sell":2,"strongSell":2}]}}],"error":null}})");
  Value got = runNet("consensus AAPL");
  EXPECT_FALSE(got.contains("error")) << got.dump();
  EXPECT_TRUE(got["analyst_ratings"].is_null());
  // Holds have no part in the score, so the lost count does not matter: 25 / 33 = 0.758 against 24
  // / 32 = 0.75 is a change below 0.03.
  EXPECT_EQ(got["revision_direction"]["rating"], "stable") << got.dump();
  EXPECT_TRUE(sink->contains("warning|Yahoo Finance recommendations: 1 figure(s) out of range taken as missing"));
  // The report dates answer with the same body, which is no earnings-dates answer.
  EXPECT_EQ(sectionWarnings(), (std::vector<std::string>{"earnings_dates"}));
}

// The symbol rule: capitals, blanks trimmed; nothing typed asks for the symbol and reads nothing.
TEST_F(ConsensusTest, SymbolRule) {
  Value got = runNet("consensus \"  aapl \"");
  EXPECT_EQ(got["symbol"], "AAPL");
  EXPECT_EQ(got["sector"], "Technology");
  // Taken after a run that did read, so the check at the end shows that neither usage error asked
  // the service.
  int calls = yahoo.summaryCalls.load();
  const Value usage = {{"error", "Symbol is required. Usage: consensus <symbol>"}};
  EXPECT_EQ(runNet("consensus"), usage);
  EXPECT_EQ(runNet("consensus \"   \""), usage);
  EXPECT_EQ(yahoo.summaryCalls.load(), calls);
}

// Faults of the service and symbols it cannot serve: every section fails with its warning and
// the answer is the no-data error, naming the service's failure; the session goes on.
TEST_F(ConsensusTest, ServiceFaultsGiveTheNoDataError) {
  // `message` must appear in the error and in the first warning; an empty one means there is no
  // service failure to name. Status 0 with an empty body brings the recorded answers back, so the
  // last case fails for its symbol "A B!" and not for the service.
  struct Case {
    int status;
    std::string body, line, symbol, message;
  } cases[] = {
      {500, "Internal error", "consensus AAPL", "AAPL", "HTTP 500"},
      {200, R"({"quoteSummary":{"result":[{"earningsTrend":)", "consensus AAPL", "AAPL", "not JSON"},
      {200, "<html>busy</html>", "consensus AAPL", "AAPL", "not JSON"},
      {404, R"({"quoteSummary":{"result":null,"error":{"code":"Not Found","description":"Quote not found for symbol: ZZZQ"}}})",
       "consensus zzzq", "ZZZQ", "Quote not found for symbol: ZZZQ"},
      {0, "", "consensus \"A B!\"", "A B!", ""},
  };
  for (const auto& c : cases) {
    sink->lines.clear();
    yahoo.answerWith(c.status, c.body);
    Value got = runNet(c.line);
    if (c.message.empty()) EXPECT_EQ(got, (Value{{"symbol", c.symbol}, {"error", "No consensus data available"}}));
    else expectNoDataNaming(got, c.symbol, "No consensus data available", c.message);
    EXPECT_EQ(sectionWarnings(), kSections) << c.line;
    ASSERT_FALSE(sink->lines.empty());
    EXPECT_NE(sink->lines.front().find(c.message), std::string::npos) << sink->lines.front();
  }
  yahoo.answerWith(0, "");
  EXPECT_EQ(runNet("consensus AAPL")["sector"], "Technology") << "the next run reads afresh";

  // A dead service fails at once: a failure to connect, not a time-out.
  sink->lines.clear();
  killService();
  expectNoDataNaming(runNet("consensus AAPL"), "AAPL", "No consensus data available", " failed: ");
  EXPECT_EQ(sectionWarnings(), kSections);
  ASSERT_FALSE(sink->lines.empty());
  EXPECT_NE(sink->lines.front().find(" failed: "), std::string::npos) << sink->lines.front();
  EXPECT_FALSE(sink->contains("timed out"));
}

// A failing source costs only its own entries: a NaN count fails the recommendations section,
// and the revision direction still comes from the EPS trend.
TEST_F(ConsensusTest, AFailingSourceCostsOnlyItsOwnEntries) {
  // The bad count sits in row 0, which both the summary and the direction read. The summary fails
  // with a warning, while the direction is null, so the rating falls back to "stable" and the EPS
  // change decides the overall word.
  yahoo.extra["recommendationTrend"] = {
      {"trend", Value::array({{{"period", "0m"}, {"strongBuy", nullptr}, {"buy", 1}, {"hold", 2}, {"sell", 0}, {"strongSell", 0}},
                              {{"period", "-1m"}, {"strongBuy", 1}, {"buy", 1}, {"hold", 2}, {"sell", 0}, {"strongSell", 0}}})}};
  Value got = runNet("consensus AAPL");
  // A failed section leaves its key in place with null, so the report keeps its thirteen keys.
  EXPECT_EQ(got.size(), 13u);
  EXPECT_TRUE(got["analyst_ratings"].is_null());
  EXPECT_EQ(got["revision_direction"].dump(),
            R"({"overall":"falling","rating":"stable","eps":"downward","eps_30d_change_pct":-3.78,"eps_90d_change_pct":-4.41})");
  EXPECT_EQ(got["sector"], "Technology");
  EXPECT_EQ(sectionWarnings(), (std::vector<std::string>{"recommendations"}));
}

// Sources the service lacks are skipped silently; only the estimates come through.
TEST_F(ConsensusTest, OnlyTheEstimatesAreAvailable) {
  yahoo.answerWith(200, R"({"quoteSummary":{"result":[{"earningsTrend":{"trend":[{"period":"0q",
    "earningsEstimate":{"avg":{"raw":-0.5}},"revenueEstimate":{},"epsTrend":{"current":{"raw":-0.5},"30daysAgo":{"raw":-0.6},
    "90daysAgo":{"raw":-1.0}}}]}}],"error":null}})");
  Value got = runNet("consensus LOSS");
  EXPECT_EQ(got["eps_estimates"].dump(), R"({"0q":{"avg":-0.5}})");
  EXPECT_EQ(got["revenue_estimates"], Value::object()) << "a table of missing cells is stored, empty";
  EXPECT_EQ(got["revision_trend"].dump(), R"({"0q":{"current":-0.5,"30daysago":-0.6,"90daysago":-1.0}})");
  // Both earlier figures are losses, so the division is by their size: (-0.5 + 0.6) / 0.6 = 16.67
  // and (-0.5 + 1.0) / 1.0 = 50 percent. The 50 is beyond 3 and makes eps upward.
  EXPECT_EQ(got["revision_direction"].dump(),
            R"({"overall":"rising","rating":"stable","eps":"upward","eps_30d_change_pct":16.67,"eps_90d_change_pct":50.0})");
  // A source absent from the body leaves null, unlike the empty revenue block above, which leaves
  // an empty map.
  for (const char* k : {"analyst_ratings", "price_target", "beat_miss_history", "valuation", "sector", "industry"})
    EXPECT_TRUE(got[k].is_null()) << k;
  // The report dates answer with the same body, which is no earnings-dates answer.
  EXPECT_EQ(sectionWarnings(), (std::vector<std::string>{"earnings_dates"}));
}

}  // namespace qtest::consensus_test
