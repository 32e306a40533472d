// moneytide's computation over one-minute bars (390 a session, zoned US/Eastern), against a
// plain loop computing the typical-price flow sums over the same arrays (the floor), in the
// same run, at 10,000 and 100,000 bars:
//   Floor:        the inflow and outflow sums of (high + low + close) / 3 * volume.
//   Flow:         the whole computation on the arrays: flows, totals, index, accumulation,
//                 counts, rankings, latest bars and the half-hour buckets (typed answer).
//   FlowWithoutBuckets: Flow as for bars of 15 minutes and more.
//   FlowMap:      Flow, then the answer as the command returns it (the JSON map).
//   FlowOfTable:  FlowMap starting from the price history table (columns turned into arrays).
// Each reports "x_floor": its mean time over the floor's mean time at the same size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "quorvane/cmds/quotes/yahoo/money_flow.hpp"

using namespace quorvane::moneyflow;

namespace {

struct Bars {
  velkit::Column times;
  std::vector<double> high, low, close, volume;
  velkit::Table table;
  BarArrays arrays() const { return {times, close, high, low, volume}; }
};

Bars makeBars(int n) {
  Bars b;
  const auto* eastern = date::locate_zone("America/New_York");
  double price = 100;
  for (int i = 0; i < n; ++i) {
    int day = i / 390, minute = i % 390;
    auto wall = date::local_days(date::year(2024) / 1 / 2) + date::days(day) + std::chrono::minutes(9 * 60 + 30 + minute);
    b.times.emplace_back(std::in_place_type<velkit::Timestamp>, velkit::Timestamp::zoned(date::local_time<velkit::Micros>(wall), eastern));
    double open = price;
    price += std::sin(i * 0.37) * 0.08 + std::cos(i * 0.11) * 0.03;
    b.close.push_back(price);
    b.high.push_back(std::max(open, price) + 0.02 + (i % 5) * 0.01);
    b.low.push_back(std::min(open, price) - 0.02 - (i % 3) * 0.01);
    b.volume.push_back(1000 + (i * 7919) % 5000);
  }
  auto column = [](const std::vector<double>& xs) {
    velkit::Column c;
    for (double x : xs) c.emplace_back(std::in_place_type<double>, x);
    return c;
  };
  velkit::Column vol;
  for (double v : b.volume) vol.emplace_back(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(v));
  b.table.setColumn("High", column(b.high));
  b.table.setColumn("Low", column(b.low));
  b.table.setColumn("Close", column(b.close));
  b.table.setColumn("Volume", std::move(vol));
  b.table.setLabels(b.times);
  return b;
}

const Bars& bars(int n) {
  static std::map<int, Bars> made;
  auto it = made.find(n);
  if (it == made.end()) it = made.emplace(n, makeBars(n)).first;
  return it->second;
}

double floorSums(const Bars& b) {
  double in = 0, out = 0;
  for (std::size_t i = 0; i < b.close.size(); ++i) {
    double typical = (b.high[i] + b.low[i] + b.close[i]) / 3;
    double flow = typical * b.volume[i];
    if (b.close[i] > typical) in += flow;
    else out += flow;
  }
  return in - out;
}

// Mean seconds of one floor pass over these bars, measured apart.
double floorSeconds(const Bars& b) {
  static std::map<const Bars*, double> known;
  if (auto it = known.find(&b); it != known.end()) return it->second;
  int reps = static_cast<int>(2'000'000 / b.close.size()) + 10;
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) benchmark::DoNotOptimize(floorSums(b));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps);
  }
  return known[&b] = best;
}

// Times each iteration of `body` by hand and reports the ratio to the floor.
template <class F>
void timed(benchmark::State& state, const Bars& b, F body) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    body();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["x_floor"] = total / static_cast<double>(state.iterations()) / floorSeconds(b);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(b.close.size()));
}

}  // namespace

static void BM_Floor(benchmark::State& state) {
  const Bars& b = bars(static_cast<int>(state.range(0)));
  timed(state, b, [&] { benchmark::DoNotOptimize(floorSums(b)); });
}
BENCHMARK(BM_Floor)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void BM_Flow(benchmark::State& state) {
  const Bars& b = bars(static_cast<int>(state.range(0)));
  timed(state, b, [&] {
    Flow f = computeFlow(b.arrays(), true);
    benchmark::DoNotOptimize(f.net);
  });
}
BENCHMARK(BM_Flow)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void BM_FlowWithoutBuckets(benchmark::State& state) {
  const Bars& b = bars(static_cast<int>(state.range(0)));
  timed(state, b, [&] {
    Flow f = computeFlow(b.arrays(), false);
    benchmark::DoNotOptimize(f.net);
  });
}
BENCHMARK(BM_FlowWithoutBuckets)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void BM_FlowMap(benchmark::State& state) {
  const Bars& b = bars(static_cast<int>(state.range(0)));
  timed(state, b, [&] {
    Flow f = computeFlow(b.arrays(), true);
    velkit::Value v = flowMap(f, b.arrays(), "1m");
    benchmark::DoNotOptimize(v.size());
  });
}
BENCHMARK(BM_FlowMap)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void BM_FlowOfTable(benchmark::State& state) {
  const Bars& b = bars(static_cast<int>(state.range(0)));
  timed(state, b, [&] {
    velkit::Value v = flowOfHistory(b.table, "1d", "1m");
    benchmark::DoNotOptimize(v.size());
  });
}
BENCHMARK(BM_FlowOfTable)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
