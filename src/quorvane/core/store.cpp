#include "quorvane/core/store.hpp"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "velkit/clock.hpp"
#include "velkit/json/json.hpp"

namespace quorvane {

namespace {
double nowSeconds() {
  return std::chrono::duration<double>(velkit::clock().now().time_since_epoch()).count();
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("store: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s); }
  void text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
};

// The stored text of `key` read back into a value; a text that does not read is logged and
// treated as absent, so one damaged row never stops a start or a listing.
std::optional<Value> readStored(const CacheKey& key, const char* text) {
  try {
    return velkit::parseJson(text ? text : "null");
  } catch (const Value::exception& e) {
    spdlog::warn("store: the value of ({}, {}) does not read and is skipped: {}", key.first, key.second, e.what());
    return std::nullopt;
  }
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("store: " + msg);
  }
}
// A statement that changes the store: its refusal is StoreRefused.
void write(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw StoreRefused(std::string("store: ") + sqlite3_errmsg(db));
}
bool hasColumn(sqlite3* db, const char* table, const char* column) {
  Stmt st(db, (std::string("PRAGMA table_info(") + table + ")").c_str());
  while (sqlite3_step(st.s) == SQLITE_ROW)
    if (std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1))) == column) return true;
  return false;
}
}  // namespace

Cache::Cache(const std::string& path) {
  if (path != ":memory:") {
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
  }
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open";
    sqlite3_close(db_);
    throw std::runtime_error("store: cannot open " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  exec(db_, "PRAGMA journal_mode=WAL");
  exec(db_,
       "CREATE TABLE IF NOT EXISTS cache (kind TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
       "expires REAL, stored REAL, PRIMARY KEY (kind, name))");
  // A store written before entries kept the moment they were stored gains the column; its
  // entries have none.
  if (!hasColumn(db_, "cache", "stored")) exec(db_, "ALTER TABLE cache ADD COLUMN stored REAL");
}

Cache::~Cache() { sqlite3_close(db_); }

std::optional<Value> Cache::get(const CacheKey& key) const {
  Stmt st(db_, "SELECT value, expires FROM cache WHERE kind = ? AND name = ?");
  st.text(1, key.first);
  st.text(2, key.second);
  if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_type(st.s, 1) != SQLITE_NULL && sqlite3_column_double(st.s, 1) <= nowSeconds())
    return std::nullopt;
  return readStored(key, reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)));
}

Value Cache::get(const CacheKey& key, Value deflt) const {
  auto v = get(key);
  return v ? std::move(*v) : std::move(deflt);
}

void Cache::set(const CacheKey& key, const Value& value, std::optional<double> expire) {
  Stmt st(db_, "INSERT OR REPLACE INTO cache (kind, name, value, expires, stored) VALUES (?, ?, ?, ?, ?)");
  const double now = nowSeconds();
  st.text(1, key.first);
  st.text(2, key.second);
  st.text(3, velkit::writeJson(value, Value::error_handler_t::replace));
  if (expire)
    sqlite3_bind_double(st.s, 4, now + *expire);
  else
    sqlite3_bind_null(st.s, 4);
  sqlite3_bind_double(st.s, 5, now);
  stop_.throwIfStopped();
  if (sqlite3_step(st.s) != SQLITE_DONE) throw StoreRefused(std::string("store: ") + sqlite3_errmsg(db_));
}

bool Cache::del(const CacheKey& key) {
  Stmt st(db_, "DELETE FROM cache WHERE kind = ? AND name = ?");
  st.text(1, key.first);
  st.text(2, key.second);
  stop_.throwIfStopped();
  if (sqlite3_step(st.s) != SQLITE_DONE) throw StoreRefused(std::string("store: ") + sqlite3_errmsg(db_));
  return sqlite3_changes(db_) > 0;
}

void Cache::atomically(const std::function<void()>& change) {
  if (atomicDepth_ > 0) {  // inside an outer run: its commit keeps this one too
    change();
    return;
  }
  stop_.throwIfStopped();
  write(db_, "BEGIN IMMEDIATE");
  ++atomicDepth_;
  try {
    change();
    write(db_, "COMMIT");
  } catch (...) {
    --atomicDepth_;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  --atomicDepth_;
}

namespace {
// A moment column of the entry of `key`; nothing when there is no entry or the column is empty.
std::optional<double> momentOf(sqlite3* db, const CacheKey& key, const char* sql) {
  Stmt st(db, sql);
  st.text(1, key.first);
  st.text(2, key.second);
  if (sqlite3_step(st.s) != SQLITE_ROW || sqlite3_column_type(st.s, 0) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(st.s, 0);
}
}  // namespace

std::optional<double> Cache::expiresAt(const CacheKey& key) const {
  return momentOf(db_, key, "SELECT expires FROM cache WHERE kind = ? AND name = ?");
}

std::optional<double> Cache::storedAt(const CacheKey& key) const {
  return momentOf(db_, key, "SELECT stored FROM cache WHERE kind = ? AND name = ?");
}

std::vector<CacheKey> Cache::keys() const {
  Stmt st(db_, "SELECT kind, name, value FROM cache WHERE expires IS NULL OR expires > ? ORDER BY kind, name");
  sqlite3_bind_double(st.s, 1, nowSeconds());
  std::vector<CacheKey> out;
  while (sqlite3_step(st.s) == SQLITE_ROW) {
    CacheKey key(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)),
                 reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1)));
    if (readStored(key, reinterpret_cast<const char*>(sqlite3_column_text(st.s, 2)))) out.push_back(std::move(key));
  }
  return out;
}

Value nameSet(const std::set<std::string>& members) {
  Value arr = Value::array();
  for (const auto& m : members) arr.push_back(m);
  return Value{{"$set", arr}};
}

bool isNameSet(const Value& v) { return v.is_object() && v.size() == 1 && v.contains("$set") && v["$set"].is_array(); }

std::set<std::string> setMembers(const Value& v) {
  std::set<std::string> out;
  if (isNameSet(v))
    for (const auto& m : v["$set"])
      if (m.is_string()) out.insert(m.get<std::string>());
  return out;
}

bool truthy(const Value& v) {
  if (isNameSet(v)) return !v["$set"].empty();
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

}  // namespace quorvane
