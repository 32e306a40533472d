#pragma once
// Whole numbers from the cells of the research tables: one reading for counts, sizes and levels.
#include <cstdint>
#include <optional>
#include <string_view>

#include "velkit/table/cell.hpp"

namespace quorvane {

// A bool as 0 or 1, an integer as itself, a real truncated toward zero; none for any other
// kind. NaN, an infinity, or a real beyond 64 bits throws velkit::ValueError
// "cannot convert <real> to an integer".
std::optional<std::int64_t> numberAsWhole(const velkit::Cell& cell);

// The same, and a text read as a whole-number numeral (blanks around allowed; a text that is no
// numeral throws velkit::ValueError); none for a cell with no number (missing, a date, a time).
std::optional<std::int64_t> wholeOfCell(const velkit::Cell& cell);

// The same, where a cell with no number throws velkit::ValueError "<what> is not a number: <cell>".
std::int64_t wholeOfCell(const velkit::Cell& cell, std::string_view what);

}  // namespace quorvane
