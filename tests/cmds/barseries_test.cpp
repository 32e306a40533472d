/*
 * Runs the barseries command from its typed words and checks four results: the request that
 * reaches the broker, the table printed, the map returned and the lines logged. The scripted
 * broker ignores what it is asked and returns the bars in answer, so trimming by count or by date
 * seen in those results is the command's own work. The last test swaps in the simulated broker,
 * whose bars follow the test clock. Requests, printed frames and log lines pile up over the runs
 * of one test, so the loops clear them or compare counts.
 */
#include "bars_fixture.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/sim/broker.hpp"
#include "velkit/table/frame.hpp"

namespace qtest {

namespace {

// The remaining prices follow from open and close, so expected records can be worked out by hand:
// open 200 and close 201 give high 201.5, low 199.5 and average 200.5.
BarData bar(std::chrono::system_clock::time_point t, double open, double close, double volume, bool daily = false) {
  BarData b;
  b.date = t;
  b.daily = daily;
  b.open = open;
  b.high = std::max(open, close) + 0.5;
  b.low = std::min(open, close) - 0.5;
  b.close = close;
  b.volume = volume;
  b.average = (open + close) / 2;
  b.barCount = 7;
  return b;
}

// Daily bars on the given US/Eastern dates.
std::vector<BarData> dailyBars(const std::vector<date::year_month_day>& days) {
  std::vector<BarData> out;
  // Midnight US/Eastern with the daily flag set stands for a plain date; the records then show
  // "2026-04-08" with no time of day.
  for (const auto& d : days) out.push_back(bar(easternAt(d, std::chrono::seconds(0)), 100, 101.25, 1500, true));
  return out;
}

}  // namespace

// Shared setup: a scripted broker that knows AAPL and already holds two bars, so a test that cares
// only about the request need not set an answer.
class BarseriesTest : public CmdTest {
 protected:
  // Not an owner: the broker itself is handed over as a unique_ptr, and this pointer serves to
  // script it and read its requests.
  BarsBroker* bars = nullptr;
  velkit::FrameCapture printed;

