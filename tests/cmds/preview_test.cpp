// preview over the local Yahoo stand-in, its readers on hand-built tables, and the result
// built from hand-made data maps.
#include <limits>
#include <tuple>

#include "quorvane/core/host_date.hpp"
#include "quorvane/cmds/quotes/yahoo/preview_data.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "research_fixture.hpp"
#include "velkit/errors.hpp"

namespace qtest::preview_test {

namespace {

using velkit::Cell;
using velkit::Table;
namespace preview = quorvane::preview;

// Marks a missing number in the hand-built tables; the readers have to treat it as absent instead
// of passing it on.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string today() { return date::format("%F", quorvane::hostToday()); }

// The local date `days` from today, as "YYYY-MM-DD".
std::string dayFromToday(int days) {
  // Adding in sys_days carries over month and year ends: one day after 2025-04-30 is 2025-05-01.
  return date::format("%F", date::year_month_day(date::sys_days(quorvane::hostToday()) + date::days(days)));
}

// The entries a preview answer starts with. An answer for which no section yields anything usable,
// but none fails, is just this map.
Value envelope() { return Value{{"symbol", "AAPL"}, {"source", "tickerwell"}, {"as_of", today()}}; }

// The envelope followed by `rest`.
Value withEnvelope(const Value& rest) {
  Value out = envelope();
  for (const auto& [k, v] : rest.items()) out[k] = v;
  return out;
}

// The order matters: the failure test matches the warnings to these names by index.
const std::vector<std::string> kSections = {"calendar",      "earnings_estimate", "revenue_estimate",
                                            "eps_revisions", "growth_estimates",  "earnings_history"};

}  // namespace

// The recorded modules, whole: the next report two days ahead, the coming-quarter estimates
// with their growth, revisions, growth estimates and the beat rate of four beats.
TEST_F(ResearchTest, PreviewOfTheRecordedModules) {
  // Noon UTC keeps the date at 28 April for hosts less than twelve hours from UTC, so the report
  // on the 30th is two days off.
  clock->set(date::sys_days(date::year(2025) / 4 / 28) + std::chrono::hours(12));
  Value revisions = Value::object();
  Value counts[] = {{{"uplast7days", 0}, {"uplast30days", 3}, {"downlast30days", 20}, {"downlast7days", 1}},
                    {{"uplast7days", 0}, {"uplast30days", 6}, {"downlast30days", 15}, {"downlast7days", 1}},
                    {{"uplast7days", 0}, {"uplast30days", 10}, {"downlast30days", 17}, {"downlast7days", 1}},
                    {{"uplast7days", 0}, {"uplast30days", 9}, {"downlast30days", 15}, {"downlast7days", 1}}};
  const char* periods[] = {"0q", "+1q", "0y", "+1y"};
  // Pairs the two arrays by index, so their order must agree.
  for (int i = 0; i < 4; ++i) revisions[periods[i]] = counts[i];
  Value want = withEnvelope({
      {"next_earnings_date", "2025-04-30"},
      {"days_until", 2},
      {"eps_estimate", {{"avg", 1.60796}, {"low", 1.5}, {"high", 1.67}, {"growth_pct", 5.1}}},
      {"revenue_estimate", {{"avg", 94076168920.0}, {"low", 89370000000.0}, {"high", 95903397000.0}, {"growth_pct", 3.66}}},
      {"eps_revisions", revisions},
      {"growth_estimates",
       {{"0q", {{"stocktrend", 5.68}}}, {"+1q", {{"stocktrend", 7.46}}}, {"0y", {{"stocktrend", 8.69}}}, {"+1y", {{"stocktrend", 12.3}}}}},
      {"beat_rate", {{"eps_beat_count", 4}, {"eps_miss_count", 0}, {"eps_total", 4}, {"eps_beat_pct", 100.0}}},
  });
  // The quotes pass the spaces through to the command, which trims the symbol and puts it in
  // capitals before it asks the service.
  EXPECT_EQ(run("preview \" aapl \""), want);
  EXPECT_EQ(yahoo.summaryCalls.load(), 1) << "one request for every section";
  EXPECT_TRUE(sink->lines.empty());
}

// A failing section is logged and left out; the others stand. Every section failing, or a
// dead service, is the no-data map with the symbol.
TEST_F(ResearchTest, PreviewSectionsFailOneByOne) {
  // A text in place of the list of dates makes the calendar section alone fail.
  yahoo.extra["calendarEvents"] = {{"earnings", {{"earningsDate", "soon"}}}};
  Value got = run("preview AAPL");
  EXPECT_FALSE(got.contains("next_earnings_date"));
  EXPECT_EQ(got["eps_estimate"]["avg"], 1.60796) << "the row stands in for the lost calendar";
  EXPECT_TRUE(got.contains("beat_rate"));
  EXPECT_EQ(sink->lines,
            (std::vector<std::string>{"warning|[preview] tickerwell calendar failed: Yahoo Finance \"earningsDate\" is not a list"}));

  // With nothing read, the answer names the service's failure.
  for (auto [status, body, cause] : {std::tuple{500, "down", "HTTP 500"}, std::tuple{200, "{\"quoteSummary\":", "not JSON"}}) {
    sink->lines.clear();
    yahoo.answerWith(status, body);
    expectNoDataNaming(run("preview aapl"), "AAPL", "No preview data available", cause);
    // A failed answer is reported once for each of the six sections, even though they share it.
    ASSERT_EQ(sink->lines.size(), kSections.size()) << body;
    for (std::size_t i = 0; i < kSections.size(); ++i)
      EXPECT_EQ(sink->lines[i].rfind("warning|[preview] tickerwell " + kSections[i] + " failed: ", 0), 0u) << sink->lines[i];
  }
  // A blank symbol gets the usage text as a normal answer, not as an exception.
  EXPECT_EQ(run("preview \"  \""), (Value{{"error", "Symbol is required. Usage: preview <symbol>"}}));
  // Comes last because the service cannot answer after it. The expected cause is only the general
  // " failed: ", since the wording of a refused connection depends on the platform.
  killService();
  expectNoDataNaming(run("preview AAPL"), "AAPL", "No preview data available", " failed: ");
}

// ---------------------------------------------------------------- the result of a data map

TEST_F(ResearchTest, PreviewBuildsFromTheDataMap) {
  // Growth is a fraction here and a percentage in the result: -0.0312 becomes -3.12.
  Value row = {{"avg", 1.2}, {"low", 1.0}, {"high", 1.4}, {"growth", -0.0312}};
  // An average of 0.0 is a real estimate and must appear in the result; a check for truth instead
  // of presence would drop it.
  Value calendar = {{"next_earnings_date", dayFromToday(0)}, {"earnings_date_obj", dayFromToday(0)},
                    {"eps_avg", 0.0},  {"eps_high", 0.5},  {"eps_low", -0.5}, {"revenue_avg", 10.0},
                    {"revenue_high", 12.0}, {"revenue_low", 9.0}};
  struct Case {
    const char* name;
    // d is the map the sections were gathered into, want the finished answer. Absent sections are
    // absent keys, so a case names only what it needs.
    Value d, want;
  } cases[] = {
      {"the calendar alone",
       {{"calendar", calendar}},
       withEnvelope({{"next_earnings_date", dayFromToday(0)},
                     {"days_until", 0},
                     {"eps_estimate", {{"avg", 0.0}, {"low", -0.5}, {"high", 0.5}}},
                     {"revenue_estimate", {{"avg", 10.0}, {"low", 9.0}, {"high", 12.0}}}})},
      {"the row wins over the calendar",
       {{"calendar", {{"eps_avg", 9.0}}}, {"eps_estimate_0q", row}},
       withEnvelope({{"eps_estimate", {{"avg", 1.2}, {"low", 1.0}, {"high", 1.4}, {"growth_pct", -3.12}}}})},
      {"yesterday; a null growth; a row without avg",
       {{"calendar", {{"next_earnings_date", "x"}, {"earnings_date_obj", dayFromToday(-1)}}},
        {"eps_estimate_0q", {{"low", 1.0}, {"growth", nullptr}}}},
       withEnvelope({{"next_earnings_date", "x"}, {"days_until", -1}, {"eps_estimate", {{"avg", nullptr}, {"low", 1.0}, {"high", nullptr}}}})},
      {"a growth that is no number is left out",
       {{"revenue_estimate_0q", {{"avg", 5.0}, {"growth", "n/a"}}}},
       withEnvelope({{"revenue_estimate", {{"avg", 5.0}, {"low", nullptr}, {"high", nullptr}}}})},
      {"a date with a time of day, or none, counts no days",
       {{"calendar", {{"next_earnings_date", "2025-04-30 16:30:00"}, {"earnings_date_obj", "2025-04-30 16:30:00"}}},
        {"growth_estimates", {{"0q", {{"stocktrend", 1.0}}}}}},
       withEnvelope({{"next_earnings_date", "2025-04-30 16:30:00"}, {"growth_estimates", {{"0q", {{"stocktrend", 1.0}}}}}})},
      {"an empty date drops the date entries; empty maps and history are left out",
       {{"calendar", {{"next_earnings_date", ""}, {"earnings_date_obj", dayFromToday(3)}}},
        {"eps_revisions", Value::object()},
        {"growth_estimates", Value::object()},
        {"earnings_history", Value::array()}},
       envelope()},
      {"surprises all null still give a beat rate",
       {{"earnings_history", Value::array({{{"eps_surprise_pct", nullptr}}, {{"eps_surprise_pct", nullptr}}})}},
       withEnvelope({{"beat_rate", {{"eps_beat_count", 0}, {"eps_miss_count", 0}, {"eps_total", 2}, {"eps_beat_pct", 0.0}}}})},
  };
  // The day count comes from earnings_date_obj, while next_earnings_date is passed on as it
  // stands: "x" is shown beside -1 day. In the last case null surprises count towards the total
  // but are neither beats nor misses, so 0 of 2 gives 0.0 percent.
  for (const auto& c : cases) EXPECT_EQ(preview::_build("AAPL", c.d), c.want) << c.name;
}

// ---------------------------------------------------------------- readers

TEST(PreviewReaders, CalendarSummaryAndComingQuarter) {
  // The first of several dates is taken. High and low are missing, so both fall back to the
  // average, 1.5.
  EXPECT_EQ(preview::calendarSummary(Value{{"Earnings Date", Value::array({"2025-04-30", "2025-05-05"})}, {"Earnings Average", 1.5}}),
            (Value{{"next_earnings_date", "2025-04-30"},
                   {"earnings_date_obj", "2025-04-30"},
                   {"eps_avg", 1.5},
                   {"eps_high", 1.5},
                   {"eps_low", 1.5}}));
  // A present but null high or low counts as absent: the date is never lost to it.
  EXPECT_EQ(preview::calendarSummary(Value{{"Earnings Date", Value::array({"2025-04-30"})},
                                           {"Revenue Average", 10},
                                           {"Revenue High", nullptr},
                                           {"Revenue Low", "9"}}),
            (Value{{"next_earnings_date", "2025-04-30"},
                   {"earnings_date_obj", "2025-04-30"},
                   {"revenue_avg", 10.0},
                   {"revenue_high", 10.0},
                   {"revenue_low", 9.0}}));
  // An empty list of dates and a null average add no keys, instead of adding nulls.
  EXPECT_EQ(preview::calendarSummary(Value{{"Earnings Date", Value::array()}, {"Earnings Average", nullptr}}), Value::object());
  // A date outside a list is passed over here without an error.
  EXPECT_EQ(preview::calendarSummary(Value{{"Earnings Date", "2025-04-30"}}), Value::object());
  // The text "9" above was read as a number; "high" cannot be, and that is an error, not a missing
  // value.
  EXPECT_THROW(preview::calendarSummary(Value{{"Earnings Average", 1.0}, {"Earnings High", "high"}}), velkit::ValueError);

  // The "0q" row is deliberately second, so the reader has to find it by label and not by
  // position.
  Table t;
  t.addRow(Cell("+1q"), {{"avg", 2.0}});
  t.addRow(Cell("0q"), {{"avg", std::int64_t{12}}, {"Growth", Cell("n/a")}, {"NumberOfAnalysts", Cell("7")}, {"low", kNaN}});
  // Column names become lower case, 12 and the text "7" become 12.0 and 7.0, "n/a" stays text, and
  // the NaN low is dropped.
  EXPECT_EQ(preview::comingQuarter(t), (Value{{"avg", 12.0}, {"growth", "n/a"}, {"numberofanalysts", 7.0}}));
  Table nan;
  nan.addRow(Cell("0q"), {{"avg", kNaN}, {"low", Cell()}});
  EXPECT_EQ(preview::comingQuarter(nan), Value::object());
  // Another period does not stand in for a missing "0q" row.
  Table noRow;
  noRow.addRow(Cell("0y"), {{"avg", 1.0}});
  EXPECT_EQ(preview::comingQuarter(noRow), Value::object());
}

TEST(PreviewReaders, RevisionsGrowthAndHistory) {
  Table rev;
  rev.addRow(Cell("0q"), {{"upLast7days", 3.0}, {"CURRENCY", Cell("USD")}, {"downLast7Days", Cell("2")}});
  rev.addRow(Cell("+1q"), {{"upLast7days", kNaN}, {"CURRENCY", Cell()}, {"downLast7Days", Cell()}});
  rev.addRow(Cell("0y"), {{"upLast7days", -2.9}, {"CURRENCY", Cell("USD")}, {"downLast7Days", std::int64_t{4}}});
  // The currency column is left out, and "+1q", which has no usable count, loses its whole row.
  // Numbers are cut towards zero, so -2.9 becomes -2, and the text "2" becomes 2.
  EXPECT_EQ(preview::_parse_eps_revisions(rev),
            (Value{{"0q", {{"uplast7days", 3}, {"downlast7days", 2}}}, {"0y", {{"uplast7days", -2}, {"downlast7days", 4}}}}));
  Table badRev;
  // A number with a fraction is cut, but a text with one is refused: "2.5" does not read as a
  // whole number.
  badRev.addRow(Cell("0q"), {{"up", Cell("2.5")}});
  EXPECT_THROW(preview::_parse_eps_revisions(badRev), velkit::ValueError);

  Table growth;
  growth.addRow(Cell("0q"), {{"stockTrend", 0.1234}, {"indexTrend", -0.05}});
  // These two sit on the edge of rounding to two decimals: 0.125 percent gives 0.12 and 2.675
  // gives 2.67, where always rounding halves up in decimal would give 0.13 and 2.68.
  growth.addRow(Cell("LTG"), {{"stockTrend", 0.00125}, {"indexTrend", 0.02675}});
  // A period with no number at all is left out of the result.
  growth.addRow(Cell("+1y"), {{"stockTrend", kNaN}, {"indexTrend", kNaN}});
  EXPECT_EQ(preview::_parse_growth_estimates(growth),
            (Value{{"0q", {{"stocktrend", 12.34}, {"indextrend", -5.0}}}, {"LTG", {{"stocktrend", 0.12}, {"indextrend", 2.67}}}}));

  Table hist;
  hist.addRow(Cell("2024-03-31"), {{"epsActual", 1.5}, {"surprisePercent", 0.02}});
  hist.addRow(Cell("2024-06-30"), {{"epsActual", kNaN}, {"surprisePercent", 0.03}});
  hist.addRow(Cell("2024-09-30"), {{"epsActual", 1.0}, {"surprisePercent", kNaN}});
  // A quarter without an actual figure has not been reported and is skipped. One with an actual
  // but no surprise stays as null, and so counts in the eps_total that _build computes.
  EXPECT_EQ(preview::_parse_earnings_history(hist),
            (Value::array({{{"eps_surprise_pct", 0.02}}, {{"eps_surprise_pct", nullptr}}})));
  // Without the actual column no quarter counts as reported, even though a surprise is given.
  Table noActual;
  noActual.addRow(Cell("2024-03-31"), {{"surprisePercent", 0.02}});
  EXPECT_EQ(preview::_parse_earnings_history(noActual), Value::array());
}

}  // namespace qtest::preview_test
