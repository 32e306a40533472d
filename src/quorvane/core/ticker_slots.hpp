#pragma once
// The tickers a listener watches, counted by a slot of each one's address. An update of a ticker
// whose slot is empty (most quotes, watched by no one) is turned away without a lookup in the
// listener's index, whose cost depends on where that index's entries happen to lie.
#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace quorvane
