// Whole numbers from table cells, as the research commands read counts, sizes and levels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvane/cmds/quotes/whole_number.hpp"
#include "velkit/errors.hpp"

namespace whole_number_test {

using quorvane::numberAsWhole;
using quorvane::wholeOfCell;
using velkit::Cell;

// Checks two ways of turning a table cell into a 64-bit whole number. numberAsWhole yields none
// for text and empty cells, while wholeOfCell also reads numerals and, given a name, fails on a
// cell it cannot read. Both cut reals toward zero and throw ValueError when no 64-bit result
// exists. This helper wraps a double as a real cell for the tests.
Cell real(double v) { return Cell(std::in_place_type<double>, v); }

TEST(WholeNumber, NumbersTruncateOtherKindsGiveNone) {
  EXPECT_EQ(numberAsWhole(Cell(std::in_place_type<bool>, true)), 1);
  EXPECT_EQ(numberAsWhole(Cell(std::in_place_type<std::int64_t>, -7)), -7);
  EXPECT_EQ(numberAsWhole(real(12.9)), 12);
  EXPECT_EQ(numberAsWhole(real(-12.9)), -12);
  EXPECT_EQ(numberAsWhole(Cell(std::in_place_type<std::string>, "12")), std::nullopt);
  EXPECT_EQ(numberAsWhole(Cell()), std::nullopt);
}

// Every real whose whole part fits 64 bits is read, up to the bounds themselves.
TEST(WholeNumber, RealsUpToTheBoundsOfSixtyFourBits) {
  const double belowTop = std::nextafter(0x1p63, 0.0);  // 2^63 - 1024
  EXPECT_EQ(numberAsWhole(real(belowTop)), static_cast<std::int64_t>(belowTop));
  EXPECT_EQ(numberAsWhole(real(9.2e18)), static_cast<std::int64_t>(9.2e18));
  // -2^63 is exactly representable as a double and equals the smallest int64, so the lower bound
  // is inclusive; 2^63 is one past the largest and throws in the next test.
  EXPECT_EQ(numberAsWhole(real(-0x1p63)), std::numeric_limits<std::int64_t>::min());
}

TEST(WholeNumber, RealsWithoutAWholeNumberThrow) {
  for (double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e19, 0x1p63,
                   -0x1p64}) {
    try {
      numberAsWhole(real(x));
      // Reached only when nothing was thrown; it records the value and lets the loop go on to the
      // rest.
      ADD_FAILURE() << x;
    } catch (const velkit::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot convert " + velkit::realText(x) + " to an integer");
    }
  }
}

// The reading with a name: numbers and numerals only, a bad cell failing with a message naming it.
TEST(WholeNumber, CellsReadWithTheirName) {
  EXPECT_EQ(wholeOfCell(Cell(std::in_place_type<std::int64_t>, 42), "size"), 42);
  EXPECT_EQ(wholeOfCell(real(-12.7), "size"), -12);
  EXPECT_EQ(wholeOfCell(Cell(std::in_place_type<std::string>, " 7 "), "size"), 7);
  EXPECT_EQ(wholeOfCell(Cell(std::in_place_type<bool>, true), "size"), 1);
  // With no name given, an empty cell is none; with "level" it fails below.
  EXPECT_EQ(wholeOfCell(Cell()), std::nullopt);
  auto failure = [](const Cell& c) {
    try {
      wholeOfCell(c, "level");
    } catch (const velkit::ValueError& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failure(real(std::numeric_limits<double>::quiet_NaN())), "cannot convert NaN to an integer");
  EXPECT_EQ(failure(real(1e19)), "cannot convert 1e+19 to an integer");
  EXPECT_EQ(failure(Cell(date::year(2024) / 3 / 5)), "level is not a number: 2024-03-05");
  EXPECT_EQ(failure(Cell()), "level is not a number: ");
  // Text with a fraction is refused, not cut to 12 as a real would be; the wording is left open.
  EXPECT_NE(failure(Cell(std::in_place_type<std::string>, "12.5")), "no failure");
}

}  // namespace whole_number_test
