/*
 * Pins how prices are turned into text and how values are rounded to a step, each through a table
 * of cases compared exactly. The bad inputs of the rounding, NaN and steps that are not positive,
 * are checked after its table.
 */
#include "velkit/numeric/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velkit/errors.hpp"

using namespace velkit;

// 2.675 gives "2.67" because the nearest double lies just below 2.675. 0.99999 gives "1.00", so a
// price that rounds up to one also takes the two decimals of larger prices.
TEST(FmtPrice, TextsByMagnitude) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double price;
    const char* text;
  } cases[] = {
      {1234.5, "1,234.50"},
      {-1234.567, "-1,234.57"},
      {2.675, "2.67"},
      {1.0, "1.00"},
      {0.0, "0.00"},
      {-12.0, "-12.00"},
      {1e9, "1,000,000,000.00"},
      {0.5, "0.50"},
      {0.05, "0.05"},
      {-0.05, "-0.05"},
      {0.1234, "0.1234"},
      {0.12345, "0.1235"},
      {0.0012345, "0.001234"},
      {0.00001234, "0.00001234"},
      {0.99999, "1.00"},
      {1e-9, "0.00"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtPrice(c.price), c.text) << c.price;
}

// Without `up` a tie goes away from zero: 5002.5 gives 5005 and -5002.5 gives -5005. With `up`,
// 5001 goes to 5005 but 5000, already on a step, stays.
TEST(RoundNear, NearestOrUpToTheStep) {
  struct Case {
    double increment, value;
    bool up;
    double rounded;
  } cases[] = {
      {5, 5002.4, false, 5000},  {5, 5002.5, false, 5005},  {5, 5002.6, false, 5005}, {5, 5001, true, 5005},
      {5, 5000, true, 5000},     {5, -5002.5, false, -5005}, {0.05, 1.149, false, 1.15}, {0.05, 1.126, true, 1.15},
      {0.1, 1.1, true, 1.1},     {0.05, 4.35, true, 4.35},   {0.25, 0.1, false, 0.0},   {0.01, 2.6749, false, 2.67},
      {25, 4987.3, false, 4975}, {1, -0.4, false, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(roundnear(c.increment, c.value, c.up), c.rounded) << c.increment << " " << c.value << " " << c.up;
  // The table cannot see a negative zero, since -0.0 == 0.0 holds.
  EXPECT_FALSE(std::signbit(roundnear(1, -0.4)));
  EXPECT_TRUE(std::isnan(roundnear(5, std::nan(""))));
  for (double bad : {0.0, -5.0, std::nan("")}) EXPECT_THROW(roundnear(bad, 10), ValueError);
}
