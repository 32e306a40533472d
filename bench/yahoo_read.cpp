// Reading one quote-summary answer of ~100 KB (the recorded AAPL modules plus six statement
// modules of 30 line items over 4 periods) into every reading the research commands make,
// against simdjson's parse of the same bytes alone (the floor) and nlohmann::ordered_json::parse.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/clients/service_run.hpp"
#include "quorvane/clients/yahoo_session.hpp"
#include "quorvane/clients/yahoo_ticker.hpp"
#include "support/local_http.hpp"

namespace {

using quorvane::clients::StatementFrequency;
using quorvane::clients::YahooTicker;

// Each name is part of a fixture's file name and also the key its module sits under, so a new
// entry needs a recorded AAPL file.
const std::vector<std::string> kRecorded{"assetProfile",  "calendarEvents",      "defaultKeyStatistics", "earningsHistory",
                                         "earningsTrend", "financialData",       "recommendationTrend",  "summaryDetail"};

// Builds one synthetic statement module. The seed moves the figures by 1.0e9 a step so that
// modules differ: seed 2, period 3, item 1 gives 3.0e9 + 12345678.9 + 3 = 3012345681.9.
nlohmann::ordered_json statement(const char* list, int seed) {
  nlohmann::ordered_json periods = nlohmann::ordered_json::array();
  for (int p = 0; p < 4; ++p) {
    // The raw end dates step back 90 days (7776000 seconds) a period, while the fmt text stays the
    // same in all four.
    nlohmann::ordered_json period = {{"maxAge", 1}, {"endDate", {{"raw", 1727654400 - p * 7776000}, {"fmt", "2024-09-30"}}}};
    for (int i = 0; i < 30; ++i) {
      double x = 1.0e9 * (seed + 1) + i * 12345678.9 + p;
      period["lineItem" + std::to_string(i)] = {{"raw", x}, {"fmt", "1.23B"}, {"longFmt", "1,234,567,890"}};
    }
    periods.push_back(period);
  }
  return {{list, periods}, {"maxAge", 86400}};
}

// Joins the recorded modules and the synthetic statements into one answer. A fixture that cannot
// be opened leaves an empty string, on which parse throws, so no benchmark goes on with a smaller
// body.
std::string body() {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  for (const auto& m : kRecorded) {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/tests/fixtures/yahoo/quoteSummary-" + m + "-AAPL.json");
    std::stringstream s;
    s << in.rdbuf();
    result[m] = nlohmann::ordered_json::parse(s.str())["quoteSummary"]["result"][0][m];
  }
  const char* lists[] = {"incomeStatementHistory", "balanceSheetStatements", "cashflowStatements"};
  const auto& names = YahooTicker::statementModules();
  // The list key goes by position: modules 0 and 3 get the income list, 1 and 4 the balance list,
  // 2 and 5 the cash flow list. This counts on statementModules() keeping that repeating order.
  for (std::size_t i = 0; i < names.size(); ++i) result[names[i]] = statement(lists[i % 3], static_cast<int>(i));
  // The modules go into a one-element result array, the nesting taken off each fixture above; the
  // two-space indent counts towards the bytes parsed.
  return nlohmann::ordered_json{{"quoteSummary", {{"result", {result}}, {"error", nullptr}}}}.dump(2);
}

// The last three names have no module in body(), so the ticker is also told of modules the answer
// lacks.
std::vector<std::string> allModules() {
  auto m = kRecorded;
  for (const auto& s : YahooTicker::statementModules()) m.push_back(s);
  m.push_back("quoteType");
  m.push_back("price");
  m.push_back("indexTrend");
  return m;
}

void Readings(benchmark::State& state) {
  const std::string text = body();
  const auto modules = allModules();
  for (auto _ : state) {
    // A new ticker each iteration, so nothing one ticker keeps can spare the next its work; making
    // it is part of the measured time.
    YahooTicker t(quorvane::clients::makeServiceRun({}), "AAPL");
    t.acceptQuoteSummary(text, modules);
    benchmark::DoNotOptimize(t.info());
    benchmark::DoNotOptimize(t.calendar());
    benchmark::DoNotOptimize(t.earningsEstimate());
    benchmark::DoNotOptimize(t.revenueEstimate());
    benchmark::DoNotOptimize(t.epsTrend());
    benchmark::DoNotOptimize(t.epsRevisions());
    benchmark::DoNotOptimize(t.growthEstimates());
    benchmark::DoNotOptimize(t.earningsHistory());
    benchmark::DoNotOptimize(t.recommendations());
    benchmark::DoNotOptimize(t.analystPriceTargets());
    benchmark::DoNotOptimize(t.valuation());
    for (auto f : {StatementFrequency::Annual, StatementFrequency::Quarterly}) {
      benchmark::DoNotOptimize(t.incomeStmt(f));
      benchmark::DoNotOptimize(t.balanceSheet(f));
      benchmark::DoNotOptimize(t.cashflow(f));
    }
  }
  // The library wants the total over all iterations: 1000 iterations of 100000 bytes give
  // 100000000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

// Only the readings a command of one report kind needs: the statements.
void StatementsOnly(benchmark::State& state) {
  const std::string text = body();
  for (auto _ : state) {
    YahooTicker t(quorvane::clients::makeServiceRun({}), "AAPL");
    t.acceptQuoteSummary(text, allModules());
    for (auto f : {StatementFrequency::Annual, StatementFrequency::Quarterly}) {
      benchmark::DoNotOptimize(t.incomeStmt(f));
      benchmark::DoNotOptimize(t.balanceSheet(f));
      benchmark::DoNotOptimize(t.cashflow(f));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void SimdjsonFloor(benchmark::State& state) {
  const std::string text = body();
  for (auto _ : state) {
    simdjson::dom::parser parser;  // a fresh parser, as each ticker makes one
    simdjson::dom::element doc;
    // get() fills doc and returns an error code, which is the value kept here. The element points
    // into the parser's memory, so the parser must outlive it.
    benchmark::DoNotOptimize(parser.parse(text).get(doc));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void NlohmannParse(benchmark::State& state) {
  const std::string text = body();
  // The tree is a temporary, so freeing it is timed along with building it.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The six statements over loopback from a local server: cookie and crumb once, then one
// quote-summary request per run holding the six modules.
void StatementsOverLoopback(benchmark::State& state) {
  const std::string text = body();
  testsupport::LocalHttpServer server;
  std::atomic<int> summaries{0};
  server.Get("/", [](const testsupport::Request&, testsupport::Response& res) { res.setHeader("Set-Cookie", "A3=x; Path=/"); });
  server.Get("/v1/test/getcrumb", [](const testsupport::Request&, testsupport::Response& res) { res.setContent("c", "text/plain"); });
  server.Get("/v10/finance/quoteSummary/AAPL", [&](const testsupport::Request&, testsupport::Response& res) {
    ++summaries;
    res.setContent(text, "application/json");
  });
  server.start();
  quorvane::ServiceSettings settings;
  settings.yahooUrl = server.url();
  settings.yahooCookieUrl = server.url() + "/";
  // Drops a session left by earlier work in this process, so that the cookie and crumb come from
  // the local server.
  quorvane::clients::resetYahooSession();
  for (auto _ : state) {
    YahooTicker t(quorvane::clients::makeServiceRun(settings), "AAPL");
    t.prefetch(YahooTicker::statementModules());
    for (auto f : {StatementFrequency::Annual, StatementFrequency::Quarterly}) {
      benchmark::DoNotOptimize(t.incomeStmt(f));
      benchmark::DoNotOptimize(t.balanceSheet(f));
      benchmark::DoNotOptimize(t.cashflow(f));
    }
  }
  // Counts quote-summary requests only, not those for cookie and crumb: 500 requests in 500
  // iterations give 1.0, and a higher value means that reading the statements asked again after
  // the prefetch.
  state.counters["requests_per_run"] = static_cast<double>(summaries.load()) / static_cast<double>(state.iterations());
  quorvane::clients::resetYahooSession();
}

BENCHMARK(Readings)->Unit(benchmark::kMicrosecond);
BENCHMARK(StatementsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(SimdjsonFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(StatementsOverLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
