// The JSON writer (writeJson) against nlohmann's dump (the baseline; both write the same bytes)
// on objects of 64 KiB and 300 KB: rows of quote-like records, and one long string of prose
// with escapes and multi-byte characters; and the writer's text with C1 controls escaped. The
// floor is copying a string of the same length.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "velkit/json/json.hpp"

namespace {

using velkit::Value;

Value rows(std::size_t bytes) {
  Value v = {{"rows", Value::array()}};
  for (int i = 0; v.dump().size() < bytes; ++i) {
    for (int j = 0; j < 16; ++j, ++i)
      v["rows"].push_back({{"symbol", "SYM" + std::to_string(i % 97)}, {"bid", 100.25 + i * 0.01}, {"ask", 100.5 + i},
                           {"size", 100 * (i % 7 + 1)}, {"live", i % 2 == 0}, {"ts", "2024-06-11T09:30:00"},
                           {"tags", {"day", "lmt"}}, {"id", static_cast<std::uint64_t>(i)}});
  }
  return v;
}

Value prose(std::size_t bytes) {
  std::string s;
  const std::string line = "The quick brown fox \"jumps\" over the lazy dog; caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac 12.50\n";
  while (s.size() < bytes) s += line;
  return {{"text", s}};
}

const Value& sample(std::int64_t shape, std::int64_t bytes) {
  static const Value samples[2][2] = {{rows(65536), rows(300000)}, {prose(65536), prose(300000)}};
  return samples[shape][bytes == 65536 ? 0 : 1];
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Dump(benchmark::State& state) {
  const Value& v = sample(state.range(1), state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(v.dump());
  report(state, v.dump().size());
}

void BM_WriteJson(benchmark::State& state) {
  const Value& v = sample(state.range(1), state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(velkit::writeJson(v));
  report(state, v.dump().size());
}

// The text for a terminal, C1 controls escaped (the samples hold none): every multi-byte
// character is looked at.
void BM_WriteJsonC1Escaped(benchmark::State& state) {
  const Value& v = sample(state.range(1), state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(velkit::writeJson(v, Value::error_handler_t::strict, velkit::C1Controls::escaped));
  report(state, v.dump().size());
}

void BM_CopyFloor(benchmark::State& state) {
  const std::string text = sample(state.range(1), state.range(0)).dump();
  for (auto _ : state) {
    std::string copy(text.size(), '\0');
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy);
  }
  report(state, text.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int shape : {0, 1})
    for (int bytes : {65536, 300000}) b->Args({bytes, shape});
  b->ArgNames({"json_bytes", "prose"})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_CopyFloor)->Apply(sizes);
BENCHMARK(BM_Dump)->Apply(sizes);
BENCHMARK(BM_WriteJson)->Apply(sizes);
BENCHMARK(BM_WriteJsonC1Escaped)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
