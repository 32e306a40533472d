#pragma once
// Two-level cache: every entry lives in an insertion-ordered memory map that serves all reads,
// and every write also goes to a disk cache, which is read back whole when a store is made.
// Beside the data, advisory per-key locks for coroutines on the one event loop.
#include <boost/asio/awaitable.hpp>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "velkit/json/json.hpp"
#include "velkit/ordered_map.hpp"
#include "velkit/twinstore/async_event.hpp"
#include "velkit/twinstore/disk_cache.hpp"
#include "velkit/value.hpp"

namespace velkit {

namespace twinstore {

// Lookup or delete of a key the store does not hold.
struct KeyNotFound : std::out_of_range {
  using std::out_of_range::out_of_range;
};

// The JSON text a key or value is kept under on disk.
std::string diskText(const Value& v);
// "key not found: <key>".
std::string notFoundMessage(const Value& key);
// False for null, false, numeric zero, empty text and empty collections.
bool countsAsPresent(const Value& v);
// Throws AssertionFailure when removing `dir` could take the root, a top-level folder, the
// home directory or one of its ancestors.
void checkRemovable(const std::string& dir);

}  // namespace twinstore

// K and V are any types nlohmann::ordered_json converts to and from; K must also be hashable.
template <class K = std::string, class V = Value>
class Twinstore {
 public:
  using EventMap = std::unordered_map<K, std::shared_ptr<twinstore::AsyncEvent>>;
  using Entry = std::pair<K, V>;

  // Opens the disk layer at cachePrefix + cacheName (prefix "./cache-" when empty; blanks in
  // the name become "-") and loads all of it into memory.
  explicit Twinstore(std::string cacheName, std::string cachePrefix = "",
                     std::shared_ptr<EventMap> events = nullptr)
      : cacheName_(std::move(cacheName)),
        cachePrefix_(std::move(cachePrefix)),
        events_(events ? std::move(events) : std::make_shared<EventMap>()) {
    std::replace(cacheName_.begin(), cacheName_.end(), ' ', '-');
    cacheDisk_ = std::make_unique<twinstore::DiskCache>((cachePrefix_.empty() ? "./cache-" : cachePrefix_) +
                                                        cacheName_);
    for (auto& [k, v] : cacheDisk_->entries())
      cacheMem_.insert_or_assign(parseJson(k).template get<K>(), parseJson(v).template get<V>());
  }
  Twinstore(const Twinstore&) = delete;
  Twinstore& operator=(const Twinstore&) = delete;

  // --- data: reads use memory only ---
  const V& at(const K& who) const {
    if (const V* v = cacheMem_.find(who)) return *v;
    throw twinstore::KeyNotFound(twinstore::notFoundMessage(Value(who)));
  }
  const V& operator[](const K& who) const { return at(who); }
  std::optional<V> get(const K& who) const {
    if (const V* v = cacheMem_.find(who)) return *v;
    return std::nullopt;
  }
  V get(const K& who, V dflt) const {
    if (const V* v = cacheMem_.find(who)) return *v;
    return dflt;
  }
  bool contains(const K& who) const { return cacheMem_.contains(who); }
  std::size_t size() const { return cacheMem_.size(); }

  // Writes memory, then disk.
  void set(const K& who, V what) {
    std::string key = twinstore::diskText(Value(who)), text = twinstore::diskText(Value(what));
    cacheMem_.insert_or_assign(who, std::move(what));
    ++version_;
    cacheDisk_->put(key, text);
  }
  // Removes from memory, then disk; KeyNotFound when memory (or then disk) lacks the key.
  void erase(const K& who) {
    Value key = who;
    if (!cacheMem_.erase(who)) throw twinstore::KeyNotFound(twinstore::notFoundMessage(key));
    ++version_;
    if (!cacheDisk_->remove(twinstore::diskText(key)))
      throw twinstore::KeyNotFound(twinstore::notFoundMessage(key));
  }
  // Empties memory, then disk.
  void clear() {
    cacheMem_.clear();
    ++version_;
    cacheDisk_->clear();
  }
  // Copies the disk's value of `who` into memory when it counts as present, and answers it.
  std::optional<V> checkDisk(const K& who) {
    auto text = cacheDisk_->get(twinstore::diskText(Value(who)));
    if (!text) return std::nullopt;
    Value v = parseJson(*text);
    if (!twinstore::countsAsPresent(v)) return std::nullopt;
    V val = v.template get<V>();
    cacheMem_.insert_or_assign(who, val);
    ++version_;
    return val;
  }
  // Removes the disk layer's directory tree, refusing directories whose loss would be
  // disastrous. Memory and locks are left as they are.
  void destroy() {
    const std::string& dir = cacheDisk_->directory();
    twinstore::checkRemovable(dir);
    if (!std::filesystem::exists(dir))
      throw std::filesystem::filesystem_error("cannot remove cache", dir,
                                              std::make_error_code(std::errc::no_such_file_or_directory));
    std::filesystem::remove_all(dir);
  }

