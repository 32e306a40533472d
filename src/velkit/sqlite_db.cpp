/*
 * Wraps SQLite handles in owning pointers and turns its result codes into DatabaseError. Callers
 * open a connection, prepare statements on it and step them, with ResetOnExit readying a kept
 * statement for its next use. Errors mostly pass through fail, which reads the connection's
 * message while the connection is still open.
 */
#include "velkit/sqlite_db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace velkit::sqlite {

void StmtDeleter::operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
void DbDeleter::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

void fail(sqlite3* db, int rc, const std::string& context) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DatabaseError(context.empty() ? msg : context + ": " + msg, rc);
}

namespace {
// The longest nap of a busy wait between two looks at the lock and the stop.
constexpr std::chrono::milliseconds kBusyNap{10};
}  // namespace

void BusyWait::install(sqlite3* db) { sqlite3_busy_handler(db, &BusyWait::onBusy, this); }

// SQLite passes count 0 at the start of each wait, which restarts the clock; returning 0 gives up.
// A 25 ms limit allows naps of about 10, 10 and 5 ms.
int BusyWait::onBusy(void* self, int count) noexcept {
  auto& wait = *static_cast<BusyWait*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) wait.since_ = now;
  if (wait.stop_.stopRequested()) return 0;
  const auto left = wait.limit_ - (now - wait.since_);
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kBusyNap, left));
  return wait.stop_.stopRequested() ? 0 : 1;
}

DbPtr open(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // Owned before the check, because a failed open can still leave a handle to close.
  DbPtr db(raw);
  if (rc != SQLITE_OK) fail(raw, rc, "cannot open " + file.string());
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, static_cast<int>(busyTimeout.count()));
  return db;
}

StmtPtr prepare(sqlite3* db, const std::string& sql, bool persistent) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                              persistent ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
  StmtPtr stmt(s);
  if (rc != SQLITE_OK) fail(db, rc);
  // Empty or comment-only SQL succeeds in SQLite but yields no statement.
  if (!s) throw DatabaseError("no statement in: " + sql);
  return stmt;
}

bool step(sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(sqlite3_db_handle(s), rc);
}

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return;
  // Copied before the SQLite-allocated text is freed.
  std::string msg = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  throw DatabaseError(msg, rc);
}

std::string columnBytes(sqlite3_stmt* s, int col) {
  auto p = static_cast<const char*>(sqlite3_column_blob(s, col));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, col));
  // SQLite returns a null pointer for a zero-length blob, and for NULL.
  return p ? std::string(p, n) : std::string();
}

// The reset's result is ignored: it repeats an error step has already thrown. Clearing the
// bindings drops pointers into parameters the caller may free next.
ResetOnExit::~ResetOnExit() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

}  // namespace velkit::sqlite
