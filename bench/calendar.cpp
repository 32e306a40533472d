// `calendar 2000-01-01 2099-12-31` (36,525 day records) through the command, against the bare
// exchange-calendar schedule of the same range (the floor).
#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>

#include "quorvane/core/trading_calendars.hpp"
#include "sim_console.hpp"

using namespace quorvane;

// The floor: the NYSE sessions of the century, as the command asks for them.
static void BM_CalendarSchedule(benchmark::State& state) {
  const auto& cal = TradingCalendars::shared().get("NYSE");
  using namespace date::literals;
  std::size_t n = 0;
  for (auto _ : state) {
    auto s = cal.schedule(2000_y / 1 / 1, 2099_y / 12 / 31);
    n = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["sessions"] = static_cast<double>(n);
}
BENCHMARK(BM_CalendarSchedule)->Unit(benchmark::kMillisecond);

// The command end to end: the line dispatched, the day records built, the result written as text.
static void BM_CalendarCentury(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);  // the command's log line is not measured output
  benchsupport::SimConsole s;
  std::size_t days = 0, chars = 0;
  for (auto _ : state) {
    auto r = s.await(s.core->buildAndRun("calendar 2000-01-01 2099-12-31"));
    days = r["days"].size();
    chars = r.dump().size();
  }
  state.counters["days"] = static_cast<double>(days);
  state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_CalendarCentury)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
