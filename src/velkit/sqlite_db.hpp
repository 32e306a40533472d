#pragma once
// Thin ownership and error handling over the SQLite C API, shared by the stores.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "velkit/stop_token.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velkit::sqlite {

// A failure reported by SQLite (or a parameter count that does not match a statement).
struct DatabaseError : std::runtime_error {
  DatabaseError(const std::string& what, int code = 0) : std::runtime_error(what), code(code) {}
  int code;
};

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const noexcept;
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

struct DbDeleter {
  void operator()(sqlite3* db) const noexcept;  // closes once the last statement is finalized
};
using DbPtr = std::unique_ptr<sqlite3, DbDeleter>;

// Opens (creating when missing) a database file in autocommit mode, usable from any thread by
// one caller at a time, waiting up to `busyTimeout` for a lock another connection holds.
DbPtr open(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout);

// A connection's wait for a lock another connection holds: up to `limit`, in short naps, and
// given up at once when `stop` is requested (the wait then fails as a busy store does). It must
// outlive the connection it is installed on.
class BusyWait {
 public:
  BusyWait(std::chrono::milliseconds limit, StopToken stop) : limit_(limit), stop_(stop) {}
  BusyWait(const BusyWait&) = delete;
  BusyWait& operator=(const BusyWait&) = delete;

  // Becomes the busy handler of `db`, in place of any busy timeout.
  void install(sqlite3* db);

 private:
  static int onBusy(void* self, int count) noexcept;

  std::chrono::milliseconds limit_;
  StopToken stop_;
  std::chrono::steady_clock::time_point since_{};  // the start of the wait under way
};

// Throws DatabaseError with the connection's message (or the code's text without one).
[[noreturn]] void fail(sqlite3* db, int rc, const std::string& context = "");

// Prepares one statement; `persistent` for statements kept for the life of the connection.
StmtPtr prepare(sqlite3* db, const std::string& sql, bool persistent = false);

// Steps once: true with a row ready, false when the statement is done.
bool step(sqlite3_stmt* s);

// Runs every statement of `sql`, discarding rows.
void exec(sqlite3* db, const std::string& sql);

// The bytes of a text or blob column.
std::string columnBytes(sqlite3_stmt* s, int col);

// Resets a kept statement and drops its bindings, whichever way the scope is left.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* s) : s_(s) {}
  ~ResetOnExit();
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* s_;
};

}  // namespace velkit::sqlite
