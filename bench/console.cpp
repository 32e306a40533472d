// Console start to first prompt, and `add` of 50 names, on the simulated broker.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/dispatch.hpp"
#include "quorvane/core/app_core.hpp"
#include "quorvane/core/sim_broker.hpp"

using namespace quorvane;
namespace asio = boost::asio;

namespace {
const char* kNames =
    "AAPL MSFT NVDA AMD SPY QQQ IWM I:SPX I:NDX I:VIX I:RUT /ES /NQ /RTY /CL /GC TSLA AMZN META GOOGL "
    "SPY261218C00600000 SPY261218P00600000 QQQ261218C00500000 QQQ261218P00500000 AAPL261218C00230000 "
    "AAPL261218P00230000 MSFT261218C00450000 MSFT261218P00450000 NVDA261218C00150000 NVDA261218P00150000 "
    "IWM261218C00220000 IWM261218P00220000 AMD261218C00150000 AMD261218P00150000 SPY261218C00610000 "
    "SPY261218P00590000 QQQ261218C00510000 QQQ261218P00490000 AAPL261218C00240000 AAPL261218P00220000 "
    "MSFT261218C00460000 MSFT261218P00440000 NVDA261218C00160000 NVDA261218P00140000 IWM261218C00230000 "
    "IWM261218P00210000 AMD261218C00160000 AMD261218P00140000 SPY261218C00620000 SPY261218P00580000";

struct Console {
  asio::io_context ioc;
  std::unique_ptr<AppCore> core;
  SimBroker* sim = nullptr;
  std::unique_ptr<cmds::Dispatch> d;
  Console() {
    auto b = std::make_unique<SimBroker>(ioc.get_executor(), 1);
    sim = b.get();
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

// Everything the console does before its first prompt: build the core, connect, restore.
static void BM_StartToPrompt(benchmark::State& state) {
  for (auto _ : state) {
    Console c;
    c.await(c.sim->connect(0));
    c.await(c.core->restoreClientSnapshot());
  }
}
BENCHMARK(BM_StartToPrompt)->Unit(benchmark::kMillisecond);

static void BM_Add50Names(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Console c;
    c.await(c.sim->connect(0));
    state.ResumeTiming();
    auto r = c.await(c.core->buildAndRun(std::string("add ") + kNames));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Add50Names)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
