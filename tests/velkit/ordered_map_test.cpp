/*
 * Checks that a map keeps its keys in insertion order through assignment, erasure and reinsertion.
 * Scripted steps and long random runs are both applied to the map and to a plain list beside it,
 * and one helper then compares the ways of reading the order with the expected pairs. A last test
 * uses values that can only be moved, to show that they survive the closing of gaps and can be
 * changed through iterators.
 */
#include "velkit/ordered_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using velkit::OrderedMap;

namespace {

using Map = OrderedMap<std::string, int>;
using Pairs = std::vector<std::pair<std::string, int>>;

Pairs forward(const Map& m) { return {m.begin(), m.end()}; }

// Steps back before each read, because end() has no element; an empty map thus reads nothing. The
// result is reversed so that it can be compared with the same expected list as the forward
// reading.
Pairs backward(const Map& m) {
  Pairs out;
  for (auto it = m.end(); it != m.begin();) {
    --it;
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Every way of reading the order agrees with `want`: forward and backward iteration, nth, find.
void expectOrder(const Map& m, const Pairs& want, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(forward(m), want);
  EXPECT_EQ(backward(m), want);
  // Stops here on a wrong size, so that the loop below does not dereference positions the map
  // lacks. It leaves only this helper; the calling test goes on.
  ASSERT_EQ(m.size(), want.size());
  EXPECT_EQ(m.empty(), want.empty());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(*m.nth(i), want[i]) << "position " << i;
    const int* v = m.find(want[i].first);
    EXPECT_TRUE(v && *v == want[i].second) << want[i].first;
  }
  EXPECT_TRUE(m.nth(want.size()) == m.end());
}

}  // namespace

TEST(OrderedMap, InsertionOrderThroughAssignmentErasureAndReinsertion) {
  // Each step: "+k=v" stores, "-k" erases (with the answer erase must give).
  struct Case {
    std::string name;
    std::vector<std::string> steps;
    Pairs want;
  } cases[] = {
      {"assignment keeps the place", {"+a=1", "+b=2", "+c=3", "+a=9"}, {{"a", 9}, {"b", 2}, {"c", 3}}},
      {"erase first", {"+a=1", "+b=2", "+c=3", "-a"}, {{"b", 2}, {"c", 3}}},
      {"erase middle", {"+a=1", "+b=2", "+c=3", "-b"}, {{"a", 1}, {"c", 3}}},
      {"erase last, then store", {"+a=1", "+b=2", "+c=3", "-c", "+d=4"}, {{"a", 1}, {"b", 2}, {"d", 4}}},
      {"erased key comes back at the end", {"+a=1", "+b=2", "+c=3", "-a", "+a=5"}, {{"b", 2}, {"c", 3}, {"a", 5}}},
      {"erase an absent key changes nothing", {"+a=1", "-x", "+b=2", "-a", "-a"}, {{"b", 2}}},
      {"erase everything, then store", {"+a=1", "+b=2", "-b", "-a", "+c=3"}, {{"c", 3}}},
      {"gaps before the last entry, then more",
       {"+a=1", "+b=2", "+c=3", "+d=4", "-b", "-c", "+e=5", "-a", "+b=6"},
       {{"d", 4}, {"e", 5}, {"b", 6}}},
      {"gaps closed, then assignment and erasure",
       {"+a=1", "+b=2", "+c=3", "+d=4", "+e=5", "-a", "-b", "-c", "+d=7", "-e", "+f=8"},
       {{"d", 7}, {"f", 8}}},
  };
  for (const auto& c : cases) {
    Map m;
    std::vector<std::string> present;
    for (const auto& step : c.steps) {
      // For "+a=1" the '=' is at 2, so one character is taken: "a". For "-a" there is no '=', the
      // length becomes huge, and substr cuts it at the end of the string.
      std::string key = step.substr(1, step.find('=') - 1);
      if (step[0] == '+') {
        bool had = std::find(present.begin(), present.end(), key) != present.end();
        m.insert_or_assign(key, std::stoi(step.substr(step.find('=') + 1)));
        if (!had) present.push_back(key);
      } else {
        // The list of present keys supplies the answer erase must give: in "-a", "-a" the first
        // finds the key and the second does not.
        auto at = std::find(present.begin(), present.end(), key);
        EXPECT_EQ(m.erase(key), at != present.end()) << c.name << ": " << step;
        if (at != present.end()) present.erase(at);
      }
    }
    expectOrder(m, c.want, c.name);
    // No case stores "x"; one only tries to erase it, which must not create it.
    EXPECT_FALSE(m.contains("x"));
  }
}

TEST(OrderedMap, MatchesAPlainListUnderLongRandomSequences) {
  // A small key space makes erase-then-reinsert, runs of erasures and gap closing frequent.
  std::mt19937 rng(12345);
  // Three keys keep the map near empty, while 400 let long stretches of entries and gaps build up.
  // The generator is seeded once with a constant, so a failing run can be repeated.
  for (int keySpace : {3, 40, 400}) {
    Map m;
    Pairs model;
    for (int step = 0; step < 20000; ++step) {
      std::string key("k");
      key += std::to_string(rng() % static_cast<unsigned>(keySpace));
      auto at = std::find_if(model.begin(), model.end(), [&](const auto& p) { return p.first == key; });
      // Of the five draws two erase, one adds through operator[], and two store. `at` was looked
      // up before the switch and stays valid because each branch changes the model only as its
      // last act.
      switch (rng() % 5) {
        case 0:
        case 1: {  // erasures come as often as stores, so the map keeps shrinking and growing
          EXPECT_EQ(m.erase(key), at != model.end());
          if (at != model.end()) model.erase(at);
          break;
        }
        case 2: {
          // An absent key must start from zero here, which is why the model gets 1 for it.
          m[key] += 1;
          if (at == model.end()) model.emplace_back(key, 1);
          else at->second += 1;
          break;
        }
        default: {
          int v = static_cast<int>(rng() % 1000);
          m.insert_or_assign(key, v);
          if (at == model.end()) model.emplace_back(key, v);
          else at->second = v;
        }
      }
      // A full comparison walks the whole map several times, so the larger key spaces are compared
      // only at every 97th step.
      if (step % 97 == 0 || keySpace == 3) expectOrder(m, model, "key space " + std::to_string(keySpace));
      // Without this, one wrong step would be reported again by thousands of later ones.
      if (::testing::Test::HasFailure()) return;
    }
    expectOrder(m, model, "end");
    m.clear();
    expectOrder(m, {}, "cleared");
  }
}

TEST(OrderedMap, IteratorsWriteThroughAndValuesMoveWhenGapsClose) {
  OrderedMap<int, std::unique_ptr<std::string>> m;
  std::vector<const std::string*> addresses;
  for (int i = 0; i < 100; ++i) {
    m[i] = std::make_unique<std::string>(std::to_string(i));
    // This is the address of the string on the heap, not of the map's slot. It stays the same when
    // the unique_ptr moves to another slot, so it can be compared after the gaps have closed.
    addresses.push_back(m[i].get());
  }
  for (int i = 0; i < 90; ++i) m.erase(i);  // closes the gaps on the way
  ASSERT_EQ(m.size(), 10u);
  int expected = 90;
  for (const auto& [k, v] : m) {
    EXPECT_EQ(k, expected);
    EXPECT_EQ(*v, std::to_string(expected));
    EXPECT_EQ(v.get(), addresses[static_cast<std::size_t>(expected)]);  // moved, never copied
    ++expected;
  }
  EXPECT_EQ(expected, 100);

  // Writing through an iterator, and a const_iterator made from an iterator.
  for (auto it = m.begin(); it != m.end(); ++it) *it->second += "!";
  OrderedMap<int, std::unique_ptr<std::string>>::const_iterator first = m.begin();
  EXPECT_EQ(*first->second, "90!");
  EXPECT_TRUE(first == m.begin());
  EXPECT_EQ(*std::prev(m.end())->second, "99!");
  EXPECT_EQ(std::distance(m.begin(), m.end()), 10);
  EXPECT_EQ(m.nth(3)->first, 93);

  OrderedMap<int, int> empty;
  EXPECT_TRUE(empty.begin() == empty.end());
  EXPECT_TRUE(empty.nth(0) == empty.end());
  // Unlike operator[], at() must not insert a missing key.
  EXPECT_THROW(empty.at(1), std::out_of_range);
}
