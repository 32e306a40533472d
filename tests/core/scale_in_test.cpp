// The scale-in ladder.
#include <gtest/gtest.h>

#include "quorvane/core/scale_in.hpp"

namespace {

using namespace quorvane;

// Ten over four rungs gives 3, 3, 2, 2: the earliest rungs take the remainder. Prices step down
// for a buy and up for a sell, with steps growing evenly from `lo` to `hi`: 0.1, 0.2, 0.3 lead
// from 10 to 9.9, 9.7, 9.4.
TEST(ScaleInLadder, SplitsTheQuantityAndWidensTheSteps) {
  using Rungs = std::vector<std::pair<double, double>>;
  struct Case {
    double total;
    // An upper bound: a total of 2.5 fills only two, the last taking the fraction.
    int rungs;
    double start;
    bool buy;
    double lo, hi;
    Rungs want;
  } cases[] = {
      {100, 4, 150, true, 0.25, 0.25, {{25, 150}, {25, 149.75}, {25, 149.5}, {25, 149.25}}},
      {10, 4, 150, false, 0.25, 0.25, {{3, 150}, {3, 150.25}, {2, 150.5}, {2, 150.75}}},
      {10, 4, 10, true, 0.1, 0.3, {{3, 10}, {3, 9.9}, {2, 9.7}, {2, 9.4}}},
      {3, 4, 5, true, 0.05, 0.05, {{1, 5}, {1, 4.95}, {1, 4.9}}},
      {2.5, 4, 5, true, 0.05, 0.05, {{1, 5}, {1.5, 4.95}}},
      {0.5, 4, 5, true, 0.05, 0.05, {{0.5, 5}}},
      {5, 2, 1.01, true, 0.01, 0.5, {{3, 1.01}, {2, 1.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    Rungs got;
    for (const auto& r : scaleInLadder(c.total, c.rungs, c.start, c.buy, c.lo, c.hi, 0.01))
      got.emplace_back(r.quantity, r.price);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
