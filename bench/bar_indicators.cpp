// The bar indicator columns over 10,000 and 100,000 bars, against a plain loop computing the
// same seven moving averages of the closes (the floor), in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <vector>

#include "quorvane/cmds/bar_indicators.hpp"
#include "quorvane/cmds/bars.hpp"

using namespace quorvane;

namespace {

// Builds its bars from sines and cosines rather than random numbers, so equal `n` gives equal
// bars. Each bar opens at the previous close.
std::vector<BarData> walk(int n) {
  std::vector<BarData> bars;
  double price = 100;
  auto t = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000);
  for (int i = 0; i < n; ++i) {
    BarData b;
    b.date = t + std::chrono::minutes(5 * i);
    b.open = price;
    price += std::sin(i * 0.37) * 0.8 + std::cos(i * 0.11) * 0.3;
    b.close = price;
    // High and low lie outside both open and close. Bar 0 opens at 100 and closes at 100.3, so its
    // high is 100.51, its low 99.83 and its average 100.17.
    b.high = std::max(b.open, b.close) + 0.21;
    b.low = std::min(b.open, b.close) - 0.17;
    b.average = (b.high + b.low) / 2;
    b.volume = 1000 + i % 97;
    b.barCount = 10 + i % 7;
    bars.push_back(b);
  }
  return bars;
}

// Builds the table once per size. Adding to a std::map leaves its other elements in place, so
// references returned earlier stay valid.
const velkit::Table& barsTable(int n) {
  static std::map<int, velkit::Table> made;
  auto it = made.find(n);
  if (it == made.end()) it = made.emplace(n, barTable(walk(n))).first;
  return it->second;
}

}  // namespace

static void BM_MovingAveragesLoop(benchmark::State& state) {
  std::vector<double> close;
  for (const auto& b : walk(static_cast<int>(state.range(0)))) close.push_back(b.close);
  for (auto _ : state) {
    std::vector<std::vector<double>> out;
    for (int n : kSmaWindows) {
      std::vector<double> sma(close.size(), NAN);
      double sum = 0;
      for (std::size_t i = 0; i < close.size(); ++i) {
        sum += close[i];
        // Slides the window: for n = 3, the first average is at i = 2, and i = 3 drops close[0].
        // The check also keeps the unsigned `i - n` from wrapping; earlier rows stay NAN.
        if (i >= static_cast<std::size_t>(n)) sum -= close[i - n];
        if (i + 1 >= static_cast<std::size_t>(n)) sma[i] = sum / n;
      }
      out.push_back(std::move(sma));
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MovingAveragesLoop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

static void BM_BarIndicatorColumns(benchmark::State& state) {
  const velkit::Table& bars = barsTable(static_cast<int>(state.range(0)));
  // Declared outside the loop, so that the old table is not destroyed at the end of a timed pass.
  velkit::Table t;
  for (auto _ : state) {
    state.PauseTiming();
    t = bars;  // the previous run's table goes here, untimed
    state.ResumeTiming();
    addBarIndicators(t, 2);
    benchmark::DoNotOptimize(t.columnCount());
  }
}
BENCHMARK(BM_BarIndicatorColumns)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
