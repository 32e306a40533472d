#include "quorvane/core/store_check.hpp"

#include "quorvane/core/store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quorvane {

namespace {

// The mark's file beside the store.
std::string markOf(const std::string& path) { return path + "-closed"; }

// A file's change time, to the nanosecond the file system keeps.
std::pair<long long, long long> changeTime(const struct stat& st) { return {st.st_ctim.tv_sec, st.st_ctim.tv_nsec}; }

// What identifies the store's file as it is now, and its change time; empty when it cannot be
// read or a journal lies beside it (its pages are not all in the file).
std::pair<std::string, std::pair<long long, long long>> stateOf(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path + "-wal", ec) || std::filesystem::exists(path + "-journal", ec)) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ostringstream out;
  out << st.st_dev << ' ' << st.st_ino << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec
      << ' ' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
  return {out.str(), changeTime(st)};
}

// Whether the mark was made after the store's last change: file times are kept to a clock tick,
// so a write to the store in the tick of its last change shows in none of them. The mark tells
// only when a later tick made it.
bool markedAfter(const std::string& path, std::pair<long long, long long> storeChanged) {
  struct stat st {};
  return ::stat(markOf(path).c_str(), &st) == 0 && changeTime(st) > storeChanged;
}

// The files met damaged in this process, by device and inode.
std::mutex damagedLock;
std::set<std::pair<dev_t, ino_t>> damagedFiles;

bool metDamaged(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::lock_guard lock(damagedLock);
  return damagedFiles.count({st.st_dev, st.st_ino}) != 0;
}

bool markedAsClosed(const std::string& path) {
  const auto [now, changed] = stateOf(path);
  if (now.empty()) return false;
  std::ifstream in(markOf(path));
  std::string marked;
  return std::getline(in, marked) && marked == now && markedAfter(path, changed);
}

// How long a close waits at most for the clock tick after the store's last change.
constexpr std::chrono::milliseconds kMarkTick{1};
constexpr int kMarkTries = 50;

}  // namespace

std::string damagedStore(const std::string& path, std::string detail) {
  for (auto& c : detail)
    if (c == '\n' || c == '\r') c = ' ';
  return "the store " + path + " is damaged (" + detail +
         "): move it aside (keep it to mend or read it later) and start again, with an empty store in its place";
}

void checkStoreWhole(sqlite3* db, const std::string& path) {
  if (path == ":memory:" || markedAsClosed(path)) return;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &raw, nullptr);
  velkit::sqlite::StmtPtr st(raw);
  if (rc == SQLITE_OK) rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return;
  if (rc != SQLITE_ROW) throw std::runtime_error(storeFailure(db, rc, path));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  std::string verdict = text ? text : "";
  if (verdict != "ok") throw std::runtime_error(damagedStore(path, verdict));
}

void noteStoreDamaged(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  std::lock_guard lock(damagedLock);
  damagedFiles.emplace(st.st_dev, st.st_ino);
}

void markStoreClosedWhole(const std::string& path) {
  if (path == ":memory:") return;
  const auto [now, changed] = stateOf(path);
  std::error_code ec;
  if (!now.empty() && !metDamaged(path))
    for (int i = 0; i < kMarkTries; ++i) {
      if (!(std::ofstream(markOf(path), std::ios::trunc) << now << '\n')) break;
      if (markedAfter(path, changed)) return;
      std::this_thread::sleep_for(kMarkTick);
    }
  std::filesystem::remove(markOf(path), ec);
}

}  // namespace quorvane
