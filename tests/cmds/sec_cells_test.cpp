// The tolerant cell conversions of the SEC research commands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvane/cmds/quotes/sec/sec_cells.hpp"
#include "velkit/errors.hpp"

namespace sec_cells_test {

using namespace quorvane::seccells;
using velkit::Cell;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// These helpers name the cell's alternative outright, so a test value cannot land in another kind
// through an implicit conversion.
Cell integer(std::int64_t v) { return Cell(std::in_place_type<std::int64_t>, v); }
Cell real(double v) { return Cell(std::in_place_type<double>, v); }
Cell text(const char* v) { return Cell(std::in_place_type<std::string>, v); }

TEST(SecCells, ConversionsOfEveryKindOfCell) {
  struct Case {
    Cell cell;
    std::string asText;
    long long asInteger;
    double asReal;  // NaN: expect NaN
  };
  // A real is cut toward zero as an integer, so 12.7 gives 12 and -12.7 gives -12, yet the text
  // "12.5" gives 0 because it is not a whole number. Text that is no number, a thousands comma
  // included, gives 0 both ways. toText keeps the blanks around " 12 ", while the number
  // conversions ignore them.
  std::vector<Case> cases = {
      {Cell(), "", 0, 0.0},
      {integer(42), "42", 42, 42.0},
      {real(12.7), "12.7", 12, 12.7},
      {real(-12.7), "-12.7", -12, -12.7},
      {real(100.0), "100.0", 100, 100.0},
      {real(kNaN), "nan", 0, kNaN},
      {text(" 12 "), " 12 ", 12, 12.0},
      {text("12.5"), "12.5", 0, 12.5},
      {text("1,000"), "1,000", 0, 0.0},
      {text("n/a"), "n/a", 0, 0.0},
      {text("nan"), "nan", 0, kNaN},
      {Cell(std::in_place_type<bool>, true), "True", 1, 1.0},
      {Cell(date::year(2024) / 3 / 5), "2024-03-05", 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asText);
    EXPECT_EQ(toText(c.cell), c.asText);
    EXPECT_EQ(toInteger(c.cell), c.asInteger);
    // NaN compares unequal even to itself, so it needs a test of its own.
    if (std::isnan(c.asReal))
      EXPECT_TRUE(std::isnan(toReal(c.cell)));
    else
      EXPECT_EQ(toReal(c.cell), c.asReal);
  }
  EXPECT_EQ(toReal(text("inf")), kInf);
  EXPECT_EQ(toText(real(kInf)), "inf");
  // An infinite (or too large) real is no integer: the failure is the caller's.
  EXPECT_THROW(toInteger(real(kInf)), velkit::ValueError);
  // 1e30 is finite but far beyond the 64-bit range, which ends near 9.2e18.
  EXPECT_THROW(toInteger(real(1e30)), velkit::ValueError);
  // Blanks are taken off both ends, tabs and newlines included, and a text of blanks alone becomes
  // empty.
  EXPECT_EQ(strip(" \t AAPL \n"), "AAPL");
  EXPECT_EQ(strip("   "), "");
}

}  // namespace sec_cells_test
