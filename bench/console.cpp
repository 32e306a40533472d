// Console start to first prompt, and `add` of 50 names, on the simulated broker. The market
// date is pinned so that the option names below always exist.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <date/tz.h>
#include <fmt/format.h>

#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/dispatch.hpp"
#include "quorvane/core/app_core.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/sim/broker.hpp"
#include "support/scratch_dir.hpp"
#include "velkit/clock.hpp"

using namespace quorvane;
namespace asio = boost::asio;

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
struct Console {
  asio::io_context ioc;
  std::unique_ptr<AppCore> core;
  SimBroker* sim = nullptr;
  std::unique_ptr<cmds::Dispatch> d;
  explicit Console(const std::string& store) {
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), 1);
    sim = b.get();
    core = std::make_unique<AppCore>(ioc.get_executor(), std::move(b), AppCore::Options{0, store});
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
