// moneytide/capflow over the local Yahoo stand-in: the recorded charts, hand-made intraday
// charts, and the service's failures.
#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdlib>

#include "quorvane/core/host_date.hpp"
#include "quorvane/clients/yahoo_session.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "flow_example.hpp"
#include "research_fixture.hpp"

namespace qtest::moneytide_test {

namespace {

std::string today() { return date::format("%F", quorvane::hostToday()); }

std::vector<std::string> keysOf(const Value& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map.items()) keys.push_back(k);
  return keys;
}

// A chart answer of bars (high, low, close, volume; a NaN volume is null) starting at `start`
// (seconds since the epoch), `step` seconds apart, in New York time.
std::string chartBody(const std::vector<std::array<double, 4>>& bars, long start, long step) {
  Value times = Value::array(), high = Value::array(), low = Value::array(), close = Value::array(), volume = Value::array();
  for (std::size_t i = 0; i < bars.size(); ++i) {
    times.push_back(start + static_cast<long>(i) * step);
    high.push_back(bars[i][0]);
    low.push_back(bars[i][1]);
    close.push_back(bars[i][2]);
    volume.push_back(std::isnan(bars[i][3]) ? Value(nullptr) : Value(static_cast<std::int64_t>(bars[i][3])));
  }
  Value result = {{"meta", {{"symbol", "AAPL"}, {"exchangeTimezoneName", "America/New_York"}}},
                  {"timestamp", times},
                  {"indicators", {{"quote", Value::array({{{"open", close}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}}})}}}};
  return Value{{"chart", {{"result", Value::array({result})}, {"error", nullptr}}}}.dump();
}

// 2024-01-05 09:30 New York time.
constexpr long kJan5Open = 1704465000;

}  // namespace

// The recorded daily chart under "5d": the envelope and period row, then the flow map whose
// figures are those of the recorded bars; daily bars have no buckets.
TEST_F(ResearchTest, MoneytideOverTheRecordedDailyChart) {
  Value got = run("moneytide AAPL 5d");
  EXPECT_EQ(keysOf(got), (std::vector<std::string>{"symbol", "source", "as_of", "config", "flow_direction", "summary",
                                                   "bar_stats", "top_inflow", "top_outflow", "recent_bars",
                                                   "hourly_buckets", "note"}));
  EXPECT_EQ(got["symbol"], "AAPL");
  EXPECT_EQ(got["source"], "tickerwell");
  EXPECT_EQ(got["as_of"], today());
  EXPECT_EQ(got["config"], (Value{{"period", "5d"}, {"interval", "15m"}, {"label", "Last 5 days (15m bars)"}}));
  EXPECT_EQ(got["flow_direction"], "net_outflow");
  EXPECT_EQ(got["summary"], (Value{{"total_inflow", 436710904987.0},
                                   {"total_outflow", 448583836475.0},
                                   {"net_flow", -11872931488.0},
                                   {"money_flow_index", 49.33},
                                   {"ad_line_change", -40916354419.0},
                                   {"inflow_bar_pct", 51.0}}));
  EXPECT_EQ(got["bar_stats"], (Value{{"total_bars", 49}, {"inflow_bars", 25}, {"outflow_bars", 24}, {"interval", "15m"}}));
  auto timesAndFlows = [](const Value& records) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& r : records) out.emplace_back(r["time"], r["flow"]);
    return out;
  };
  EXPECT_EQ(timesAndFlows(got["top_inflow"]), (std::vector<std::pair<std::string, double>>{
                                                  {"2020-09-04 09:30:00-04:00", 39419496146.0},
                                                  {"2020-10-12 09:30:00-04:00", 29536685865.0},
                                                  {"2020-08-31 09:30:00-04:00", 29043422931.0},
                                                  {"2020-09-21 09:30:00-04:00", 21095990681.0},
                                                  {"2020-09-09 09:30:00-04:00", 20744504292.0}}));
  EXPECT_EQ(timesAndFlows(got["top_outflow"]), (std::vector<std::pair<std::string, double>>{
                                                   {"2020-10-13 09:30:00-04:00", -32016563037.0},
                                                   {"2020-09-03 09:30:00-04:00", -31789507420.0},
                                                   {"2020-09-18 09:30:00-04:00", -30989144926.0},
                                                   {"2020-09-08 09:30:00-04:00", -26567826513.0},
                                                   {"2020-09-02 09:30:00-04:00", -26441055715.0}}));
  ASSERT_EQ(got["recent_bars"].size(), 10u);
  EXPECT_EQ(got["recent_bars"][9], (Value{{"time", "2020-11-06 09:30:00-05:00"},
                                          {"close", 118.69},
                                          {"volume", 114457900},
                                          {"direction", "inflow"},
                                          {"flow", 13506795125.0}}));
  EXPECT_TRUE(got["hourly_buckets"].is_null());
  EXPECT_EQ(got["note"], kFlowNote);
  std::vector<std::pair<std::string, std::string>> want{{"range", "5d"}, {"interval", "15m"}};
  for (const auto& p : want)
    EXPECT_NE(std::find(yahoo.lastChart.begin(), yahoo.lastChart.end(), p), yahoo.lastChart.end()) << p.first;
}

