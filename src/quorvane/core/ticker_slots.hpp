#pragma once
// The tickers a listener watches, counted by a slot of each one's address. An update of a ticker
// whose slot is empty (most quotes, watched by no one) is turned away without a lookup in the
// listener's index, whose cost depends on where that index's entries happen to lie.
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace quorvane {

struct Ticker;

class TickerSlots {
 public:
  void add(const Ticker* t) { ++counts_[slotOf(t)]; }
  // `t` must have been added.
  void remove(const Ticker* t) { --counts_[slotOf(t)]; }
  void clear() { counts_.fill(0); }
  // False only when `t` is not watched; true for a watched one, and seldom for another.
  bool mayHold(const Ticker* t) const { return counts_[slotOf(t)] != 0; }

 private:
  // The address's bits spread by a multiplication, the slot taken from the top ones.
  static std::size_t slotOf(const Ticker* t) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(t) * 0x9E3779B97F4A7C15ULL) >> 52);
  }
  std::array<std::uint32_t, 4096> counts_{};
};

// A listener's index of the tickers it watches, each with its `V`, with the slots of its keys kept
// beside it: every change of the index passes here, so the two never disagree.
template <class V>
class TickerIndex {
 public:
  // The value of a watched ticker; null for any other, most often without a lookup.
  V* find(const Ticker* t) { return slots_.mayHold(t) ? lookup(t) : nullptr; }
  // The value of `t`, made empty when `t` was not watched; the flag says whether it was made.
  std::pair<V&, bool> emplace(const Ticker* t) {
    auto [it, created] = map_.try_emplace(t);
    if (created) slots_.add(t);
    return {it->second, created};
  }
  void assign(const Ticker* t, V v) {
    if (map_.insert_or_assign(t, std::move(v)).second) slots_.add(t);
  }
  void erase(const Ticker* t) {
    if (map_.erase(t) != 0) slots_.remove(t);
  }
  // Drops every ticker whose value `pred` answers true for.
  template <class Pred>
  void eraseIf(Pred pred) {
    std::erase_if(map_, [&](const auto& entry) {
      if (!pred(entry.second)) return false;
      slots_.remove(entry.first);
      return true;
    });
  }
  void clear() {
    map_.clear();
    slots_.clear();
  }

 private:
  // Out of line, so that a caller's path for an unwatched ticker needs no frame of its own (the
  // map's lookup takes its key by address).
  [[gnu::noinline]] V* lookup(const Ticker* t) {
    auto it = map_.find(t);
    return it == map_.end() ? nullptr : &it->second;
  }
  std::unordered_map<const Ticker*, V> map_;
  TickerSlots slots_;
};

}  // namespace quorvane
