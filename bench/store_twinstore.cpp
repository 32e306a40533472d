// Twinstore's hot read (memory only) against a plain std::unordered_map holding the same
// entries; and delete at 1k, 10k and 100k entries against the disk layer's own delete (the
// floor), with the memory layer's erase against std::unordered_map's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "velkit/ordered_map.hpp"
#include "velkit/twinstore/disk_cache.hpp"
#include "velkit/twinstore/twinstore.hpp"

namespace {

using velkit::Twinstore;
using velkit::Value;

constexpr int kKeys = 5000;

std::vector<std::string> keyList(int n = kKeys) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back("quote:" + std::to_string(i));
  return keys;
}

// A fresh directory for one benchmark run, removed at the end.
class BenchDir {
 public:
  BenchDir() : path_((std::filesystem::temp_directory_path() / "bench-twin-XXXXXX").string()) {
    if (!mkdtemp(path_.data())) throw std::runtime_error("mkdtemp");
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  std::string prefix() const { return path_ + "/"; }

 private:
  std::string path_;
};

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

// Each step deletes the oldest entry, which the old layout paid for with a shift of every
// other entry; the untimed re-store puts it back at the end, so the size stays at range(0).
void BM_TwinstoreDelete(benchmark::State& state) {
  BenchDir dir;
  auto keys = keyList(static_cast<int>(state.range(0)));
  Twinstore<> store("del", dir.prefix());
  for (std::size_t i = 0; i < keys.size(); ++i) store.set(keys[i], valueAt(static_cast<int>(i)));
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i++ % keys.size()];
    store.erase(key);
    state.PauseTiming();
    store.set(key, valueAt(0));
    state.ResumeTiming();
  }
}

// The floor: the disk layer's delete of the same keys, same pattern.
void BM_DiskCacheDelete(benchmark::State& state) {
  BenchDir dir;
  auto keys = keyList(static_cast<int>(state.range(0)));
  velkit::twinstore::DiskCache disk(dir.prefix() + "del");
  std::string text = valueAt(0).dump();
  for (const auto& k : keys) disk.put(velkit::twinstore::diskText(Value(k)), text);
  std::size_t i = 0;
  for (auto _ : state) {
    std::string key = velkit::twinstore::diskText(Value(keys[i++ % keys.size()]));
    benchmark::DoNotOptimize(disk.remove(key));
    state.PauseTiming();
    disk.put(key, text);
    state.ResumeTiming();
  }
}

// The memory layer alone: erase of the oldest entry and its re-insertion at the end, against
// std::unordered_map doing the same.
template <class Map>
void eraseAndReinsert(benchmark::State& state) {
  auto keys = keyList(static_cast<int>(state.range(0)));
  Map map;
  for (std::size_t i = 0; i < keys.size(); ++i) map.insert_or_assign(keys[i], valueAt(static_cast<int>(i)));
  Value v = valueAt(0);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i++ % keys.size()];
    map.erase(key);
    map.insert_or_assign(key, v);
  }
}
void BM_OrderedMapEraseReinsert(benchmark::State& state) { eraseAndReinsert<velkit::OrderedMap<std::string, Value>>(state); }
void BM_UnorderedMapEraseReinsert(benchmark::State& state) { eraseAndReinsert<std::unordered_map<std::string, Value>>(state); }

}  // namespace

BENCHMARK(BM_UnorderedMapGet)->MinTime(0.2);
BENCHMARK(BM_TwinstoreGet)->MinTime(0.2);
BENCHMARK(BM_DiskCacheDelete)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(0.5);
BENCHMARK(BM_TwinstoreDelete)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(0.5);
BENCHMARK(BM_UnorderedMapEraseReinsert)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(0.2);
BENCHMARK(BM_OrderedMapEraseReinsert)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(0.2);
BENCHMARK_MAIN();
