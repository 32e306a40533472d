// The market's cache: never more entries than its capacity, a value always the one made for its
// key, and a value handed out stays whole after its entry is dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorvane/sim/bounded_cache.hpp"

using quorvane::sim::BoundedCache;

TEST(BoundedCache, KeepsItsBoundAndTheValuesMadeForEachKey) {
  struct Case {
    std::size_t capacity;
    std::vector<int> keys;  // asked in this order
    std::size_t held;       // the capacity it holds: the one asked, made even and at least 2
    int made;               // values made: a key is made again once both generations dropped it
  };
  const std::vector<Case> cases = {
      {1, {1, 2, 1, 2}, 2, 2},
      {4, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2}, 4, 10},
      {8, {1, 1, 1, 2, 3, 2, 3, 9, 10, 11, 12, 13, 14, 1}, 8, 10},
      {16, std::vector<int>(100, 7), 16, 1},
  };
  for (const auto& c : cases) {
    BoundedCache<int, std::string> cache(c.capacity);
    EXPECT_EQ(cache.capacity(), c.held);
    int made = 0;
    for (int k : c.keys) {
      EXPECT_EQ(cache.get(k, [&] { ++made; return std::to_string(k * 10); }), std::to_string(k * 10));
      EXPECT_LE(cache.size(), cache.capacity()) << "capacity " << c.capacity;
    }
    EXPECT_EQ(made, c.made) << "capacity " << c.capacity;
  }
  // A key asked again while it is kept is not made again.
  BoundedCache<int, int> cache(8);
  int made = 0;
  for (int round = 0; round < 3; ++round)
    for (int k = 0; k < 4; ++k) cache.get(k, [&] { return ++made; });
  EXPECT_EQ(made, 4);
  EXPECT_EQ(cache.read(2, [] { return -1; }, [](const int& v) { return v * 100; }), 300);
}

TEST(BoundedCache, AValueHandedOutOutlivesItsEntry) {
  BoundedCache<int, std::shared_ptr<const std::vector<int>>> cache(2);
  auto first = cache.get(1, [] { return std::make_shared<const std::vector<int>>(1000, 1); });
  for (int k = 2; k < 50; ++k) cache.get(k, [k] { return std::make_shared<const std::vector<int>>(1000, k); });
  EXPECT_LE(cache.size(), 2u);
  ASSERT_EQ(first->size(), 1000u);
  EXPECT_EQ(first->back(), 1);
}