  void SetUp() override {
    CmdTest::SetUp();
    bars = useScriptedBroker(std::make_unique<BarsBroker>());
    stock("AAPL", 265598);
    // The last minute of one session and the first of the next. The closes 201 and 200.5 differ in
    // kind on purpose of the column checks: one is whole, the other is not.
    bars->answer = {bar(eastern(2026, 4, 9, 15, 59), 200, 201, 1200), bar(eastern(2026, 4, 10, 9, 30), 201, 200.5, 800)};
  }
  // The reference points into the requests vector, so it is good only until that vector is cleared
  // or grows. Clear the requests before a further run, or the size check counts the earlier ones
  // too.
  const BarsBroker::Request& onlyRequest() {
    EXPECT_EQ(bars->requests.size(), 1u);
    return bars->requests.back();
  }
};

// Words to request: bar size, duration and data kind, the title and the echoed words.
TEST_F(BarseriesTest, LatestBarsRequestFollowsTheWords) {
  // Durations count round-the-clock time, rounded up to whole days: 100 bars of 30 minutes are
  // 3000 minutes, a little over two days of 1440, hence "3 D". Past 365 days the unit becomes
  // years of 365 days, also rounded up: 100 weeks are 700 days, hence "2 Y". A month counts as 30
  // days, so 100 months are 3000 days, hence "9 Y".
  struct Case {
    const char* words;
    const char* barSize;
    const char* duration;
    const char* what;
    const char* title;
    // The period as typed, not the bar size: "y" asks for monthly bars and is still echoed as "y".
    const char* period;
    // The first word that is neither a period nor a count in its place lands here and is echoed.
    // Only "adj" and "forward" among these cases switch to ADJUSTED_LAST. In "200 day" the count
    // came first, so "day" is the adjust word; in "2h 7 x" the unknown "2h" is, and the 7 is not
    // read as a count.
    const char* adjust;
  } cases[] = {
      {"", "1 day", "100 D", "TRADES", "AAPL day (100 bars)", "day", "none"},
      {"5m 200 adj", "5 mins", "1 D", "ADJUSTED_LAST", "AAPL 5m (200 bars) (adjusted)", "5m", "adj"},
      {"1m", "1 min", "1 D", "TRADES", "AAPL 1m (100 bars)", "1m", "none"},
      {"1m 1441", "1 min", "2 D", "TRADES", "AAPL 1m (1441 bars)", "1m", "none"},
      {"15m", "15 mins", "2 D", "TRADES", "AAPL 15m (100 bars)", "15m", "none"},
      {"30m", "30 mins", "3 D", "TRADES", "AAPL 30m (100 bars)", "30m", "none"},
      {"1h", "1 hour", "5 D", "TRADES", "AAPL 1h (100 bars)", "1h", "none"},
      {"day 365", "1 day", "365 D", "TRADES", "AAPL day (365 bars)", "day", "none"},
      {"day 366", "1 day", "2 Y", "TRADES", "AAPL day (366 bars)", "day", "none"},
      {"week 52", "1 week", "364 D", "TRADES", "AAPL week (52 bars)", "week", "none"},
      {"week", "1 week", "2 Y", "TRADES", "AAPL week (100 bars)", "week", "none"},
      {"month", "1 month", "9 Y", "TRADES", "AAPL month (100 bars)", "month", "none"},
      {"y", "1 month", "9 Y", "TRADES", "AAPL y (100 bars)", "y", "none"},
      {"minute forward", "1 min", "1 D", "ADJUSTED_LAST", "AAPL minute (100 bars) (adjusted)", "minute", "forward"},
      {"adj", "1 day", "100 D", "ADJUSTED_LAST", "AAPL day (100 bars) (adjusted)", "day", "adj"},
      {"200 day", "1 day", "200 D", "TRADES", "AAPL day (200 bars)", "day", "day"},
      {"DAY", "1 day", "100 D", "TRADES", "AAPL day (100 bars)", "day", "DAY"},
      {"INTRADAY", "1 day", "100 D", "TRADES", "AAPL day (100 bars)", "day", "INTRADAY"},
      {"2h 7 x", "1 day", "100 D", "TRADES", "AAPL day (100 bars)", "day", "2h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    bars->requests.clear();
    // Frames from earlier cases stay in the capture, so the check is for exactly one more.
    std::size_t before = printed.frames().size();
    Value r = run(std::string("barseries aapl ") + c.words);
    const auto& req = onlyRequest();
    EXPECT_EQ(req.contract.symbol, "AAPL");
    EXPECT_EQ(req.end, "");
    EXPECT_EQ(req.barSize, c.barSize);
    EXPECT_EQ(req.duration, c.duration);
    EXPECT_EQ(req.what, c.what);
    EXPECT_FALSE(req.useRTH);
    EXPECT_FALSE(req.keepUpToDate);
    EXPECT_EQ(req.timeout, 10);
    ASSERT_EQ(printed.frames().size(), before + 1);
    EXPECT_EQ(printed.frames().back().second, c.title);
    EXPECT_EQ(r["symbol"], "AAPL");
    EXPECT_EQ(r["period"], c.period);
    // The count in the answer is the number of bars returned, two here, while the title shows the
    // number asked for.
    EXPECT_EQ(r["count"], 2);
    EXPECT_EQ(r["adjust"], c.adjust);
  }
  EXPECT_TRUE(sink->contains("info|[AAPL] barseries: period=5m (5 mins), count=200, duration=1 D, what=ADJUSTED_LAST"));
}

// The bars as records: intraday times keep their US/Eastern wall clock without the zone, daily
// bars are dates, whole-number columns are integers; a count keeps the last bars.
TEST_F(BarseriesTest, BarsAsRecordsAndTheCountKeepsTheLast) {
  Value r = run("barseries AAPL 1m 100");
  EXPECT_EQ(r["bars"][0], Value::parse(R"({"date":"2026-04-09 15:59:00","open":200,"high":201.5,"low":199.5,
      "close":201.0,"volume":1200,"average":200.5,"barCount":7})"));
  EXPECT_EQ(r["bars"][1]["date"], "2026-04-10 09:30:00");
  // The 200.5 in this column keeps it from being whole, so its values stay floating point, unlike
  // volume.
  EXPECT_TRUE(r["bars"][1]["close"].is_number_float());
  const auto& [table, title] = printed.frames().back();
  EXPECT_FALSE(std::get<velkit::Timestamp>(table.at(0, "date")).hasZone());

  // Three bars come back for a count of two; the oldest, April 7, must be dropped.
  bars->answer = dailyBars({date::year{2026} / 4 / 7, date::year{2026} / 4 / 8, date::year{2026} / 4 / 9});
  r = run("barseries AAPL day 2");
  EXPECT_EQ(r["count"], 2);
  ASSERT_EQ(r["bars"].size(), 2u);
  EXPECT_EQ(r["bars"][0]["date"], "2026-04-08");
  EXPECT_EQ(r["bars"][1]["date"], "2026-04-09");
  EXPECT_EQ(printed.frames().back().second, "AAPL day (2 bars)");
}

// The answer has one bar before the range, two inside and one after, so both ends of the filter
// are tested. The duration is the distance between the dates: January's 31 days plus February's 28
// make "59 D". The word "extra" after the adjust word changes nothing, and the map carries start
// and end in place of a count.
TEST_F(BarseriesTest, DateRangeKeepsTheBarsInside) {
  bars->answer = dailyBars({date::year{2024} / 12 / 31, date::year{2025} / 1 / 2, date::year{2025} / 2 / 28,
                            date::year{2025} / 3 / 3});
  Value r = run("barseries AAPL 2025-01-01 2025-03-01 week adj extra");
  const auto& req = onlyRequest();
  EXPECT_EQ(req.end, "20250301");
  EXPECT_EQ(req.duration, "59 D");
  EXPECT_EQ(req.barSize, "1 week");
  EXPECT_EQ(req.what, "ADJUSTED_LAST");
  EXPECT_EQ(r, Value::parse(R"({"symbol":"AAPL","period":"week","start":"2025-01-01","end":"2025-03-01",
      "adjust":"adj","bars":[
        {"date":"2025-01-02","open":100,"high":101.75,"low":99.5,"close":101.25,"volume":1500,"average":100.625,"barCount":7},
        {"date":"2025-02-28","open":100,"high":101.75,"low":99.5,"close":101.25,"volume":1500,"average":100.625,"barCount":7}]})"));
  EXPECT_EQ(printed.frames().back().second, "AAPL week 2025-01-01 ~ 2025-03-01 (adjusted)");
  EXPECT_TRUE(sink->contains("info|[AAPL] history: 2025-01-01 → 2025-03-01, period=week (1 week), duration=59 D, "
                             "what=ADJUSTED_LAST"));

  struct Case {
    const char* words;
    const char* end;
    const char* duration;
    const char* period;
    const char* adjust;
  } cases[] = {
      {"2023-01-01 2025-06-01", "20250601", "3 Y", "day", "none"},
      {"2025-06-01", "20260410", "313 D", "day", "none"},  // the end defaults to today
      {"yesterday", "20260410", "1 D", "day", "none"},
      {"2025-01-01 day 100", "20260410", "2 Y", "day", "100"},  // no count in this mode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    bars->requests.clear();
    // One of these bars lies inside each range, which avoids the "No data in range" answer. For
    // "yesterday" the April 9 bar falls on the start date itself, so the start must be inclusive.
    bars->answer = dailyBars({date::year{2024} / 6 / 3, date::year{2026} / 4 / 9});
    r = run(std::string("barseries AAPL ") + c.words);
    EXPECT_EQ(onlyRequest().end, c.end);
    // The same rounding as for counts: 2023-01-01 to 2025-06-01 is 365 + 366 + 151 = 882 days,
    // more than two years of 365, hence "3 Y".
    EXPECT_EQ(onlyRequest().duration, c.duration);
    EXPECT_EQ(r["period"], c.period);
    EXPECT_EQ(r["adjust"], c.adjust);
  }
}

// Every failure answers its error map; nothing is printed for it.
TEST_F(BarseriesTest, FailuresAnswerErrorMaps) {
  struct Case {
    const char* line;
    const char* answer;
    const char* log;
    // False where the words or the symbol are refused before the broker is asked for bars; true
    // where the request went out and its answer held nothing usable.
    bool requested;
  } cases[] = {
      {"barseries NOPE", R"({"error":"Symbol not found: NOPE"})", "error|Symbol not found: NOPE", false},
      {"barseries AAPL today", R"({"error":"Start must be before end","start":"2026-04-10","end":"2026-04-10"})",
       "error|Start must be before end: 2026-04-10 >= 2026-04-10", false},
      {"barseries AAPL 2025-06-01 2025-01-01",
       R"({"error":"Start must be before end","start":"2025-06-01","end":"2025-01-01"})",
       "error|Start must be before end: 2025-06-01 >= 2025-01-01", false},
      {"barseries AAPL 2025-02-30", R"({"error":"Invalid date: 2025-02-30","symbol":"AAPL"})",
       "error|[AAPL] Invalid date: 2025-02-30", false},
      {"barseries AAPL 2025-01-01 2025-13-01", R"({"error":"Invalid date: 2025-13-01","symbol":"AAPL"})",
       "error|[AAPL] Invalid date: 2025-13-01", false},
      {"barseries AAPL 2025-01-01 9999-12-31",
       R"({"error":"Date outside the supported dates 1900-01-01 to 2199-12-31: 9999-12-31","symbol":"AAPL"})",
       "error|[AAPL] Date outside the supported dates 1900-01-01 to 2199-12-31: 9999-12-31", false},
      {"barseries AAPL 1000-01-01 2026-01-01",
       R"({"error":"Date outside the supported dates 1900-01-01 to 2199-12-31: 1000-01-01","symbol":"AAPL"})",
       "error|[AAPL] Date outside the supported dates 1900-01-01 to 2199-12-31: 1000-01-01", false},
      {"barseries AAPL 5m 0", R"({"error":"Count must be at least 1","symbol":"AAPL","count":0})",
       "error|[AAPL] Count must be at least 1: 0", false},
      {"barseries AAPL -3", R"({"error":"Count must be at least 1","symbol":"AAPL","count":-3})",
       "error|[AAPL] Count must be at least 1: -3", false},
      {"barseries AAPL", R"({"error":"No data returned","symbol":"AAPL"})", "error|[AAPL] No data returned", true},
      {"barseries AAPL intraday", R"({"error":"No intraday data","symbol":"AAPL"})", "error|[AAPL] No intraday data",
       true},
      {"barseries AAPL 2025-01-01 2025-03-01",
       R"({"error":"No data in range","symbol":"AAPL","start":"2025-01-01","end":"2025-03-01"})",
       "error|[AAPL] No data in range 2025-01-01 → 2025-03-01", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    bars->requests.clear();
    // Without this, a line logged by an earlier case could satisfy the check below.
    sink->lines.clear();
    // The range case answers bars that all lie outside the range.
    bars->answer = dailyBars({date::year{2024} / 12 / 31});
    // The bare line is compared whole because the other AAPL lines begin with the same words.
    if (std::string(c.line).find("intraday") != std::string::npos || std::string(c.line) == "barseries AAPL")
      bars->answer.clear();
    EXPECT_EQ(run(c.line), Value::parse(c.answer));
    EXPECT_TRUE(sink->contains(c.log));
    EXPECT_EQ(bars->requests.size(), c.requested ? 1u : 0u);
  }
  EXPECT_TRUE(printed.frames().empty());
}

// A count is refused, naming the supported dates, when it passes 64 bits or asks for bars
// reaching back from today (2026-04-10) before them, at every bar size; a word that is no whole
// number is still the adjust word.
TEST_F(BarseriesTest, ACountBeyondTheSupportedDatesIsRefused) {
  const std::string reach = "(that many bars back from 2026-04-10 reach before the supported dates 1900-01-01 to "
                            "2199-12-31; at most ";
  // These counts throw ValueError, while a count of 0 or less answers an error map. In "1000000000
  // 1m" the count comes first, so the period stays a day and the limit is 45990, not the one for
  // minutes. The 20-digit number does not fit 64 bits and gets a different message.
  struct Case {
    const char* line;
    std::string why;
  } cases[] = {
      {"barseries AAPL day 9223372036854775807", "invalid value for count: '9223372036854775807' " + reach + "45990)"},
      {"barseries AAPL 99999999999999999999", "invalid value for count: '99999999999999999999' (expected a whole number"},
      {"barseries AAPL 1000000000 1m", "invalid value for count: '1000000000' " + reach + "45990)"},
      {"barseries AAPL month 2000", "invalid value for count: '2000' " + reach + "1533)"},
      {"barseries AAPL week 9223372036854775807", reach + "6570)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    bars->requests.clear();
    try {
      run(c.line);
      ADD_FAILURE() << "ran";
    } catch (const velkit::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    EXPECT_TRUE(bars->requests.empty());
  }
  // 126 whole years (45,990 days) reach back to 1900-05-11: the most bars of each size, and no
  // more, fit in them; at the bound the request asks for those years.
  struct Bound {
    const char* period;
    long long most;
  } bounds[] = {{"1m", 66225600}, {"5m", 13245120}, {"15m", 4415040}, {"30m", 2207520}, {"1h", 1103760},
                {"day", 45990},   {"week", 6570},     {"month", 1533},   {"year", 1533}};
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.period);
    bars->requests.clear();
    EXPECT_THROW(run(fmt::format("barseries AAPL {} {}", b.period, b.most + 1)), velkit::ValueError);
    EXPECT_TRUE(bars->requests.empty());
    run(fmt::format("barseries AAPL {} {}", b.period, b.most));
    EXPECT_EQ(onlyRequest().duration, "126 Y");
  }
  bars->requests.clear();
  // Underscores are accepted inside a count: 1_000 bars of 5 minutes are 5000 minutes, about 3.5
  // days, rounded up to "4 D".
  Value r = run("barseries AAPL 5m 1_000 adj");
  EXPECT_EQ(onlyRequest().duration, "4 D");
  EXPECT_EQ(r["adjust"], "adj");
}

TEST_F(BarseriesTest, IntradayAndFutures) {
  Value r = run("barseries AAPL intraday extra");
  const auto& req = onlyRequest();
  EXPECT_EQ(req.end, "");
  EXPECT_EQ(req.duration, "1 D");
  EXPECT_EQ(req.barSize, "1 min");
  EXPECT_EQ(req.what, "TRADES");
  EXPECT_EQ(r["type"], "intraday");
  EXPECT_EQ(r["bars"].size(), 2u);
  EXPECT_EQ(printed.frames().back().second, "AAPL Intraday");
  EXPECT_TRUE(sink->contains("info|[AAPL] intraday"));

  // A future is asked for as a continuous future; the core's contract keeps its type.
  Contract es = Future("ES", "20260618", "CME");
  es.conId = 495512563;
  es.localSymbol = "ESM6";
  broker->known.push_back(es);
  bars->requests.clear();
  r = run("barseries /ES");
  EXPECT_EQ(r["symbol"], "/ES");
  EXPECT_EQ(onlyRequest().contract.secType, "CONTFUT");
  EXPECT_EQ(onlyRequest().contract.conId, es.conId);
  auto [found, held] = await(core->quotes().positionalQuoteRepopulate("/ES"));
  ASSERT_TRUE(held);
  // Still FUT after the run, so the change to CONTFUT must be made on a copy; changing the held
  // contract would alter it for the rest of the core.
  EXPECT_EQ(held->secType, "FUT");
}

// Through the simulated broker: a full day of one-minute bars ends at the simulated price, and
// a day asked for on a weekend is Friday's session.
TEST_F(BarseriesTest, OnTheSimulatedBroker) {
  clock->set(eastern(2026, 4, 9, 16, 0));  // the market starts at Thursday's close
  auto b = std::make_unique<SimBroker>(ioc.get_executor(), marketBrokerCalendar(), 42);
  // Taken before the move below, which leaves b empty.
  SimBroker* sim = b.get();
  // The fixture's pointer to the scripted broker is dropped before core is replaced; bars is not
  // used from here on either.
  broker = nullptr;
  core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{0, ":memory:"});
  // The commands have to be attached again, since the core they were given before is gone.
  cmds::attach(*core, *dispatch);
  await(sim->connect(0));
  // 390 one-minute bars are the 6.5 hours from 09:30 to 16:00. A bar carries the time its minute
  // starts, so the last is 15:59.
  Value r = run("barseries AAPL 1m 390");
  ASSERT_EQ(r["count"], 390);
  EXPECT_EQ(r["bars"].front()["date"], "2026-04-09 09:30:00");
  EXPECT_EQ(r["bars"].back()["date"], "2026-04-09 15:59:00");
  EXPECT_NEAR(r["bars"].back()["close"].get<double>(), *sim->referencePrice(Stock("AAPL")), 0.006);

  clock->set(eastern(2026, 4, 9, 11, 0));  // a weekday: today's session so far, not the last 24 hours
  r = run("barseries SPY intraday");
  // From 09:30 to 11:00 is 90 minutes; the bar that would start at 11:00 is not there yet.
  ASSERT_EQ(r["bars"].size(), 90u);  // the regular session, the only hours traded
  EXPECT_EQ(r["bars"].front()["date"], "2026-04-09 09:30:00");
  EXPECT_EQ(r["bars"].back()["date"], "2026-04-09 10:59:00");

  clock->set(eastern(2026, 4, 12, 12, 0));  // Sunday: one day back holds no session
  r = run("barseries SPY intraday");
  ASSERT_FALSE(r["bars"].empty());
  EXPECT_EQ(r["bars"].front()["date"], "2026-04-10 09:30:00");
  EXPECT_EQ(r["bars"].back()["date"], "2026-04-10 15:59:00");

  // Good Friday (April 3) has no bar; the range keeps its dates.
  r = run("barseries /ES 2026-03-30 2026-04-08 day");
  std::vector<std::string> dates;
  for (const auto& row : r["bars"]) dates.push_back(row["date"]);
  // The weekend of April 4 and 5 is absent as well, and both end dates are included: eight
  // weekdays less the holiday leave seven.
  EXPECT_EQ(dates, (std::vector<std::string>{"2026-03-30", "2026-03-31", "2026-04-01", "2026-04-02", "2026-04-06",
                                             "2026-04-07", "2026-04-08"}));
}

}  // namespace qtest
