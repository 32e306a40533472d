// `barseries AAPL 1m 390` (a full regular session of one-minute bars) through the command on the
// simulated broker, against the bare broker request for the same bars (the floor). The clock is
// pinned at a session's close, so both answer 390 bars of that day (the command keeps the last 390
// of the extended-hours day).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <date/tz.h>
#include <spdlog/spdlog.h>

#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/dispatch.hpp"
#include "quorvane/core/app_core.hpp"
#include "quorvane/sim/broker.hpp"
#include "velkit/clock.hpp"
#include "velkit/table/frame.hpp"

using namespace quorvane;
namespace asio = boost::asio;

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

struct Session {
  asio::io_context ioc;
  std::unique_ptr<AppCore> core;
  SimBroker* sim = nullptr;
  std::unique_ptr<cmds::Dispatch> d;
  Session() {
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), 1);
    sim = b.get();
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{0, ":memory:"});
    cmds::CMDTABLE();
    d = std::make_unique<cmds::Dispatch>();
    cmds::attach(*core, *d);
    await(sim->connect(0));
  }
  template <class T>
  T await(asio::awaitable<T> op) {
    auto f = asio::co_spawn(ioc, std::move(op), asio::use_future);
    ioc.restart();
    ioc.run();
    return f.get();
  }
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
