// A toolbar redraw on a console with 50 live quotes, in a UTF-8 character set as a terminal
// has it: the toolbar's text, the rows a text takes on the terminal (measured afresh each time,
// the floor of every redraw before the layout was kept), and the kept layout when one quote of
// the text changed.
#include <benchmark/benchmark.h>

#include <date/tz.h>
#include <fmt/format.h>

#include <clocale>
#include <string>

#include "app/toolbar.hpp"
#include "sim_console.hpp"
#include "velkit/clock.hpp"

using namespace quorvane;

namespace {

// A console with 16 underlyings and 34 SPY options live, at a pinned moment of an open market.
benchsupport::SimConsole& console() {
  static benchsupport::SimConsole* c = [] {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    auto local = date::local_days{date::year(2026) / 12 / 1} + std::chrono::hours(10);
    velkit::setClock(std::make_shared<velkit::FixedClock>(
        date::zoned_time<std::chrono::seconds>("America/New_York", local).get_sys_time()));
    auto* made = new benchsupport::SimConsole();
    made->await(made->sim->connect(0));
    std::string names = "AAPL MSFT NVDA AMD SPY QQQ IWM I:SPX I:NDX I:VIX I:RUT /ES /NQ /RTY /CL /GC";
    for (int strike = 580; strike <= 660; strike += 5)
      for (const char* right : {"C", "P"}) names += fmt::format(" SPY261218{}{:08d}", right, strike * 1000);
    made->await(made->core->buildAndRun("add " + names));
    return made;
  }();
  return *c;
}

constexpr std::size_t kColumns = 120;

}  // namespace

static void BM_ToolbarText(benchmark::State& state) {
  auto& c = console();
  for (auto _ : state) benchmark::DoNotOptimize(app::toolbarText(*c.core, true, kColumns));
}
BENCHMARK(BM_ToolbarText)->Unit(benchmark::kMicrosecond);

// A redraw measures the rows of the text shown and of the new one.
static void BM_ToolbarRows(benchmark::State& state) {
  std::string text = app::toolbarText(*console().core, true, kColumns);
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::toolbarRows(text, kColumns));
    benchmark::DoNotOptimize(app::toolbarRows(text, kColumns));
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ToolbarRows)->Unit(benchmark::kMicrosecond);

// The kept layout: rows of the text shown, and the text with one quote changed measured.
static void BM_ToolbarLayoutRedraw(benchmark::State& state) {
  std::string text = app::toolbarText(*console().core, true, kColumns);
  std::string other = text;
  other[other.rfind('/') + 1] = other[other.rfind('/') + 1] == '1' ? '2' : '1';
  app::ToolbarLayout layout;
  layout.measure(text);
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(layout.rows(kColumns));
    layout.measure((flip = !flip) ? other : text);
    benchmark::DoNotOptimize(layout.rows(kColumns));
  }
}
BENCHMARK(BM_ToolbarLayoutRedraw)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
