#pragma once
// The persistent key/value store (`cache`): SQLite under the data folder; values are kept
// whole with their kind (a name set comes back as a set, a list as a list, a map as a map,
// contracts whole). Keys are pairs of texts.
//
// Every change passes set, del or atomically, and each is whole or refused: a write the store
// refuses (a full disk: "store: database or disk is full") throws, leaving every entry as it was.
// Once the session's stop is requested (refuseChangesAfter) the store takes no change at all,
// whatever road the change took; the session's ending itself saves nothing to it.
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velkit/stop_token.hpp"
#include "velkit/value.hpp"

struct sqlite3;

namespace quorvane {

using velkit::Value;
using CacheKey = std::pair<std::string, std::string>;

// A write the store refused (a full disk, a read-only file, a damaged page): its message is
// "store: " and SQLite's reason. Roads that answer their own failures softly let it through, so
// the line that wrote fails naming it.
struct StoreRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Cache {
 public:
  // ":memory:" keeps everything in memory (tests).
  explicit Cache(const std::string& path);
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
  // From the moment `stop` is requested every change is refused with operation_aborted. The
  // stop is asked at each write, just before its row is written.
  void refuseChangesAfter(velkit::StopToken stop) { stop_ = stop; }
  // When the entry of `key` expires, in seconds since the epoch of the store's clock; nothing when
  // there is no entry or it is kept for good.
  std::optional<double> expiresAt(const CacheKey& key) const;
  // When the entry of `key` was stored, on the same clock; nothing when there is no entry or it
  // was written by a store that did not keep the moment.
  std::optional<double> storedAt(const CacheKey& key) const;
  // The stored keys that have not expired, in key order.
  std::vector<CacheKey> keys() const;

 private:
  sqlite3* db_ = nullptr;
  velkit::StopToken stop_;
  int atomicDepth_ = 0;  // atomically() calls under way; the outermost one commits
};

// A set of texts, as stored: {"$set": [sorted members]}.
Value nameSet(const std::set<std::string>& members);
bool isNameSet(const Value& v);
std::set<std::string> setMembers(const Value& v);  // members of a set value; empty otherwise

// Python truthiness of a stored value: null, false, 0, "", empty list/map/set are false.
bool truthy(const Value& v);

}  // namespace quorvane
