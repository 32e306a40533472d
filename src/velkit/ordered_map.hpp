#pragma once
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkit {

// A map that iterates in insertion order (erasure keeps the order of the rest).
template <class K, class V>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  bool contains(const K& k) const { return index_.count(k) != 0; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  V* find(const K& k) {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  const V* find(const K& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &items_[it->second].second;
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
    index_.emplace(k, items_.size());
    items_.emplace_back(k, V{});
    return items_.back().second;
  }
  V& insert_or_assign(const K& k, V v) { return (*this)[k] = std::move(v); }
  bool erase(const K& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return false;
    std::size_t pos = it->second;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
    index_.erase(it);
    for (auto& [key, p] : index_)
      if (p > pos) --p;
    return true;
  }
  void clear() {
    items_.clear();
    index_.clear();
  }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

 private:
  std::vector<value_type> items_;
  std::unordered_map<K, std::size_t> index_;
};

}  // namespace velkit
