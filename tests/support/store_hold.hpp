#pragma once
// A test's hold on the SQLite stores opened while it lives: it can make every write fail as a
// full disk fails it (SQLITE_FULL, "database or disk is full"), and it tells of each change
// statement prepared on the store's table before that statement runs. It puts a file system
// shim in front of the default one and hooks every connection opened while it lives; both are
// taken away when it goes (connections still open then keep the shim, which never goes).
#include <functional>

namespace testsupport {

class StoreHold {
 public:
  StoreHold();
  ~StoreHold();
  StoreHold(const StoreHold&) = delete;
  StoreHold& operator=(const StoreHold&) = delete;

  // While set, every write to a file of a store opened under the hold fails with SQLITE_FULL.
  void refuseWrites(bool refuse);
  // Called as an insert, update or delete on the table "cache" is prepared, before it runs;
  // none when empty. It must not use the store.
  void onChange(std::function<void()> hook);
};

}  // namespace testsupport
