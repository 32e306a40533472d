/*
 * Puts a shim in front of SQLite's default file system so that writes can be made to fail, and
 * reports changes as their statements are prepared. Opening a file through the shim swaps its
 * method table for a copy whose write checks a flag, while an authorizer set on each new
 * connection calls the hook. The flag, the hook and the tables are globals that every hold shares
 * and resets, so one hold should live at a time.
 */
#include "support/store_hold.hpp"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <stdexcept>

namespace testsupport {

namespace {

bool refusing = false;
std::function<void()> changeHook;
sqlite3_vfs* base = nullptr;  // the file system the shim stands in front of
sqlite3_vfs shim;
// Each file method table of the base, with its write refusing while `refusing` is set, by the
// base's table; and back.
std::map<const sqlite3_io_methods*, sqlite3_io_methods> shimMethods;
// Keyed by the address of the copy inside shimMethods. A std::map never moves its elements, so the
// pointers that open files keep stay valid as tables are added.
std::map<const sqlite3_io_methods*, const sqlite3_io_methods*> baseMethods;

int refusingWrite(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
  if (refusing) return SQLITE_FULL;
  return baseMethods.at(f->pMethods)->xWrite(f, data, n, offset);
}

int shimOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  int rc = base->xOpen(base, name, f, flags, outFlags);
  // A file without a method table has nothing to swap.
  if (rc != SQLITE_OK || !f->pMethods) return rc;
  auto [it, fresh] = shimMethods.try_emplace(f->pMethods, *f->pMethods);
  if (fresh) {
    it->second.xWrite = refusingWrite;
    baseMethods[&it->second] = f->pMethods;
  }
  f->pMethods = &it->second;
  return rc;
}

int authorize(void*, int action, const char* table, const char*, const char*, const char*) {
  const bool change = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
  if (change && table && std::strcmp(table, "cache") == 0 && changeHook) changeHook();
  return SQLITE_OK;
}

int hookConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_set_authorizer(db, authorize, nullptr);
  return SQLITE_OK;
}

void (*const hookEntry)() = reinterpret_cast<void (*)()>(&hookConnection);

}  // namespace

StoreHold::StoreHold() {
  // Built once per process, since files opened under an earlier hold may still use it.
  if (!base) {
    base = sqlite3_vfs_find(nullptr);
    if (!base) throw std::runtime_error("no SQLite file system");
    // Copying keeps the base's file size, so the memory SQLite allocates fits the base's own file
    // object, which shimOpen passes straight on.
    shim = *base;
    shim.zName = "quorvane-test-hold";
    shim.xOpen = shimOpen;
  }
  refusing = false;
  changeHook = nullptr;
  if (sqlite3_vfs_register(&shim, 1) != SQLITE_OK || sqlite3_auto_extension(hookEntry) != SQLITE_OK)
    throw std::runtime_error("cannot hold the SQLite stores");
}

StoreHold::~StoreHold() {
  sqlite3_cancel_auto_extension(hookEntry);
  sqlite3_vfs_unregister(&shim);
  refusing = false;
  changeHook = nullptr;
}

void StoreHold::refuseWrites(bool refuse) { refusing = refuse; }

void StoreHold::onChange(std::function<void()> hook) { changeHook = std::move(hook); }

}  // namespace testsupport
