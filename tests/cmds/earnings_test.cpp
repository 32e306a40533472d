// earnings over the local Yahoo stand-in, its history reader, and the beat rate shared with
// preview.
#include <limits>
#include <tuple>

#include "quorvane/core/host_date.hpp"
#include "quorvane/cmds/quotes/yahoo/earnings_data.hpp"
#include "quorvane/cmds/quotes/yahoo/earnings_rules.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "research_fixture.hpp"
#include "velkit/errors.hpp"

namespace qtest::earnings_test {

namespace {

using velkit::Cell;
using velkit::Table;
namespace earnings = quorvane::earnings;

// Marks an empty cell. NaN is unequal even to itself, so expectations on it need isnan or a dump.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The keys each successful answer starts with. The date is the host's today, so the expected value
// follows the day of the run.
Value envelope(const std::string& symbol = "AAPL") {
  return Value{{"symbol", symbol}, {"source", "tickerwell"}, {"as_of", date::format("%F", quorvane::hostToday())}};
}

Value quarter(const char* end, double actual, double estimate, double difference, double surprise) {
  return Value{{"quarter_end", end},
               {"eps_actual", actual},
               {"eps_estimate", estimate},
               {"eps_difference", difference},
               {"eps_surprise_pct", surprise}};
}

}  // namespace

// The recorded calendar and history, whole: the next report and its consensus, four quarters
// (surprises as the service gives them, unscaled) and four beats.
TEST_F(ResearchTest, EarningsOfTheRecordedModules) {
  Value want = envelope();
  want["next_earnings_date"] = "2025-04-30";
  want["next_eps_estimate"] = {{"avg", 1.61696}, {"low", 1.5}, {"high", 1.67}};
  want["next_revenue_estimate"] = {{"avg", 94076168920.0}, {"low", 89370000000.0}, {"high", 95903397000.0}};
  want["quarterly"] = Value::array({quarter("2024-03-31", 1.53, 1.49923, 0.03, 0.020499999),
                                    quarter("2024-06-30", 1.4, 1.34086, 0.06, 0.044099998),
                                    quarter("2024-09-30", 0.97, 0.94654, 0.02, 0.0248),
                                    quarter("2024-12-31", 2.4, 2.34102, 0.06, 0.0252)});
  // Four beats out of four quarters give 100.0.
  want["beat_rate"] = {{"eps_beat_count", 4}, {"eps_miss_count", 0}, {"eps_total", 4}, {"eps_beat_pct", 100.0}};
  EXPECT_EQ(run("earnings aapl"), want);
  EXPECT_TRUE(sink->lines.empty());
}

// Calendar shapes: revenue only; a null low (the average stands in, the date stays); none of
// the labels. A history without actuals keeps the envelope without quarters.
TEST_F(ResearchTest, EarningsCalendarShapes) {
  // The service's form of a number. Its text part holds no number, so the expected values can only
  // come from "raw".
  auto raw = [](double x) { return Value{{"raw", x}, {"fmt", "x"}}; };
  // An empty date list gives a null date, and the absent earnings average gives a null estimate.
  // Revenue has an average alone, so 10 also fills low and high.
  yahoo.extra["calendarEvents"] = {{"earnings", {{"earningsDate", Value::array()}, {"revenueAverage", raw(10)}}}};
  // The only quarter has no actual and is dropped. With no quarters left, the answer has neither
  // "quarterly" nor "beat_rate".
  yahoo.extra["earningsHistory"] = {{"history", Value::array({{{"quarter", raw(1711843200)}, {"epsActual", nullptr}}})}};
  Value want = envelope();
  want["next_earnings_date"] = nullptr;
  want["next_eps_estimate"] = nullptr;
  want["next_revenue_estimate"] = {{"avg", 10.0}, {"low", 10.0}, {"high", 10.0}};
  EXPECT_EQ(run("earnings AAPL"), want);

  // The raw time falls on 2025-04-30 in UTC. The history set above stays in force for this run and
  // the next, so quarters are still absent.
  yahoo.extra["calendarEvents"] = {
      {"earnings", {{"earningsDate", Value::array({raw(1746010740)})}, {"earningsAverage", raw(1.6)}, {"earningsLow", nullptr}, {"earningsHigh", raw(1.7)}}}};
  Value got = run("earnings AAPL");
  EXPECT_EQ(got["next_earnings_date"], "2025-04-30");
  EXPECT_EQ(got["next_eps_estimate"], (Value{{"avg", 1.6}, {"low", 1.6}, {"high", 1.7}}));
  EXPECT_FALSE(got.contains("quarterly"));

  // With no earnings block, the next_ keys are left out altogether, where the first case had them
  // as null.
  yahoo.extra["calendarEvents"] = {{"exDividendDate", raw(1739145600)}};
  EXPECT_EQ(run("earnings AAPL"), envelope());
  EXPECT_TRUE(sink->lines.empty());
}

// Failing sections are logged one by one; with both gone the answer is the no-data map.
TEST_F(ResearchTest, EarningsFailures) {
  EXPECT_EQ(run("earnings"), (Value{{"error", "Symbol is required. Usage: earnings <symbol>"}}));
  // A missing symbol is answered before the service is asked anything.
  EXPECT_EQ(yahoo.summaryCalls.load(), 0);

  // Text where a list belongs fails the calendar alone. The recorded history is still read, so
  // four quarters remain and one warning is logged.
  yahoo.extra["calendarEvents"] = {{"earnings", {{"earningsDate", "soon"}}}};
  Value got = run("earnings AAPL");
  EXPECT_FALSE(got.contains("next_earnings_date"));
  EXPECT_EQ(got["quarterly"].size(), 4u);
  EXPECT_EQ(sink->lines, (std::vector<std::string>{
                             "warning|[earnings] tickerwell calendar failed: Yahoo Finance \"earningsDate\" is not a list"}));

  // With nothing read, the answer names the service's failure.
  for (auto [status, body, cause] :
       {std::tuple{500, "down", "HTTP 500"}, std::tuple{200, "[1,", "not JSON"}, std::tuple{404, "{}", "HTTP 404"}}) {
    // Cleared each round so that the count of two, one warning per section, covers this round
    // only.
    sink->lines.clear();
    yahoo.answerWith(status, body);
    expectNoDataNaming(run("earnings msft"), "MSFT", "No earnings data available", cause);
    ASSERT_EQ(sink->lines.size(), 2u) << body;
    EXPECT_EQ(sink->lines[0].rfind("warning|[earnings] tickerwell calendar failed: ", 0), 0u) << sink->lines[0];
    EXPECT_EQ(sink->lines[1].rfind("warning|[earnings] tickerwell earnings_history failed: ", 0), 0u) << sink->lines[1];
  }
  // With the service gone, the check does not fix the cause, only that a failure is named.
  killService();
  expectNoDataNaming(run("earnings AAPL"), "AAPL", "No earnings data available", " failed: ");
}

TEST(EarningsReaders, HistoryRecords) {
  Table t;
  // The time of day is cut from the label, leaving the date.
  t.addRow(Cell("2024-03-31 00:00:00"), {{"epsEstimate", 1.0}, {"epsActual", 1.2}, {"epsDifference", 0.2}, {"surprisePercent", 0.2}});
  // A numeric text such as "0.9" is read as a number. With no estimate, the estimate, difference
  // and surprise keys are all left out.
  t.addRow(Cell("2024-06-30"), {{"epsEstimate", kNaN}, {"epsActual", Cell("0.9")}, {"epsDifference", kNaN}, {"surprisePercent", kNaN}});
  // No actual means no record, even though the other cells are filled; four rows therefore give
  // three quarters.
  t.addRow(Cell("2024-09-30"), {{"epsEstimate", 1.0}, {"epsActual", kNaN}, {"epsDifference", 0.1}, {"surprisePercent", 0.1}});
  // A label held as a date gives the same text form as a string label. The estimate is present
  // here, so the NaN difference stays in the record.
  t.addRow(Cell(date::year_month_day(date::year(2024) / 12 / 31)),
           {{"epsEstimate", 2.0}, {"epsActual", 1.5}, {"epsDifference", kNaN}, {"surprisePercent", -0.25}});
  Value got = earnings::_parse_earnings_history(t);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], quarter("2024-03-31", 1.2, 1.0, 0.2, 0.2));
  EXPECT_EQ(got[1], (Value{{"quarter_end", "2024-06-30"}, {"eps_actual", 0.9}}));
  EXPECT_EQ(got[2]["quarter_end"], "2024-12-31");
  EXPECT_TRUE(std::isnan(got[2]["eps_difference"].get<double>())) << "carried, not dropped";

  // Without difference and surprise columns both are 0: the quarter is neither beat nor miss.
  Table bare;
  // Six rows come back as six, so the reader sets no limit of four, and a label that is no date
  // passes through unchanged.
  for (int i = 0; i < 6; ++i) bare.addRow(Cell("Q" + std::to_string(i)), {{"epsActual", 1.0}, {"epsEstimate", 1.0}});
  Value six = earnings::_parse_earnings_history(bare);
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six[5], quarter("Q5", 1.0, 1.0, 0.0, 0.0));
  EXPECT_EQ(quorvane::earnings_rules::_compute_beat_rate(six)["eps_beat_count"], 0);

  Table bad;
  // Unlike "0.9" above, text that is no number is an error and not a missing value.
  bad.addRow(Cell("2024-03-31"), {{"epsActual", Cell("n/a")}});
  EXPECT_THROW(earnings::_parse_earnings_history(bad), velkit::ValueError);
}

