/*
 * Keeps JSON values in one SQLite table, keyed by a pair of texts, with an optional expiry and the
 * moment of storing. Opening runs in a fixed order: connect, check the pages, then prepare the
 * table, so a store that fails the check is not written to. Reads hide expired or unreadable rows
 * without deleting them. Writes ask the stop just before they run, and a failed step on either
 * path becomes an exception whose text storeFailure builds. The helpers at the end define how a
 * set of names is told from a plain map.
 */
#include "quorvane/core/store.hpp"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "quorvane/core/store_check.hpp"
#include "velkit/clock.hpp"
#include "velkit/json/json.hpp"

namespace quorvane {

namespace {
double nowSeconds() {
  return std::chrono::duration<double>(velkit::clock().now().time_since_epoch()).count();
}

// Finalizes its statement when the scope ends, also by an exception; one left open would make the
// close in ~Cache fail and the store go unmarked.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr); rc != SQLITE_OK) throw StoreRefused(storeFailure(db, rc));
  }
  // Steps once: true with a row ready, false when done; a failure throws, naming the store.
  bool row() {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreRefused(storeFailure(sqlite3_db_handle(s), rc));
  }
  ~Stmt() { sqlite3_finalize(s); }
  // SQLITE_TRANSIENT has SQLite copy the bytes, so v may be a temporary, as the JSON text in set
  // is. Parameters count from 1.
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
  if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
    throw StoreRefused(storeFailure(db, rc));
}
bool hasColumn(sqlite3* db, const char* table, const char* column) {
  Stmt st(db, (std::string("PRAGMA table_info(") + table + ")").c_str());
  while (st.row())
    if (std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1))) == column) return true;
  return false;
}

}  // namespace

std::string storeFailure(sqlite3* db, int rc, const std::string& path) {
  // Extended codes carry the primary one in their low byte: 778 (a failed write) & 0xff is 10,
  // SQLITE_IOERR.
  const int primary = rc & 0xff;
  std::string file = path;
  if (file.empty() && db)
    if (const char* name = sqlite3_db_filename(db, "main")) file = name;
  std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    // Keeps a later close in this process from marking the file as whole, so the next start reads
    // its pages again.
    noteStoreDamaged(file);
    return damagedStore(file, reason);
  }
  std::string text = "store " + file + ": " + reason;
  // The system's own reason, where the failure was the system's.
  const int err = db && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY ||
                         primary == SQLITE_FULL)
                      ? sqlite3_system_errno(db)
                      : 0;
  if (err != 0) text += " (" + std::string(std::strerror(err)) + ")";
  // Either code decides, so an I/O error that the system lays to a full disk gets the same advice
  // as SQLITE_FULL.
  if (primary == SQLITE_FULL || err == ENOSPC || err == EDQUOT)
    text += ": free space on its disk";
  else if (primary == SQLITE_READONLY || err == EACCES || err == EPERM || err == EROFS)
    text += ": the store and the folder " + std::filesystem::path(file).parent_path().string() + " must be writable";
  else if (primary == SQLITE_BUSY)
    text += ": another program holds it";
  return text;
}

Cache::Cache(const std::string& path, velkit::StopToken stop) : path_(path), busy_(kBusyLimit, stop), stop_(stop) {
  if (path != ":memory:") {
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  velkit::sqlite::DbPtr db(raw);  // a refused store is closed here
  // A failed open usually still hands back a connection, so the reason is read from it before db
  // closes it.
  if (rc != SQLITE_OK) throw std::runtime_error(storeFailure(raw, rc, path));
  // Until the store has passed its checks, closing it writes nothing back into it.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  busy_.install(raw);
  checkStoreWhole(raw, path);
  exec(raw, "PRAGMA journal_mode=WAL");
  exec(raw,
       "CREATE TABLE IF NOT EXISTS cache (kind TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
       "expires REAL, stored REAL, PRIMARY KEY (kind, name))");
  // A store written before entries kept the moment they were stored gains the column; its
  // entries have none.
  if (!hasColumn(raw, "cache", "stored")) exec(raw, "ALTER TABLE cache ADD COLUMN stored REAL");
  // A close may again move the WAL into the file; markStoreClosedWhole makes no mark while a -wal
  // file lies beside the store.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  // Handed over last: a constructor that throws runs no ~Cache, so until here db does the closing.
  db_ = db.release();
}

Cache::~Cache() {
  if (sqlite3_close(db_) == SQLITE_OK) markStoreClosedWhole(path_);
}

void Cache::fail(int rc) const { throw StoreRefused(storeFailure(db_, rc, path_)); }

std::optional<Value> Cache::get(const CacheKey& key) const {
  Stmt st(db_, "SELECT value, expires FROM cache WHERE kind = ? AND name = ?");
  st.text(1, key.first);
  st.text(2, key.second);
  if (!st.row()) return std::nullopt;
  // An entry set at 1000 with expire 60 is gone from 1060 on, the same bound keys() uses.
  if (sqlite3_column_type(st.s, 1) != SQLITE_NULL && sqlite3_column_double(st.s, 1) <= nowSeconds())
    return std::nullopt;
  return readStored(key, reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)));
}

