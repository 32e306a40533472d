#pragma once
// The one cache of the simulated market: a map of at most `capacity` entries. A value is the one
// `make` gives for its key, whenever it was made, and it is handed out by copy, so that nothing
// holds into the map while it changes (a value too large to copy is kept behind a shared
// pointer). Entries live in two generations of half the capacity each: a hit in the young one
// costs one lookup, a hit in the old one moves the entry to the young one, and a full young
// generation becomes the old one, dropping what was not used since.
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

namespace quorvane::sim {

template <class Key, class Value, class Hash = std::hash<Key>>
class BoundedCache {
 public:
  // Holds at most `capacity()`: the capacity asked, made even and at least 2.
  explicit BoundedCache(std::size_t capacity) : half_(capacity < 2 ? 1 : (capacity + 1) / 2) {}

  // The value of `key`: the kept one, else `make()`'s, kept from now on.
  template <class Make>
  Value get(const Key& key, Make&& make) {
    return read(key, std::forward<Make>(make), [](const Value& v) { return v; });
  }

  // What `use` answers of the value of `key` (as `get` gives it), without a copy of the value;
  // the value lasts through the call, which must not use this cache.
  template <class Make, class Use>
  auto read(const Key& key, Make&& make, Use&& use) {
    if (auto it = young_.find(key); it != young_.end()) return use(it->second);
    auto it = old_.find(key);
    Value value = it != old_.end() ? it->second : std::forward<Make>(make)();
    if (young_.size() >= half_) {
      old_ = std::move(young_);
      young_.clear();
    }
    return use(young_.emplace(key, std::move(value)).first->second);
  }

  // Entries kept, each key counted once.
  std::size_t size() const {
    std::size_t n = young_.size();
    for (const auto& kv : old_) n += young_.count(kv.first) ? 0 : 1;
    return n;
  }
  std::size_t capacity() const { return 2 * half_; }

 private:
  std::size_t half_;
  std::unordered_map<Key, Value, Hash> young_, old_;
};

}  // namespace quorvane::sim
