#pragma once
#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkit {

// A map that iterates in insertion order (erasure keeps the order of the rest; a key erased
// and stored again goes to the end; assigning to a present key keeps its place).
//
// Lookup, insertion and erasure take constant time, erasure amortised: the entries sit in a
// vector of slots in insertion order and a hash index maps each key to its slot. Erasing
// empties the slot; once the empty slots outnumber the live entries, one pass closes the gaps,
// so iteration never walks more than twice the entries.
//
// Iterators are bidirectional. nth(n), the entry at position n, takes constant time while no
// gap is open (the usual state of a map that only grows) and walks the slots otherwise.
// Insertion may invalidate iterators, pointers and references (the vector grows); erasure
// invalidates those to the erased entry, and all of them when it closes the gaps.
template <class K, class V>
class OrderedMap {
  using Slot = std::optional<std::pair<K, V>>;

  template <bool Const>
  class Iter {
    using SlotPtr = std::conditional_t<Const, const Slot*, Slot*>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = std::pair<K, V>;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    Iter() = default;
    // iterator to const_iterator (a template, so that it never counts as a copy constructor)
    template <bool C = Const>
      requires C
    Iter(const Iter<false>& o) : p_(o.p_), end_(o.end_) {}  // NOLINT: implicit on purpose

    reference operator*() const { return **p_; }
    pointer operator->() const { return &**p_; }
    Iter& operator++() {
      ++p_;
      skipGaps();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    // A live slot always precedes a position other than begin().
    Iter& operator--() {
      do --p_;
      while (!*p_);
      return *this;
    }
    Iter operator--(int) {
      Iter old = *this;
      --*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.p_ == b.p_; }

   private:
    friend class OrderedMap;
    friend class Iter<!Const>;
    Iter(SlotPtr p, SlotPtr end) : p_(p), end_(end) { skipGaps(); }
    void skipGaps() {
      while (p_ != end_ && !*p_) ++p_;
    }
    SlotPtr p_ = nullptr;
    SlotPtr end_ = nullptr;
  };

 public:
  using value_type = std::pair<K, V>;
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  bool contains(const K& k) const { return index_.count(k) != 0; }
  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }

  V* find(const K& k) {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &slots_[it->second]->second;
  }
  const V* find(const K& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &slots_[it->second]->second;
  }
  V& at(const K& k) {
    if (auto* v = find(k)) return *v;
    throw std::out_of_range("key not found");
  }
  const V& at(const K& k) const {
    if (auto* v = find(k)) return *v;
    throw std::out_of_range("key not found");
  }
  // Inserts at the end when absent; answers the stored value.
  V& operator[](const K& k) {
    if (auto* v = find(k)) return *v;
    auto [it, inserted] = index_.emplace(k, slots_.size());
    try {
      slots_.emplace_back(std::in_place, k, V{});
    } catch (...) {
      index_.erase(it);
      throw;
    }
    return slots_.back()->second;
  }
  V& insert_or_assign(const K& k, V v) { return (*this)[k] = std::move(v); }
  bool erase(const K& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return false;
    std::size_t pos = it->second;
    index_.erase(it);
    slots_[pos].reset();
    ++gaps_;
    while (!slots_.empty() && !slots_.back()) {  // gaps at the end cost nothing to close
      slots_.pop_back();
      --gaps_;
    }
    if (gaps_ > index_.size()) closeGaps();
    return true;
  }
  void clear() {
    slots_.clear();
    index_.clear();
    gaps_ = 0;
  }

  // The entry at position n in insertion order; end() when n >= size().
  iterator nth(std::size_t n) { return nthFrom<iterator>(slots_.data(), n); }
  const_iterator nth(std::size_t n) const { return nthFrom<const_iterator>(slots_.data(), n); }

  iterator begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
  iterator end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  const_iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

 private:
  template <class It, class SlotPtr>
  It nthFrom(SlotPtr base, std::size_t n) const {
    SlotPtr end = base + slots_.size();
    if (n >= size()) return It(end, end);
    if (gaps_ == 0) return It(base + n, end);
    It it(base, end);
    while (n--) ++it;
    return it;
  }
  // Moves the live entries to the front, in order, and drops the empty slots.
  void closeGaps() {
    std::size_t w = 0;
    for (std::size_t r = 0; r < slots_.size(); ++r) {
      if (!slots_[r]) continue;
      if (w != r) {
        slots_[w] = std::move(slots_[r]);
        index_.find(slots_[w]->first)->second = w;
      }
      ++w;
    }
    slots_.resize(w);
    gaps_ = 0;
  }

  std::vector<Slot> slots_;
  std::unordered_map<K, std::size_t> index_;
  std::size_t gaps_ = 0;  // empty slots before the last live one
};

}  // namespace velkit
