#pragma once
// Whole numbers from the number cells of the quote tables.
#include <cstdint>
#include <optional>

#include "velkit/table/cell.hpp"

namespace quorvane {

// A bool as 0 or 1, an integer as itself, a real truncated toward zero; none for any other
// kind. NaN, an infinity, or a real beyond 64 bits throws velkit::ValueError
// "cannot convert <real> to an integer".
std::optional<std::int64_t> numberAsWhole(const velkit::Cell& cell);

}  // namespace quorvane
