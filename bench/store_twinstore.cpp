// Twinstore's hot read (memory only) against a plain std::unordered_map holding the same
// entries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "velkit/twinstore/twinstore.hpp"

namespace {

using velkit::Twinstore;
using velkit::Value;

constexpr int kKeys = 5000;

std::vector<std::string> keyList() {
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back("quote:" + std::to_string(i));
  return keys;
}

Value valueAt(int i) { return {{"bid", 10.0 + i}, {"ask", 10.5 + i}}; }

void BM_UnorderedMapGet(benchmark::State& state) {
  auto keys = keyList();
  std::unordered_map<std::string, Value> map;
  for (int i = 0; i < kKeys; ++i) map.emplace(keys[static_cast<std::size_t>(i)], valueAt(i));
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(keys[i++ % keys.size()]);
    benchmark::DoNotOptimize(&it->second);
  }
}

void BM_TwinstoreGet(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-twin-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  {
    auto keys = keyList();
    Twinstore<> store("hot", tmpl + "/");
    for (int i = 0; i < kKeys; ++i) store.set(keys[static_cast<std::size_t>(i)], valueAt(i));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(&store.at(keys[i++ % keys.size()]));
  }
  std::filesystem::remove_all(tmpl);
}

}  // namespace

BENCHMARK(BM_UnorderedMapGet)->MinTime(0.2);
BENCHMARK(BM_TwinstoreGet)->MinTime(0.2);
BENCHMARK_MAIN();
