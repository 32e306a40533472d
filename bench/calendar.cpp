// The century 2000–2099 through the command, a year at a time (`calendar YYYY-01-01 YYYY-12-31`,
// the longest range one request may ask for; 36,525 day records in all), against the bare
// exchange-calendar schedule of the same years (the floor).
#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>

#include <string>

#include "quorvane/core/trading_calendars.hpp"
#include "sim_console.hpp"

using namespace quorvane;

namespace {

constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2099;

}  // namespace

// The floor: the NYSE sessions of the century, a year at a time, as the command asks for them.
static void BM_CalendarSchedule(benchmark::State& state) {
  const auto& cal = TradingCalendars::shared().get("NYSE");
  std::size_t n = 0;
  for (auto _ : state) {
    n = 0;
    for (int y = kFirstYear; y <= kLastYear; ++y) {
      auto s = cal.schedule(date::year(y) / 1 / 1, date::year(y) / 12 / 31);
      n += s.size();
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.counters["sessions"] = static_cast<double>(n);
}
BENCHMARK(BM_CalendarSchedule)->Unit(benchmark::kMillisecond);

// The command end to end: each year's line dispatched, its day records built, the result written
// as text.
static void BM_CalendarCentury(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);  // the command's log line is not measured output
  benchsupport::SimConsole s;
  std::size_t days = 0, chars = 0;
  for (auto _ : state) {
    days = chars = 0;
    for (int y = kFirstYear; y <= kLastYear; ++y) {
      std::string year = std::to_string(y);
      auto r = s.await(s.core->buildAndRun("calendar " + year + "-01-01 " + year + "-12-31"));
      if (!r.contains("days")) {
        state.SkipWithError(("calendar " + year + " answered " + r.dump()).c_str());
        return;
      }
      days += r["days"].size();
      chars += r.dump().size();
    }
  }
  state.counters["days"] = static_cast<double>(days);
  state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_CalendarCentury)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
