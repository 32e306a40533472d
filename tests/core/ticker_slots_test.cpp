// The slots that turn quote updates away: a watched ticker is never turned away, whatever the
// tickers' addresses and however often they were watched and let go; most others are.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/ticker_slots.hpp"

using namespace quorvane;

TEST(TickerSlots, AWatchedTickerIsNeverTurnedAway) {
  std::vector<Ticker> tickers(3000);
  std::vector<int> watches(tickers.size());
  TickerSlots slots;
  std::mt19937 rng(5);
  auto check = [&] {
    std::size_t others = 0, passed = 0;
    for (std::size_t j = 0; j < tickers.size(); ++j) {
      if (watches[j] > 0) {
        ASSERT_TRUE(slots.mayHold(&tickers[j])) << j;
      } else {
        ++others;
        passed += slots.mayHold(&tickers[j]);
      }
    }
    EXPECT_LT(passed * 4, others) << "most tickers no one watches are turned away";
  };
  // A ticker is watched by several listeners' entries at once, and let go of one at a time.
  for (int step = 0; step < 20000; ++step) {
    const std::size_t i = rng() % 200 * 15;
    if (watches[i] > 0 && rng() % 2) {
      slots.remove(&tickers[i]);
      --watches[i];
    } else {
      slots.add(&tickers[i]);
      ++watches[i];
    }
    if (step % 2000 == 0) check();
  }
  check();
  for (std::size_t j = 0; j < tickers.size(); ++j)
    for (; watches[j] > 0; --watches[j]) slots.remove(&tickers[j]);
  for (const auto& t : tickers) EXPECT_FALSE(slots.mayHold(&t));
  slots.add(&tickers[7]);
  slots.clear();
  EXPECT_FALSE(slots.mayHold(&tickers[7]));
}

// Every road that changes the index keeps its slots: after any mix of adds, assignments, erasures
// and filtered erasures, a ticker is found exactly when it is in the index, with its value.
TEST(TickerIndex, FindsExactlyTheTickersItHolds) {
  std::vector<Ticker> tickers(500);
  std::vector<int> held(tickers.size(), -1);  // the value held, or -1
  TickerIndex<int> index;
  std::mt19937 rng(11);
  auto check = [&] {
    for (std::size_t j = 0; j < tickers.size(); ++j) {
      const int* found = index.find(&tickers[j]);
      if (held[j] < 0) {
        ASSERT_EQ(found, nullptr) << j;
      } else {
        ASSERT_NE(found, nullptr) << j;
        ASSERT_EQ(*found, held[j]) << j;
      }
    }
  };
  for (int step = 0; step < 20000; ++step) {
    const std::size_t i = rng() % tickers.size();
    switch (rng() % 5) {
      case 0: {
        auto [value, created] = index.emplace(&tickers[i]);
        ASSERT_EQ(created, held[i] < 0) << i;
        if (created) value = held[i] = step % 7;
        break;
      }
      case 1:
        index.assign(&tickers[i], held[i] = step % 7);
        break;
      case 2:
      case 3:
        index.erase(&tickers[i]);
        held[i] = -1;
        break;
      default:
        if (step % 100 == 0) {
          index.eraseIf([](int v) { return v == 3; });
          for (int& h : held)
            if (h == 3) h = -1;
        }
    }
    if (step % 1000 == 0) check();
  }
  check();
  index.clear();
  for (int& h : held) h = -1;
  check();
}
