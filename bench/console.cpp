// Console start to first prompt, and `add` of 50 names, on the simulated broker. The market
// date is pinned so that the option names below always exist.
#include <benchmark/benchmark.h>

#include <date/tz.h>
#include <fmt/format.h>

#include "quorvane/core/quote_view.hpp"
#include "sim_console.hpp"
#include "support/scratch_dir.hpp"
#include "velkit/clock.hpp"

using namespace quorvane;

namespace {
// 16 underlyings and 34 SPY options of the December 2026 monthly expiration.
std::string names() {
  std::string out = "AAPL MSFT NVDA AMD SPY QQQ IWM I:SPX I:NDX I:VIX I:RUT /ES /NQ /RTY /CL /GC";
  for (int strike = 580; strike <= 660; strike += 5)
    for (const char* right : {"C", "P"}) out += fmt::format(" SPY261218{}{:08d}", right, strike * 1000);
  return out;
}

void pinMarketDate() {
  static bool pinned = false;
  if (pinned) return;
  pinned = true;
  auto local = date::local_days{date::year(2026) / 12 / 1} + std::chrono::hours(10);
  velkit::setClock(std::make_shared<velkit::FixedClock>(
      date::zoned_time<std::chrono::seconds>("America/New_York", local).get_sys_time()));
}

// What the console builds before its first prompt: the store in the data folder, the
// simulated broker, the core, the command table and its dispatcher.
using Console = benchsupport::SimConsole;
}  // namespace

// Start to first prompt with the live view of an earlier session (the 50 names) to restore
// from the store file.
static void BM_StartToPrompt(benchmark::State& state) {
  pinMarketDate();
  testsupport::ScratchDir dir;
  std::string store = (dir / "store.sqlite").string();
  {
    Console earlier(store);
    earlier.await(earlier.sim->connect(0));
    earlier.await(earlier.core->buildAndRun("add " + names()));
  }
  std::size_t restored = 0;
  for (auto _ : state) {
    Console c(store);
    c.await(c.sim->connect(0));
    c.await(c.core->quotes().restoreClientSnapshot());
    restored = c.core->quotes().quoteState.size();
  }
  state.counters["restored"] = static_cast<double>(restored);
}
BENCHMARK(BM_StartToPrompt)->Unit(benchmark::kMillisecond);

static void BM_Add50Names(benchmark::State& state) {
  pinMarketDate();
  std::size_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Console c(":memory:");
    c.await(c.sim->connect(0));
    state.ResumeTiming();
    auto r = c.await(c.core->buildAndRun("add " + names()));
    added = r["added"].size();
  }
  state.counters["added"] = static_cast<double>(added);
}
BENCHMARK(BM_Add50Names)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
