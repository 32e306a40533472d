// Dispatch overhead: a no-op command through the command road versus its run called directly.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/dispatch.hpp"

using namespace quorvane;

namespace {
struct Noop : IOp {
  static constexpr const char* doc = "No-op.";
  asio::awaitable<Value> run() override { co_return nullptr; }
};

velkit::CommandRegistry& registry() {
  static velkit::CommandRegistry r{{"Noop", {"noop"}, "Bench", Noop::doc, [] { return std::make_unique<Noop>(); }}};
  return r;
}

template <class Body>
void runLoop(benchmark::State& state, Body body) {
  asio::io_context ioc;
  AppCore core(ioc.get_executor(), nullptr, {});
  cmds::Dispatch d(cmds::build_cmdtable(registry()));
  cmds::attach(core, d);
  asio::co_spawn(ioc, body(state, core, d), asio::detached);
  ioc.run();
  state.SetItemsProcessed(state.iterations());
}
}  // namespace

// The baseline: the command object built and its run awaited directly.
static void BM_DirectRun(benchmark::State& state) {
  runLoop(state, [](benchmark::State& st, AppCore&, cmds::Dispatch&) -> asio::awaitable<void> {
    for (auto _ : st) {
      Noop op;
      benchmark::DoNotOptimize(co_await op.run());
    }
  });
}
BENCHMARK(BM_DirectRun);

// The same command through Dispatch.runop: table lookup, object built, words bound, run awaited.
static void BM_DispatchRunop(benchmark::State& state) {
  runLoop(state, [](benchmark::State& st, AppCore&, cmds::Dispatch& d) -> asio::awaitable<void> {
    for (auto _ : st) {
      auto line = d.runop("noop");
      benchmark::DoNotOptimize(co_await std::move(line));
    }
  });
}
BENCHMARK(BM_DispatchRunop);

// A whole typed line, as the console hands it over: split off the command word, then runop.
static void BM_TypedLine(benchmark::State& state) {
  runLoop(state, [](benchmark::State& st, AppCore& core, cmds::Dispatch&) -> asio::awaitable<void> {
    for (auto _ : st) {
      auto line = core.buildAndRun("noop");
      benchmark::DoNotOptimize(co_await std::move(line));
    }
  });
}
BENCHMARK(BM_TypedLine);

BENCHMARK_MAIN();