TEST(EarningsReaders, CalendarMap) {
  // The null low and the absent high both take the average of 1.5. A null revenue average drops
  // the whole revenue estimate.
  EXPECT_EQ(earnings::calendarMap(Value{{"Earnings Date", Value::array({"2025-04-30"})},
                                        {"Earnings Average", 1.5},
                                        {"Earnings Low", nullptr},
                                        {"Revenue Average", nullptr}}),
            (Value{{"next_earnings_date", "2025-04-30"}, {"eps_estimate", {{"avg", 1.5}, {"low", 1.5}, {"high", 1.5}}}}));
  EXPECT_EQ(earnings::calendarMap(Value::object()), Value::object());
  // An empty object is a valid calendar with nothing in it, while an array is refused.
  EXPECT_THROW(earnings::calendarMap(Value::array({1})), velkit::ValueError);
}

// ---------------------------------------------------------------- beat rate

TEST(BeatRate, CountsOverEveryQuarter) {
  auto history = [](std::vector<Value> surprises) {
    Value h = Value::array();
    // A discarded value stands for a quarter with no surprise key at all, which differs from a key
    // holding null.
    for (auto& s : surprises) h.push_back(s.is_discarded() ? Value{{"quarter_end", "x"}} : Value{{"eps_surprise_pct", s}});
    return h;
  };
  // Puts the beats first and fills the rest with misses, so no quarter is neutral.
  auto repeat = [](int beats, int total) {
    std::vector<Value> s;
    for (int i = 0; i < total; ++i) s.push_back(i < beats ? 1.0 : -1.0);
    return s;
  };
  // The percentage is beats over all quarters, including null and zero ones, to one decimal: 1 of
  // 4 is 25.0. Exact halves go to the even digit: 1 of 16 is 6.25 and gives 6.2, 3 of 16 is 18.75
  // and gives 18.8.
  struct Case {
    const char* name;
    Value history;
    std::int64_t beats, misses, total;
    double pct;
  } cases[] = {
      {"beat, miss, null and zero", history({5.2, -1.0, nullptr, 0.0}), 1, 1, 4, 25.0},
      {"all null", history({nullptr, nullptr, nullptr}), 0, 0, 3, 0.0},
      {"one beat", history({0.3}), 1, 0, 1, 100.0},
      {"1 of 16", history(repeat(1, 16)), 1, 15, 16, 6.2},
      {"3 of 16", history(repeat(3, 16)), 3, 13, 16, 18.8},
      {"2 of 3", history(repeat(2, 3)), 2, 1, 3, 66.7},
      {"1 of 7", history(repeat(1, 7)), 1, 6, 7, 14.3},
      {"3 of 4", history(repeat(3, 4)), 3, 1, 4, 75.0},
      {"-0.0, NaN and no surprise at all", history({-0.0, kNaN, Value(Value::value_t::discarded)}), 0, 0, 3, 0.0},
  };
  for (const auto& c : cases) {
    Value before = c.history;
    Value got = quorvane::earnings_rules::_compute_beat_rate(c.history);
    EXPECT_EQ(got, (Value{{"eps_beat_count", c.beats}, {"eps_miss_count", c.misses}, {"eps_total", c.total}, {"eps_beat_pct", c.pct}}))
        << c.name;
    // The comparison above treats 100 and 100.0 as equal, so the float type needs its own check.
    EXPECT_TRUE(got["eps_beat_pct"].is_number_float()) << c.name;
    // The input must come back unchanged. Dumps are compared because a history holding NaN would
    // not equal its own copy.
    EXPECT_EQ(c.history.dump(), before.dump()) << c.name;
  }
  // No quarters give null, not a record with a total of zero.
  EXPECT_TRUE(quorvane::earnings_rules::_compute_beat_rate(Value::array()).is_null());
}

}  // namespace qtest::earnings_test
