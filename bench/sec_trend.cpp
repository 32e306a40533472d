// `sec NVDA p8` end to end on a warm local SEC stand-in (every body already in the client's day
// cache), against the client's own lookup and reading of the same company facts alone (the
// floor: what is left is the command's own work and the trip to the worker pool).
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <future>

#include "quorvane/clients/sec_edgar.hpp"
#include "sim_console.hpp"
#include "support/sec_server.hpp"

namespace {

namespace sec = quorvane::clients::sec;

testsupport::SecServer& server() {
  static testsupport::SecServer s;
  return s;
}

// Runs a typed line to its answer; the loop is kept alive while the command waits on the pool.
velkit::Value runLine(benchsupport::SimConsole& console, const std::string& line) {
  auto guard = boost::asio::make_work_guard(console.ioc);
  auto fut = boost::asio::co_spawn(console.ioc, console.core->buildAndRun(line), boost::asio::use_future);
  console.ioc.restart();
  while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) console.ioc.run_for(std::chrono::microseconds(200));
  guard.reset();
  return fut.get();
}

void SecTrendCommand(benchmark::State& state) {
  server();
  benchsupport::SimConsole console;
  console.core->services = server().settings();
  auto warm = runLine(console, "sec NVDA p8");
  if (warm.contains("error")) {
    state.SkipWithError(warm.dump().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(runLine(console, "sec NVDA p8"));
}
BENCHMARK(SecTrendCommand)->Unit(benchmark::kMillisecond);

void FactsReadAlone(benchmark::State& state) {
  server();
  quorvane::clients::ServiceRun run(server().settings());
  sec::getFacts(run, sec::findCompany(run, "NVDA"));
  for (auto _ : state) {
    auto facts = sec::getFacts(run, sec::findCompany(run, "NVDA"));
    benchmark::DoNotOptimize(facts->incomeStatement(16, false));
  }
}
BENCHMARK(FactsReadAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
