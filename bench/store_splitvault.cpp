// Splitvault against plain SQLite with the same table and journal mode (one file, one
// prepared statement per operation, the value kept as uncompressed JSON text; for puts also
// 16 such files), and its parallel all-shard statement against a serial loop over the same
// shards.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velkit/json/json.hpp"
#include "velkit/splitvault/splitvault.hpp"

namespace {

using velkit::Splitvault;
using velkit::Value;
using velkit::splitvault::Bytes;
using velkit::splitvault::Key;

constexpr int kKeys = 2000;

std::filesystem::path scratch() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-store-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  return tmpl;
}

struct Scratch {
  std::filesystem::path dir = scratch();
  ~Scratch() { std::filesystem::remove_all(dir); }
};

Key keyAt(int i) { return {Bytes("SYM" + std::to_string(i % 97)), std::int64_t{20240000 + i}, std::string("bar")}; }

Value valueAt(int i) {
  return {{"open", 100.25 + i}, {"high", 101.5 + i}, {"low", 99.75}, {"close", 100.5}, {"volume", 120000 + i}};
}

// One SQLite file with the store's table, used directly.
struct PlainDb {
  sqlite3* db = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* get = nullptr;

  explicit PlainDb(const std::filesystem::path& file) {
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS db (key_0, key_1, key_2, data, "
                 "PRIMARY KEY(key_0, key_1, key_2))",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO db VALUES (?, ?, ?, ?)", -1, &put, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM db WHERE key_0 = ? AND key_1 = ? AND key_2 = ?", -1, &get, nullptr);
  }
  ~PlainDb() {
    sqlite3_finalize(put);
    sqlite3_finalize(get);
    sqlite3_close(db);
  }
  void bindKey(sqlite3_stmt* s, int i) {
    std::string shard = "SYM" + std::to_string(i % 97);
    sqlite3_bind_blob(s, 1, shard.data(), static_cast<int>(shard.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, 20240000 + i);
    sqlite3_bind_text(s, 3, "bar", 3, SQLITE_STATIC);
  }
  void store(int i) {
    bindKey(put, i);
    std::string text = valueAt(i).dump();
    sqlite3_bind_blob(put, 4, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (sqlite3_step(put) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(put);
  }
  Value load(int i) {
    bindKey(get, i);
    if (sqlite3_step(get) != SQLITE_ROW) throw std::runtime_error("missing row");
    auto p = static_cast<const char*>(sqlite3_column_blob(get, 3));
    Value v = velkit::parseJson(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(get, 3))));
    sqlite3_reset(get);
    return v;
  }
};

// Writes kKeys rows in one transaction per shard, so set-up does not pay a sync per row.
void fill(Splitvault& sv, int keys) {
  for (int n = 0; n < sv.shards(); ++n) sv.c(n).execute("BEGIN");
  for (int i = 0; i < keys; ++i) sv.put(keyAt(i), valueAt(i));
  for (int n = 0; n < sv.shards(); ++n) sv.c(n).execute("COMMIT");
}

void BM_PlainSqlitePut(benchmark::State& state) {
  Scratch s;
  PlainDb db(s.dir / "plain.db");
  int i = 0;
  for (auto _ : state) db.store(i++ % kKeys);
  state.SetItemsProcessed(state.iterations());
}

void BM_SplitvaultPut(benchmark::State& state) {
  Scratch s;
  Splitvault sv({.path = s.dir});
  int i = 0;
  for (auto _ : state) {
    int k = i++ % kKeys;
    sv.put(keyAt(k), valueAt(k));
  }
  state.SetItemsProcessed(state.iterations());
}

// The same puts spread round-robin over 16 plain files: what committing each put to one of
// 16 write-ahead logs costs by itself, apart from the store.
void BM_PlainSqlitePut16Files(benchmark::State& state) {
  Scratch s;
  std::vector<std::unique_ptr<PlainDb>> dbs;
  for (int n = 0; n < 16; ++n) dbs.push_back(std::make_unique<PlainDb>(s.dir / ("plain" + std::to_string(n) + ".db")));
  int i = 0;
  for (auto _ : state) {
    dbs[static_cast<std::size_t>(i % 16)]->store(i % kKeys);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainSqliteGet(benchmark::State& state) {
  Scratch s;
  PlainDb db(s.dir / "plain.db");
  sqlite3_exec(db.db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kKeys; ++i) db.store(i);
  sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(db.load(i++ % kKeys));
  state.SetItemsProcessed(state.iterations());
}

void BM_SplitvaultGet(benchmark::State& state) {
  Scratch s;
  Splitvault sv({.path = s.dir});
  fill(sv, kKeys);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sv.get(keyAt(i++ % kKeys)));
  state.SetItemsProcessed(state.iterations());
}

// All-shard statements over 16 shards of 3000 rows: a scan that reads every value, and a
// bare row count.
const char* const kAllShardStmts[] = {"SELECT SUM(length(data)) FROM db", "SELECT COUNT(*) FROM db"};

struct Filled {
  Scratch s;
  Splitvault sv{{.path = s.dir}};
  Filled() { fill(sv, 16 * 3000); }
};

Filled& filled() {
  static Filled f;
  return f;
}

void BM_SerialAllShards(benchmark::State& state) {
  auto& sv = filled().sv;
  const std::string stmt = kAllShardStmts[state.range(0)];
  for (auto _ : state)
    for (int n = 0; n < sv.shards(); ++n) benchmark::DoNotOptimize(sv.c(n).fetchOne(stmt));
}

void BM_DoallAllShards(benchmark::State& state) {
  auto& sv = filled().sv;
  const std::string stmt = kAllShardStmts[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(sv.doall(stmt));
}

// The fixed cost of a per-call pool on this machine: start and join 16 idle threads.
void BM_StartJoin16Threads(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::jthread> pool;
    for (int i = 0; i < 16; ++i) pool.emplace_back([] {});
  }
}

}  // namespace

BENCHMARK(BM_PlainSqlitePut)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_SplitvaultPut)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_PlainSqlitePut16Files)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_PlainSqliteGet)->MinTime(0.3);
BENCHMARK(BM_SplitvaultGet)->MinTime(0.3);
BENCHMARK(BM_SerialAllShards)->Arg(0)->Arg(1)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_DoallAllShards)->Arg(0)->Arg(1)->MinTime(0.3)->UseRealTime();
BENCHMARK(BM_StartJoin16Threads)->MinTime(0.2)->UseRealTime();
BENCHMARK_MAIN();
