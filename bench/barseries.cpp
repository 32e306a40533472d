// `barseries AAPL 1m 390` (a full regular session of one-minute bars) through the command on the
// simulated broker, against the bare broker request for the same bars (the floor). The clock is
// pinned at a session's close, so both answer 390 bars of that day (the command keeps the last 390
// of the extended-hours day).
#include <benchmark/benchmark.h>

#include <date/tz.h>
#include <spdlog/spdlog.h>

#include "sim_console.hpp"
#include "velkit/clock.hpp"
#include "velkit/table/frame.hpp"

using namespace quorvane;

namespace {

void pinClock() {
  static bool pinned = false;
  if (pinned) return;
  pinned = true;
  spdlog::set_level(spdlog::level::warn);  // the command's progress line is not measured output
  auto local = date::local_days{date::year(2026) / 12 / 1} + std::chrono::hours(16);
  velkit::setClock(std::make_shared<velkit::FixedClock>(
      date::zoned_time<std::chrono::seconds>("America/New_York", local).get_sys_time()));
}

// A console on the simulated broker, connected.
struct Session : benchsupport::SimConsole {
  Session() { await(sim->connect(0)); }
};

}  // namespace

// The floor: the simulated broker's answer for one day of one-minute bars, regular hours (390
// bars, arg 1) or extended hours as the command asks (960 bars, arg 0).
static void BM_SimRequest(benchmark::State& state) {
  bool rth = state.range(0) != 0;
  pinClock();
  Session s;
  std::size_t n = 0;
  for (auto _ : state) {
    auto bars = s.await(s.sim->reqHistoricalDataAsync(Stock("AAPL"), "", "1 D", "1 min", "TRADES", rth));
    n = bars.size();
  }
  state.counters["bars"] = static_cast<double>(n);
}
BENCHMARK(BM_SimRequest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The command end to end: lookup, request, bar table, the table rendered as text (not written to
// the terminal), records.
static void BM_Barseries1m390(benchmark::State& state) {
  pinClock();
  Session s;
  std::size_t chars = 0;
  auto previous = velkit::setFrameSink(
      [&chars](const velkit::Table& t, const std::string& title) { chars = velkit::frameText(t, title).size(); });
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = s.await(s.core->buildAndRun("barseries AAPL 1m 390"));
    n = r["bars"].size();
  }
  velkit::setFrameSink(previous);
  state.counters["bars"] = static_cast<double>(n);
  state.counters["table_chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_Barseries1m390)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
