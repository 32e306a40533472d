// Texts escaped for a terminal (printableLines) against a plain copy of the same text (the
// floor), and against the JSON library's UTF-8 check alone (a floor for texts beyond ASCII, which
// the escaping checks too): help-like ASCII lines, and prose with multi-byte characters, of 64 KiB.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstring>
#include <string>

#include "velkit/words.hpp"

namespace {

std::string sample(bool multiByte) {
  const std::string line = multiByte ? "The quick brown fox \"jumps\" over the lazy dog; caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac 12.50\n"
                                     : "  set NAME VALUE    Sets an environment value (a name and its text).\n";
  std::string s;
  while (s.size() < 65536) s += line;
  return s;
}

const std::string& text(std::int64_t multiByte) {
  static const std::string samples[2] = {sample(false), sample(true)};
  return samples[multiByte];
}

void BM_CopyFloor(benchmark::State& state) {
  const std::string& t = text(state.range(0));
  for (auto _ : state) {
    std::string copy(t.size(), '\0');
    std::memcpy(copy.data(), t.data(), t.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_Utf8CheckFloor(benchmark::State& state) {
  const std::string& t = text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(simdjson::validate_utf8(t.data(), t.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_PrintableLines(benchmark::State& state) {
  const std::string& t = text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(velkit::printableLines(t));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

}  // namespace

BENCHMARK(BM_CopyFloor)->DenseRange(0, 1)->ArgName("multibyte")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf8CheckFloor)->DenseRange(0, 1)->ArgName("multibyte")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintableLines)->DenseRange(0, 1)->ArgName("multibyte")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
