// Pacegate.guard when every call is admitted, against awaiting a coroutine that does nothing
// (the floor of any awaited call on the loop).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "velkit/pacegate/pacegate.hpp"

namespace {

namespace asio = boost::asio;

asio::awaitable<bool> nothing() { co_return false; }

template <class Call>
void runOnLoop(benchmark::State& state, Call call) {
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto _ : state) benchmark::DoNotOptimize(co_await call());
      },
      asio::detached);
  io.run();
}

void BM_AwaitEmptyCoroutine(benchmark::State& state) { runOnLoop(state, [] { return nothing(); }); }

void BM_PacegateGuardAdmitted(benchmark::State& state) {
  // A window far larger than the run would be full after `rate` calls; a 1 ms window with a
  // high rate keeps every call admitted while entries keep expiring.
  velkit::Pacegate gate(1 << 30, 0.001);
  runOnLoop(state, [&] { return gate.guard(); });
}

}  // namespace

BENCHMARK(BM_AwaitEmptyCoroutine)->MinTime(0.2);
BENCHMARK(BM_PacegateGuardAdmitted)->MinTime(0.2);
BENCHMARK_MAIN();
