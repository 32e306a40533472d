#pragma once
// The persistent key/value store (`cache`): SQLite under the data folder; values are kept
// whole with their kind (a name set comes back as a set, a list as a list, a map as a map,
// contracts whole). Keys are pairs of texts.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velkit/value.hpp"

struct sqlite3;

namespace quorvane {

using velkit::Value;
using CacheKey = std::pair<std::string, std::string>;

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
  // Stores the value whole; `expire` in seconds from now.
  void set(const CacheKey& key, const Value& value, std::optional<double> expire = std::nullopt);
  bool del(const CacheKey& key);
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
};

// A set of texts, as stored: {"$set": [sorted members]}.
Value nameSet(const std::set<std::string>& members);
bool isNameSet(const Value& v);
std::set<std::string> setMembers(const Value& v);  // members of a set value; empty otherwise

// Python truthiness of a stored value: null, false, 0, "", empty list/map/set are false.
bool truthy(const Value& v);

}  // namespace quorvane
