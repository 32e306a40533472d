// `calendar 2000-01-01 2099-12-31` (36,525 day records) through the command, against the bare
// exchange-calendar schedule of the same range (the floor).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/dispatch.hpp"
#include "quorvane/core/app_core.hpp"
#include "quorvane/core/exchange_calendars.hpp"
#include "quorvane/sim/broker.hpp"

using namespace quorvane;
namespace asio = boost::asio;

namespace {

struct Session {
  asio::io_context ioc;
  std::unique_ptr<AppCore> core;
  std::unique_ptr<cmds::Dispatch> d;
  Session() {
    spdlog::set_level(spdlog::level::warn);  // the command's log line is not measured output
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), 1);
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{0, ":memory:"});
    cmds::CMDTABLE();
    d = std::make_unique<cmds::Dispatch>();
    cmds::attach(*core, *d);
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

// The floor: the NYSE sessions of the century, as the command asks for them.
static void BM_CalendarSchedule(benchmark::State& state) {
  const auto& cal = ExchangeCalendars::shared().get("NYSE");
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
  ::unsetenv("QUORVANE_EXCHANGE");
  ::unsetenv("QUORVANE_TIMEZONE");
  Session s;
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
