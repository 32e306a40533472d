// The scheduler: creating and cancelling 10,000 named events, against a std::map insert and
// erase of the same names (the floor of keeping events by name).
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

constexpr int kEvents = 10'000;

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (int i = 0; i < kEvents; ++i) out.push_back("event-" + std::to_string(100000 + i));
  return out;
}

// Starts an hour ahead, a millisecond apart: in creation order, or shuffled.
std::vector<velkit::BGSchedule> schedules(bool shuffled) {
  auto base = velkit::clock().now() + 1h;
  std::vector<velkit::BGSchedule> out;
  for (int i = 0; i < kEvents; ++i) out.push_back({.start = base + i * 1ms});
  if (shuffled) std::shuffle(out.begin(), out.end(), std::mt19937(7));
  return out;
}

asio::awaitable<void> nothing() { co_return; }

void report(benchmark::State& state) {
  // One item is one create or one cancel (one insert or one erase).
  state.SetItemsProcessed(state.iterations() * 2 * kEvents);
}

void BM_MapInsertErase(benchmark::State& state) {
  const auto keys = names();
  for (auto _ : state) {
    std::map<std::string, int> m;
    for (int i = 0; i < kEvents; ++i) m.emplace(keys[i], i);
    for (int i = 0; i < kEvents; ++i) m.erase(keys[i]);
    benchmark::DoNotOptimize(m);
  }
  report(state);
}

// create then cancel every event; the operations are made beforehand (outside the timing) unless
// `withOps`, which counts making each operation as part of its create.
void createCancel(benchmark::State& state, bool shuffled, bool withOps) {
  asio::io_context ioc;
  AppCore core(ioc.get_executor(), nullptr, {});
  Scheduler& sched = core.scheduler();
  const auto keys = names();
  const auto when = schedules(shuffled);
  std::vector<std::optional<asio::awaitable<void>>> ops(kEvents);
  for (auto _ : state) {
    if (!withOps) {
      state.PauseTiming();
      for (auto& op : ops) op.emplace(nothing());
      state.ResumeTiming();
    }
    for (int i = 0; i < kEvents; ++i)
      benchmark::DoNotOptimize(sched.create(keys[i], withOps ? nothing() : std::move(*ops[i]), when[i], "noop"));
    for (int i = 0; i < kEvents; ++i) benchmark::DoNotOptimize(sched.cancel(keys[i]));
  }
  report(state);
}

void BM_SchedulerCreateCancel(benchmark::State& state) { createCancel(state, false, false); }
void BM_SchedulerCreateCancelShuffled(benchmark::State& state) { createCancel(state, true, false); }
void BM_SchedulerCreateCancelWithOps(benchmark::State& state) { createCancel(state, false, true); }

}  // namespace

BENCHMARK(BM_MapInsertErase)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SchedulerCreateCancel)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SchedulerCreateCancelShuffled)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SchedulerCreateCancelWithOps)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_MAIN();