// No period word reads today's 1-minute bars; the recorded day has none, which is the
// no-data error inside the envelope, without "config".
TEST_F(ResearchTest, MoneytideTodayWithoutBarsIsTheNoDataError) {
  EXPECT_EQ(run("moneytide AAPL"), (Value{{"symbol", "AAPL"},
                                          {"source", "tickerwell"},
                                          {"as_of", today()},
                                          {"error", "No data for period=1d, interval=1m"}}));
}

// Intraday bars: the four-bar example in one half-hour bucket, the symbol word trimmed and
// upper-cased, under the alias and the two-day period.
TEST_F(ResearchTest, MoneytideIntradayBarsFillHalfHourBuckets) {
  yahoo.answerWith(200, chartBody({{12, 9, 12, 10}, {11, 8, 8, 20}, {10, 10, 10, 5}, {12, 9, 12, 30}}, kJan5Open, 300));
  Value got = run("capflow \" aapl \" 2");
  EXPECT_EQ(got["symbol"], "AAPL");
  EXPECT_EQ(got["config"], (Value{{"period", "2d"}, {"interval", "5m"}, {"label", "Last 2 days (5m bars)"}}));
  EXPECT_EQ(got["summary"]["money_flow_index"], 65.67);
  EXPECT_EQ(got["hourly_buckets"], fourBarBucket());
  std::vector<std::pair<std::string, std::string>> want{{"range", "2d"}, {"interval", "5m"}};
  for (const auto& p : want)
    EXPECT_NE(std::find(yahoo.lastChart.begin(), yahoo.lastChart.end(), p), yahoo.lastChart.end()) << p.first;
}

