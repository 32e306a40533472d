// Brace expansion of long and deeply nested words at sizes ten times apart: how its time grows
// with the word (the fitted complexity), against copying a word of the same length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "velkit/errors.hpp"
#include "velkit/expand.hpp"

namespace {

std::string repeat(const std::string& s, std::int64_t n) {
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) out += s;
  return out;
}

// The baseline: one copy of a word of the same length.
void BM_CopyWord(benchmark::State& state) {
  const std::string word = repeat("{", state.range(0)) + "x" + repeat("}", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(std::string(word));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CopyWord)->RangeMultiplier(10)->Range(1000, 100'000)->Complexity();

// One word nested `n` deep: read in one pass, without recursion.
void BM_ExpandNested(benchmark::State& state) {
  const std::string word = repeat("{", state.range(0)) + "x" + repeat("}", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(velkit::expand_string_curly_braces(word));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExpandNested)->RangeMultiplier(10)->Range(1000, 100'000)->Complexity();

// `n` alternatives nested one in the next: answered with `n + 1` words (the alternatives'
// limit is 10,000).
void BM_ExpandNestedAlternatives(benchmark::State& state) {
  const std::string word = repeat("{a,", state.range(0)) + repeat("}", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(velkit::expand_string_curly_braces(word));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExpandNestedAlternatives)->RangeMultiplier(10)->Range(10, 1000)->Complexity();

// A word past the limits, refused: the refusal comes before any result is built.
void BM_RefuseExplosiveWord(benchmark::State& state) {
  const std::string word = repeat("{A,B}", state.range(0));
  for (auto _ : state) {
    try {
      velkit::expand_string_curly_braces(word);
    } catch (const velkit::ValueError&) {
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RefuseExplosiveWord)->RangeMultiplier(10)->Range(400, 40'000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
