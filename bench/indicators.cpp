// The option indicators' computation once the chain and the live quotes are in hand, against the
// floor: a plain loop summing open interest x gamma over the same arrays. Chains of 100, 200 and
// 400 strikes (a call and a put each) show how the cost grows with the strikes.
//   Gammawall: cragwall's exposure (Black-Scholes gamma per record, per-side maps with summed
//     duplicates, totals, walls, top-10 lists).
//   Load: deltaload's exposure (open interest by strike, estimate or Greek per side, totals,
//     top-20 rows), Greeks already gathered from the live quotes.
//   LoadWithQuotes: the same, gathering each Greek from a live quote view of 2 x strikes rows by
//     its option quote key first.
//   Floor: sum of open interest x gamma over the gathered arrays.
//   FloorWithGamma: the same sum with each gamma computed from the record (Black-Scholes), the
//     arithmetic cragwall cannot skip; its ratio to Gammawall is the bookkeeping's share.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvane/cmds/indicators/exposure.hpp"
#include "velkit/ordered_map.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::indicators;

struct Chain {
  std::vector<clients::ChainRecord> records;
  clients::OpenInterestMap oi;
  std::vector<double> openInterest, gammas;  // per record, for the floor
  std::vector<std::optional<double>> callDelta, putDelta;
  velkit::OrderedMap<std::string, std::shared_ptr<double>> quotes;  // quote key to delta
};

Chain makeChain(int strikes) {
  Chain c;
  for (int i = 0; i < strikes; ++i) {
    double k = 300 + i * 0.5;
    for (bool call : {true, false}) {
      clients::ChainRecord r;
      r.strike = k;
      r.type = call ? "call" : "put";
      r.openInterest = 100 + (i * 37 + call * 11) % 900;
      r.hasExpiration = true;
      r.expiration = "2026-04-17";
      c.records.push_back(r);
      c.oi.push_back({k, call, r.openInterest});
      c.openInterest.push_back(r.openInterest);
      c.gammas.push_back(bsmGamma(400, k, 0.2, 7 / 365.0));
      double delta = call ? 0.9 - i * 0.8 / strikes : -0.1 - i * 0.8 / strikes;
      (call ? c.callDelta : c.putDelta).push_back(delta);
      c.quotes[optionQuoteKey("SPY", "260417", call, k)] = std::make_shared<double>(delta);
    }
  }
  return c;
}

void Floor(benchmark::State& state) {
  Chain c = makeChain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < c.openInterest.size(); ++i) sum += c.openInterest[i] * c.gammas[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetComplexityN(state.range(0));
}

void FloorWithGamma(benchmark::State& state) {
  Chain c = makeChain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double sum = 0;
    for (const auto& r : c.records) sum += r.openInterest * bsmGamma(400, r.strike, 0.2, 7 / 365.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetComplexityN(state.range(0));
}

void Gammawall(benchmark::State& state) {
  Chain c = makeChain(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(gammaExposure(c.records, 400, 0.2, 7 / 365.0));
  state.SetComplexityN(state.range(0));
}

void Load(benchmark::State& state) {
  Chain c = makeChain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto strikes = interestByStrike(c.oi);
    benchmark::DoNotOptimize(loadExposure(Greek::Delta, strikes, c.callDelta, c.putDelta, 400, false));
  }
  state.SetComplexityN(state.range(0));
}

void LoadWithQuotes(benchmark::State& state) {
  Chain c = makeChain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto strikes = interestByStrike(c.oi);
    std::vector<std::optional<double>> calls, puts;
    calls.reserve(strikes.size());
    puts.reserve(strikes.size());
    for (const auto& s : strikes) {
      auto* cq = c.quotes.find(optionQuoteKey("SPY", "260417", true, s.strike));
      auto* pq = c.quotes.find(optionQuoteKey("SPY", "260417", false, s.strike));
      calls.push_back(cq ? std::optional<double>(**cq) : std::nullopt);
      puts.push_back(pq ? std::optional<double>(**pq) : std::nullopt);
    }
    benchmark::DoNotOptimize(loadExposure(Greek::Delta, strikes, calls, puts, 400, false));
  }
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(Floor)->Arg(100)->Arg(200)->Arg(400)->Complexity();
BENCHMARK(FloorWithGamma)->Arg(100)->Arg(200)->Arg(400)->Complexity();
BENCHMARK(Gammawall)->Arg(100)->Arg(200)->Arg(400)->Complexity();
BENCHMARK(Load)->Arg(100)->Arg(200)->Arg(400)->Complexity();
BENCHMARK(LoadWithQuotes)->Arg(100)->Arg(200)->Arg(400)->Complexity();
BENCHMARK_MAIN();
