// Whole numbers from number cells, as the consensus and company-report tables read their counts.
#include <gtest/gtest.h>

#include <limits>

#include "quorvane/cmds/quotes/whole_number.hpp"
#include "velkit/errors.hpp"

namespace whole_number_test {

using quorvane::numberAsWhole;
using velkit::Cell;

Cell real(double v) { return Cell(std::in_place_type<double>, v); }

TEST(WholeNumber, NumbersTruncateOtherKindsGiveNone) {
  EXPECT_EQ(numberAsWhole(Cell(std::in_place_type<bool>, true)), 1);
  EXPECT_EQ(numberAsWhole(Cell(std::in_place_type<std::int64_t>, -7)), -7);
  EXPECT_EQ(numberAsWhole(real(12.9)), 12);
  EXPECT_EQ(numberAsWhole(real(-12.9)), -12);
  EXPECT_EQ(numberAsWhole(Cell(std::in_place_type<std::string>, "12")), std::nullopt);
  EXPECT_EQ(numberAsWhole(Cell()), std::nullopt);
}

TEST(WholeNumber, RealsWithoutAWholeNumberThrow) {
  for (double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e19}) {
    try {
      numberAsWhole(real(x));
      ADD_FAILURE() << x;
    } catch (const velkit::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot convert " + velkit::realText(x) + " to an integer");
    }
  }
}

}  // namespace whole_number_test
