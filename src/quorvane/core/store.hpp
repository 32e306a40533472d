#pragma once
// The persistent key/value store (`cache`): SQLite under the data folder; values are kept
// whole with their kind (a name set comes back as a set, a list as a list, a map as a map,
// contracts whole). Keys are pairs of texts.
//
// Every change passes set, del or atomically, and each is whole or refused: a write the store
// refuses (a full disk: "store: database or disk is full") throws, leaving every entry as it was.
// Once the session's stop (the constructor's) is requested the store takes no change at all,
// whatever road the change took; the session's ending itself saves nothing to it.
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velkit/sqlite_db.hpp"
#include "velkit/stop_token.hpp"
#include "velkit/value.hpp"

struct sqlite3;

namespace quorvane {

using velkit::Value;
using CacheKey = std::pair<std::string, std::string>;

// A failure of the store (a write refused by a full disk or a read-only file, a damaged page):
// its message is storeFailure's, naming the file and SQLite's reason. Roads that answer their own
// failures softly let it through, so the line that met it fails naming it.
struct StoreRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Cache {
 public:
  // ":memory:" keeps everything in memory (tests). Refuses (std::runtime_error naming the file
  // and what to do) a store it cannot open, one another program holds past the busy limit, and a
  // damaged one, writing nothing to it. A wait on a store another connection holds ends early
  // once `stop` is requested, and from that moment every change is refused with
  // operation_aborted (asked at each write, just before its row is written).
  explicit Cache(const std::string& path, velkit::StopToken stop = {});
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The stored value, or `deflt` (nothing by default) when absent or expired. A stored text that
  // does not read as JSON is logged (warning, with its key) and counts as absent here and in keys().
  std::optional<Value> get(const CacheKey& key) const;
  Value get(const CacheKey& key, Value deflt) const;
  // Stores the value whole; `expire` in seconds from now. Throws StoreRefused when the write
  // is refused, and operation_aborted once the stop is requested; nothing changes then.
  void set(const CacheKey& key, const Value& value, std::optional<double> expire = std::nullopt);
  // Drops the entry of `key`; false when there was none. Refused as set is.
  bool del(const CacheKey& key);
  // Runs `change`, a run of set and del with no wait among them, as one: every write of it is
  // kept, or, when one is refused or `change` throws, none is (the failure reaches the caller).
  void atomically(const std::function<void()>& change);
  // When the entry of `key` expires, in seconds since the epoch of the store's clock; nothing when
  // there is no entry or it is kept for good.
  std::optional<double> expiresAt(const CacheKey& key) const;
  // When the entry of `key` was stored, on the same clock; nothing when there is no entry or it
  // was written by a store that did not keep the moment.
  std::optional<double> storedAt(const CacheKey& key) const;
  // The stored keys that have not expired, in key order.
  std::vector<CacheKey> keys() const;

  // How long a statement waits for a lock another connection holds.
  static constexpr std::chrono::milliseconds kBusyLimit{5000};

 private:
  // Throws the failure `rc` of the store, named with its file (see storeFailure).
  [[noreturn]] void fail(int rc) const;

  std::string path_;
  velkit::sqlite::BusyWait busy_;  // outlives db_
  sqlite3* db_ = nullptr;
  velkit::StopToken stop_;
};

// The text of the store's failure `rc` on `db` (null when the open made none): the file (`path`,
// else the connection's), SQLite's reason with the system's beneath it, and what a user does
// about it (a damaged store is moved aside; a full disk freed; a read-only file or folder made
// writable).
std::string storeFailure(sqlite3* db, int rc, const std::string& path = "");

// A set of texts, as stored: {"$set": [sorted members]}.
Value nameSet(const std::set<std::string>& members);
bool isNameSet(const Value& v);
std::set<std::string> setMembers(const Value& v);  // members of a set value; empty otherwise

// Python truthiness of a stored value: null, false, 0, "", empty list/map/set are false.
bool truthy(const Value& v);

}  // namespace quorvane
