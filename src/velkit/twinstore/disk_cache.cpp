#include "velkit/twinstore/disk_cache.hpp"

#include <sqlite3.h>

namespace velkit::twinstore {

namespace {

void bindText(sqlite3_stmt* s, int i, const std::string& text) {
  int rc = sqlite3_bind_text64(s, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) sqlite::fail(sqlite3_db_handle(s), rc, "bind");
}

}  // namespace

DiskCache::DiskCache(std::string directory) : directory_(std::move(directory)) {
  std::filesystem::create_directories(directory_.empty() ? "." : directory_);
  db_ = sqlite::open(std::filesystem::path(directory_) / "cache.db", std::chrono::milliseconds(5000));
  // A cache: with the write-ahead log, NORMAL sync survives a crash of the process and skips
  // an fsync per write; only a power loss can drop the latest writes.
  sqlite::exec(db_.get(),
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
               "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
  get_ = sqlite::prepare(db_.get(), "SELECT value FROM entries WHERE key = ?", true);
  // An update keeps the row (and so the key's place in the enumeration order).
  put_ = sqlite::prepare(db_.get(),
                         "INSERT INTO entries (key, value) VALUES (?, ?) "
                         "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                         true);
  remove_ = sqlite::prepare(db_.get(), "DELETE FROM entries WHERE key = ?", true);
}

std::vector<std::pair<std::string, std::string>> DiskCache::entries() {
  auto s = sqlite::prepare(db_.get(), "SELECT key, value FROM entries ORDER BY rowid");
  std::vector<std::pair<std::string, std::string>> out;
  while (sqlite::step(s.get())) out.emplace_back(sqlite::columnBytes(s.get(), 0), sqlite::columnBytes(s.get(), 1));
  return out;
}

std::optional<std::string> DiskCache::get(const std::string& key) {
  sqlite::ResetOnExit reset(get_.get());
  bindText(get_.get(), 1, key);
  if (!sqlite::step(get_.get())) return std::nullopt;
  return sqlite::columnBytes(get_.get(), 0);
}

void DiskCache::put(const std::string& key, const std::string& value) {
  sqlite::ResetOnExit reset(put_.get());
  bindText(put_.get(), 1, key);
  bindText(put_.get(), 2, value);
  sqlite::step(put_.get());
}

bool DiskCache::remove(const std::string& key) {
  sqlite::ResetOnExit reset(remove_.get());
  bindText(remove_.get(), 1, key);
  sqlite::step(remove_.get());
  return sqlite3_changes(db_.get()) > 0;
}

void DiskCache::clear() { sqlite::exec(db_.get(), "DELETE FROM entries"); }

}  // namespace velkit::twinstore
