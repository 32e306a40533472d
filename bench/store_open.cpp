// Opening the persistent store as a start does, on stores holding a year of cached option chains
// (one entry per symbol looked at, each of 20 expirations of 100 strikes): the open of before,
// which checked nothing, against today's on a store as the console's last close left it (its mark
// stands for the check) and on one that changed since (every page read and checked). Run in one
// program, the ratios to the first are the check's cost.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "quorvane/core/store.hpp"

namespace {

using quorvane::Cache;
using velkit::Value;

// A folder of stores for the run, removed at its end.
class BenchDir {
 public:
  BenchDir() : path_((std::filesystem::temp_directory_path() / "bench-store-XXXXXX").string()) {
    if (!mkdtemp(path_.data())) throw std::runtime_error("mkdtemp");
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The store holding `symbols` cached chains, made once per size.
const std::string& storeOf(int symbols) {
  static BenchDir dir;
  static std::map<int, std::string> made;
  auto [it, fresh] = made.try_emplace(symbols, dir.path() + "/store-" + std::to_string(symbols) + ".sqlite");
  if (fresh) {
    Value chain = Value::object();
    for (int e = 0; e < 20; ++e) {
      Value strikes = Value::array();
      for (int k = 0; k < 100; ++k) strikes.push_back(50.0 + k * 2.5);
      chain["2026" + std::to_string(1001 + e * 7)] = strikes;
    }
    Cache store(it->second);
    for (int i = 0; i < symbols; ++i) store.set({"chains", "SYM" + std::to_string(i)}, chain, 86400.0);
  }
  return it->second;
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

// The open as it was before the check: the same statements, none of them reading every page.
sqlite3* openUnchecked(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  sqlite3_busy_timeout(db, 5000);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db,
       "CREATE TABLE IF NOT EXISTS cache (kind TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
       "expires REAL, stored REAL, PRIMARY KEY (kind, name))");
  exec(db, "PRAGMA table_info(cache)");
  return db;
}

// The open alone is timed; each close (the check's mark written at it) is left out.
void BM_StoreOpenUnchecked(benchmark::State& state) {
  const auto& path = storeOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sqlite3* db = openUnchecked(path);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

// A start on a store as the last close left it: the mark stands for the check.
void BM_StoreOpenMarked(benchmark::State& state) {
  const auto& path = storeOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto store = std::make_unique<Cache>(path);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

// A start on a store that changed since it was closed (no mark): every page is read and checked.
void BM_StoreOpenChecked(benchmark::State& state) {
  const auto& path = storeOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path + "-closed");
    state.ResumeTiming();
    auto store = std::make_unique<Cache>(path);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_StoreOpenUnchecked)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreOpenMarked)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreOpenChecked)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