Value Cache::get(const CacheKey& key, Value deflt) const {
  auto v = get(key);
  return v ? std::move(*v) : std::move(deflt);
}

void Cache::set(const CacheKey& key, const Value& value, std::optional<double> expire) {
  // Replacing the whole row also drops an earlier expiry when expire is not given.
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
  if (int rc = sqlite3_step(st.s); rc != SQLITE_DONE) fail(rc);
}

bool Cache::del(const CacheKey& key) {
  Stmt st(db_, "DELETE FROM cache WHERE kind = ? AND name = ?");
  st.text(1, key.first);
  st.text(2, key.second);
  stop_.throwIfStopped();
  if (int rc = sqlite3_step(st.s); rc != SQLITE_DONE) fail(rc);
  return sqlite3_changes(db_) > 0;
}

void Cache::atomically(const std::function<void()>& change) {
  if (!sqlite3_get_autocommit(db_)) {  // inside an outer run: its commit keeps this one too
    change();
    return;
  }
  stop_.throwIfStopped();
  // Takes the write lock before change() runs, so a wait for another writer falls here and not
  // between its writes. A stop arriving midway throws from the next set or del, and the rollback
  // undoes the earlier ones.
  exec(db_, "BEGIN IMMEDIATE");
  try {
    change();
    exec(db_, "COMMIT");
  } catch (...) {
    // SQLite ends the transaction itself on some failures, such as a full disk, and a ROLLBACK
    // would then fail. Its result is ignored so that the first failure is the one rethrown.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

namespace {
// A moment column of the entry of `key`; nothing when there is no entry or the column is empty.
std::optional<double> momentOf(sqlite3* db, const CacheKey& key, const char* sql) {
  // Expiry is not looked at here, so an expired entry still in the table gives its moments.
  Stmt st(db, sql);
  st.text(1, key.first);
  st.text(2, key.second);
  if (!st.row() || sqlite3_column_type(st.s, 0) == SQLITE_NULL) return std::nullopt;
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
  while (st.row()) {
    CacheKey key(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)),
                 reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1)));
    // The value is parsed only to leave out the keys that get() would treat as absent.
    if (readStored(key, reinterpret_cast<const char*>(sqlite3_column_text(st.s, 2)))) out.push_back(std::move(key));
  }
  return out;
}

Value nameSet(const std::set<std::string>& members) {
  Value arr = Value::array();
  for (const auto& m : members) arr.push_back(m);
  return Value{{"$set", arr}};
}

// The size test keeps a map that has other keys beside $set a plain map.
bool isNameSet(const Value& v) { return v.is_object() && v.size() == 1 && v.contains("$set") && v["$set"].is_array(); }

std::set<std::string> setMembers(const Value& v) {
  std::set<std::string> out;
  if (isNameSet(v))
    for (const auto& m : v["$set"])
      if (m.is_string()) out.insert(m.get<std::string>());
  return out;
}

bool truthy(const Value& v) {
  // Comes before the general cases: an empty set is stored as a map with one entry, which the last
  // line would call true.
  if (isNameSet(v)) return !v["$set"].empty();
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

}  // namespace quorvane
