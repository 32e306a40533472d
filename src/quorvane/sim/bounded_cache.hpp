#pragma once
// The one cache of the simulated market: a map of at most `capacity` entries that forgets the
// least recently used first. A value is the one `make` gives for its key, whenever it was made,
// and it is handed out by copy, so that nothing holds into the map while it changes (a value too
// large to copy is kept behind a shared pointer).
#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace quorvane::sim {

template <class Key, class Value, class Hash = std::hash<Key>>
class BoundedCache {
 public:
  explicit BoundedCache(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // The value of `key`: the kept one, else `make()`'s, kept from now on.
  template <class Make>
  Value get(const Key& key, Make&& make) {
    if (auto it = slots_.find(key); it != slots_.end()) {
      if (it->second.age != ages_.begin()) ages_.splice(ages_.begin(), ages_, it->second.age);
      return it->second.value;
    }
    Value made = std::forward<Make>(make)();  // may use other caches, never this one's slots
    if (slots_.size() >= capacity_) {
      slots_.erase(ages_.back());
      ages_.pop_back();
    }
    ages_.push_front(key);
    slots_.emplace(key, Slot{made, ages_.begin()});
    return made;
  }

  std::size_t size() const { return slots_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Slot {
    Value value;
    typename std::list<Key>::iterator age;
  };
  std::size_t capacity_;
  std::unordered_map<Key, Slot, Hash> slots_;
  std::list<Key> ages_;  // most recently used first
};

}  // namespace quorvane::sim
