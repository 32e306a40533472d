// SEC company facts: CompanyFacts::parse plus a 16-quarter income statement on NVIDIA's 4 MB
// facts, against simdjson's parse of the same bytes alone (the floor); and the road of a
// trend command, findCompany + getFacts + incomeStatement, against a local SEC server,
// answered from the day cache (warm) or fetched every time (a fresh cache per iteration, the
// rate limit on a clock that its sleeps move, so no iteration waits for it).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/clients/sec_transport.hpp"
#include "support/sec_server.hpp"

namespace {

using namespace quorvane::clients::sec;

const std::string& nvidiaFacts() {
  static const std::string text = testsupport::secFixture("companyfacts/CIK0001045810.json");
  return text;
}

void BM_SimdjsonParseOnly(benchmark::State& state) {
  const auto& text = nvidiaFacts();
  simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError(simdjson::error_message(doc.error()));
    benchmark::DoNotOptimize(doc.value_unsafe());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FactsParse(benchmark::State& state) {
  const auto& text = nvidiaFacts();
  for (auto _ : state) benchmark::DoNotOptimize(CompanyFacts::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FactsParseAndIncomeStatement(benchmark::State& state) {
  const auto& text = nvidiaFacts();
  for (auto _ : state) {
    auto table = CompanyFacts::parse(text).incomeStatement(16, false);
    if (!table) state.SkipWithError("no income statement");
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

struct VirtualClock : velkit::Clock {
  std::atomic<double> t{0};
  double monotonic() const override { return t.load(); }
};

void trendRoad(benchmark::State& state, const quorvane::ServiceSettings& settings) {
  quorvane::clients::ServiceRun run(settings);
  auto company = findCompany(run, "NVDA");
  auto facts = getFacts(run, company);
  auto table = facts ? facts->incomeStatement(16, false) : std::nullopt;
  if (!table) state.SkipWithError("no income statement");
  benchmark::DoNotOptimize(table);
}

void BM_TrendRoadWarm(benchmark::State& state) {
  testsupport::SecServer server;
  auto clock = std::make_shared<VirtualClock>();
  resetSecRateLimit(clock, [clock](double s) { clock->t = clock->t + s; });
  trendRoad(state, server.settings());  // fills the day cache
  for (auto _ : state) trendRoad(state, server.settings());
  resetSecRateLimit();
}

void BM_TrendRoadFetching(benchmark::State& state) {
  testsupport::SecServer server;
  auto clock = std::make_shared<VirtualClock>();
  resetSecRateLimit(clock, [clock](double s) { clock->t = clock->t + s; });
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto settings = server.settings();
    settings.secCacheDir = server.cacheRoot() / ("round" + std::to_string(round++));
    state.ResumeTiming();
    trendRoad(state, settings);
  }
  resetSecRateLimit();
}

BENCHMARK(BM_SimdjsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactsParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactsParseAndIncomeStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendRoadWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendRoadFetching)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