// A missing symbol asks nothing of the service; every failure of the service is an error
// inside the envelope and the session goes on.
TEST_F(ResearchTest, MoneytideRefusalsAndServiceFailures) {
  for (std::string line : {"moneytide", "moneytide \"\"", "capflow \"   \" 1w"})
    EXPECT_EQ(run(line), (Value{{"error", "Symbol is required. Usage: moneytide <symbol> [period]"}})) << line;
  EXPECT_TRUE(yahoo.lastChart.empty());

  struct Case {
    int status;
    std::string body, fragment;
  } cases[] = {
      {500, "Internal error", "HTTP 500"},
      {200, "{\"chart\":", "not JSON"},
      {404, R"({"chart":{"result":null,"error":{"code":"Not Found","description":"No data found, symbol may be delisted"}}})",
       "symbol may be delisted"},
  };
  for (const auto& c : cases) {
    yahoo.answerWith(c.status, c.body);
    Value got = run("moneytide ZZZZ 1mo");
    EXPECT_EQ(keysOf(got), (std::vector<std::string>{"symbol", "source", "as_of", "error"})) << got.dump();
    std::string message = got["error"];
    EXPECT_EQ(message.rfind("Failed to fetch data: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
  }

  killService();
  Value got = run("moneytide AAPL");
  EXPECT_EQ(got["error"].get<std::string>().rfind("Failed to fetch data: ", 0), 0u) << got.dump();
  EXPECT_EQ(run("moneytide"), (Value{{"error", "Symbol is required. Usage: moneytide <symbol> [period]"}}));
}

// Every Yahoo command sends its requests, plain ones included, through the settings' proxy.
TEST_F(ResearchTest, ResearchCommandsGoThroughTheProxy) {
  testsupport::LocalHttpServer proxy;
  std::mutex mu;
  std::vector<std::string> seen;
  proxy.route("*", ".*", [&](const testsupport::Request& req, testsupport::Response& res) {
    {
      std::lock_guard lock(mu);
      seen.push_back(req.target);
    }
    if (req.target.find("getcrumb") != std::string::npos) res.setContent("c1", "text/plain");
    else res.status = 404;
  });
  proxy.start();
  auto settings = yahootest::yahooSettings("http://yahoo.invalid", testsupport::hangGuard());
  settings.httpsProxy = proxy.url();
  useYahoo(settings);
  for (std::string line : {"moneytide AAPL", "preview AAPL", "earnings AAPL", "consensus AAPL", "financial AAPL info"}) {
    quorvane::clients::resetYahooSession();
    {
      std::lock_guard lock(mu);
      seen.clear();
    }
    run(line);
    std::lock_guard lock(mu);
    ASSERT_GE(seen.size(), 3u) << line;
    for (const auto& target : seen) EXPECT_EQ(target.rfind("http://yahoo.invalid/", 0), 0u) << line << ": " << target;
  }
  proxy.stop();
}

// The commands that read several Yahoo sections, with what each answers when every section
// fails, and how many warnings say so.
struct SectionedCommand {
  const char* line;
  const char* error;  // the answer's "error"
  std::size_t warnings;
};
const SectionedCommand kSectioned[] = {
    {"preview AAPL", "No preview data available", 6},
    {"consensus AAPL", "No consensus data available", 6},
    {"earnings AAPL", "No earnings data available", 2},
    {"moneytide AAPL", "Failed to fetch data: ", 0},
};

// Each section warns (or the command answers) with `reason`, and nothing else is logged.
void expectFailedWith(const SectionedCommand& c, const Value& got, const std::vector<std::string>& lines,
                      const std::string& reason) {
  std::string error = got.value("error", "");
  EXPECT_EQ(error.rfind(c.error, 0), 0u) << got.dump();
  if (c.warnings == 0) {
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    return;
  }
  EXPECT_EQ(lines.size(), c.warnings);
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("warning|[", 0), 0u) << line;
    EXPECT_NE(line.find(reason), std::string::npos) << line;
  }
}

// A service that takes connections and never answers costs a command one time limit: the
// first request times out and every later section of the run fails at once with the same
// reason, which names the step that timed out (here the cookie step, not a data path).
TEST_F(ResearchTest, ASilentServiceIsAskedOncePerCommand) {
  testsupport::Gate gate;
  std::atomic<int> requests{0};
  testsupport::LocalHttpServer silent;
  silent.route("*", ".*", [&](const testsupport::Request&, testsupport::Response&) {
    ++requests;
    gate.wait(testsupport::hangGuard());
  });
  silent.start();
  useYahoo(yahootest::yahooSettings(silent.url(), std::chrono::milliseconds(300)));
  for (const auto& c : kSectioned) {
    SCOPED_TRACE(c.line);
    quorvane::clients::resetYahooSession();
    requests = 0;
    sink->lines.clear();
    Value got = runNet(c.line);
    expectFailedWith(c, got, sink->lines, "Yahoo Finance cookie request timed out after 300 ms");
    EXPECT_FALSE(sink->contains("/v10/")) << "the data path did not time out";
    EXPECT_EQ(requests.load(), 1);
  }
  gate.open();
  silent.stop();
}

// After a 429 the run sends nothing more to the service: one data request per command.
TEST_F(ResearchTest, ThrottlingEndsTheRunsRequests) {
  yahoo.answerWith(429, "Too Many Requests");
  for (const auto& c : kSectioned) {
    SCOPED_TRACE(c.line);
    yahoo.dataCalls = 0;
    sink->lines.clear();
    Value got = runNet(c.line);
    expectFailedWith(c, got, sink->lines, "HTTP 429");
    EXPECT_EQ(yahoo.dataCalls.load(), 1);
  }
  yahoo.answerWith(0, "");
  EXPECT_FALSE(runNet("consensus AAPL").contains("error")) << "the next run asks again";
}

// The alias reaches the same command, and help lists the two words together.
TEST_F(ResearchTest, TheAliasIsTheSameCommand) {
  EXPECT_EQ(run("capflow AAPL 5d"), run("moneytide AAPL 5d"));
  EXPECT_NE(run("help").get<std::string>().find("  moneytide, capflow "), std::string::npos);
}

}  // namespace qtest::moneytide_test
