// The scheduler: creating and cancelling 1k, 10k and 100k named events, against a std::map
// insert and erase of the same names (the floor of keeping events by name).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <map>
#include <random>

#include "quorvane/core/app_core.hpp"
#include "quorvane/core/broker.hpp"
#include "quorvane/core/scheduler.hpp"

using namespace quorvane;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> names(int events) {
  std::vector<std::string> out;
  for (int i = 0; i < events; ++i) out.push_back("event-" + std::to_string(1000000 + i));
  return out;
}

// Starts an hour ahead, a millisecond apart: in creation order, or shuffled.
std::vector<velkit::BGSchedule> schedules(int events, bool shuffled) {
  auto base = velkit::clock().now() + 1h;
  std::vector<velkit::BGSchedule> out;
  for (int i = 0; i < events; ++i) out.push_back({.start = base + i * 1ms});
  if (shuffled) std::shuffle(out.begin(), out.end(), std::mt19937(7));
  return out;
}

asio::awaitable<void> nothing() { co_return; }

void report(benchmark::State& state, int events) {
  // One item is one create or one cancel (one insert or one erase).
  state.SetItemsProcessed(state.iterations() * 2 * events);
}

void BM_MapInsertErase(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  const auto keys = names(events);
  for (auto _ : state) {
    std::map<std::string, int> m;
    for (int i = 0; i < events; ++i) m.emplace(keys[i], i);
    for (int i = 0; i < events; ++i) m.erase(keys[i]);
    benchmark::DoNotOptimize(m);
  }
  report(state, events);
}

// create then cancel every event; the operations are made beforehand (outside the timing) unless
// `withOps`, which counts making each operation as part of its create.
void createCancel(benchmark::State& state, bool shuffled, bool withOps) {
  asio::io_context ioc;
  AppCore core(ioc.get_executor(), nullptr, {});
  Scheduler& sched = core.scheduler();
  const int events = static_cast<int>(state.range(0));
  const auto keys = names(events);
  const auto when = schedules(events, shuffled);
  std::vector<std::optional<asio::awaitable<void>>> ops(events);
  for (auto _ : state) {
    if (!withOps) {
      state.PauseTiming();
      for (auto& op : ops) op.emplace(nothing());
      state.ResumeTiming();
    }
    for (int i = 0; i < events; ++i)
      benchmark::DoNotOptimize(sched.create(keys[i], withOps ? nothing() : std::move(*ops[i]), when[i], "noop"));
    for (int i = 0; i < events; ++i) benchmark::DoNotOptimize(sched.cancel(keys[i]));
  }
  report(state, events);
}

void BM_SchedulerCreateCancel(benchmark::State& state) { createCancel(state, false, false); }
void BM_SchedulerCreateCancelShuffled(benchmark::State& state) { createCancel(state, true, false); }
void BM_SchedulerCreateCancelWithOps(benchmark::State& state) { createCancel(state, false, true); }

}  // namespace

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10'000)->Arg(100'000)->ArgName("events")->Unit(benchmark::kMillisecond)->MinTime(0.5);
}
BENCHMARK(BM_MapInsertErase)->Apply(sizes);
BENCHMARK(BM_SchedulerCreateCancel)->Apply(sizes);
BENCHMARK(BM_SchedulerCreateCancelShuffled)->Apply(sizes);
BENCHMARK(BM_SchedulerCreateCancelWithOps)->Apply(sizes);
BENCHMARK_MAIN();