  // --- lazy views of memory, in insertion order; a change to the store while one is being
  // consumed makes the next step throw std::logic_error ---
  struct KeyOf {
    const K& operator()(const Entry& e) const { return e.first; }
  };
  struct ValueOf {
    const V& operator()(const Entry& e) const { return e.second; }
  };
  struct EntryOf {
    const Entry& operator()(const Entry& e) const { return e; }
  };
  template <class Proj>
  class View {
   public:
    class iterator {
     public:
      using value_type = std::remove_cvref_t<std::invoke_result_t<Proj, const Entry&>>;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      explicit iterator(const Twinstore* s) : s_(s), it_(s->cacheMem_.begin()), version_(s->version_) {}
      const value_type& operator*() const {
        check();
        return Proj{}(*it_);
      }
      iterator& operator++() {
        check();
        ++it_;
        return *this;
      }
      void operator++(int) { ++*this; }
      bool operator==(std::default_sentinel_t) const {
        check();
        return it_ == s_->cacheMem_.end();
      }

     private:
      void check() const {
        if (s_->version_ != version_) throw std::logic_error("Twinstore changed while a view was being read");
      }
      const Twinstore* s_ = nullptr;
      typename OrderedMap<K, V>::const_iterator it_;  // used only while version_ is current
      std::uint64_t version_ = 0;
    };
    explicit View(const Twinstore* s) : s_(s) {}
    iterator begin() const { return iterator(s_); }
    std::default_sentinel_t end() const { return {}; }

   private:
    const Twinstore* s_;
  };
  View<KeyOf> keys() const { return View<KeyOf>(this); }
  View<KeyOf> iterkeys() const { return keys(); }
  View<EntryOf> items() const { return View<EntryOf>(this); }
  View<ValueOf> values() const { return View<ValueOf>(this); }

  // --- advisory per-key locks ---
  // Takes a free key at once; on a held key, waits for its release and returns without
  // taking it.
  boost::asio::awaitable<void> lock(K key) {
    if (auto it = events_->find(key); it != events_->end()) {
      auto ev = it->second;
      co_await ev->wait();
      co_return;
    }
    events_->emplace(std::move(key), std::make_shared<twinstore::AsyncEvent>());
  }
  // Waits while the key is held.
  boost::asio::awaitable<void> locked(K key) {
    if (auto it = events_->find(key); it != events_->end()) {
      auto ev = it->second;
      co_await ev->wait();
    }
  }
  // Releases the key and wakes all its waiters; nothing when it is free.
  void unlock(const K& key) {
    auto it = events_->find(key);
    if (it == events_->end()) return;
    auto ev = std::move(it->second);
    events_->erase(it);
    ev->set();
  }

  const std::string& cacheName() const { return cacheName_; }
  const std::string& cachePrefix() const { return cachePrefix_; }
  const OrderedMap<K, V>& cacheMem() const { return cacheMem_; }
  twinstore::DiskCache& cacheDisk() { return *cacheDisk_; }
  EventMap& events() { return *events_; }

 private:
  std::string cacheName_;
  std::string cachePrefix_;
  OrderedMap<K, V> cacheMem_;
  std::unique_ptr<twinstore::DiskCache> cacheDisk_;
  std::shared_ptr<EventMap> events_;
  std::uint64_t version_ = 0;
};

}  // namespace velkit
