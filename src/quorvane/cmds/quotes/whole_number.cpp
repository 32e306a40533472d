/*
 * Reads cells as 64-bit whole numbers in three layers, each calling the one before: numeric kinds
 * first, then texts, then a form that throws where the others answer none.
 */
#include "quorvane/cmds/quotes/whole_number.hpp"

#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

std::optional<std::int64_t> numberAsWhole(const velkit::Cell& cell) {
  if (const auto* b = std::get_if<bool>(&cell)) return *b ? 1 : 0;
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return *i;
  if (const auto* x = std::get_if<double>(&cell)) {
    // A real without a 64-bit value throws instead of answering none, so an empty result means
    // only that the cell is of another kind.
    auto whole = velkit::wholeOfReal(*x);
    if (!whole) throw velkit::ValueError("cannot convert " + velkit::realText(*x) + " to an integer");
    return static_cast<std::int64_t>(*whole);
  }
  return std::nullopt;
}

std::optional<std::int64_t> wholeOfCell(const velkit::Cell& cell) {
  if (auto n = numberAsWhole(cell)) return n;
  if (const auto* text = std::get_if<std::string>(&cell)) return velkit::pyInt(*text);
  return std::nullopt;
}

std::int64_t wholeOfCell(const velkit::Cell& cell, std::string_view what) {
  if (auto n = wholeOfCell(cell)) return *n;
  throw velkit::ValueError(std::string(what) + " is not a number: " + velkit::cellText(cell));
}

}  // namespace quorvane
