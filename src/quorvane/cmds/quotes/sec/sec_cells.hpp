#pragma once
// Reading the cells of the SEC client's tables into result values: the conversions
// shared by the SEC research commands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velkit/table/cell.hpp"
#include "velkit/table/table.hpp"

namespace quorvane::seccells {

// The text without surrounding white space.
std::string strip(std::string_view text);

// Nothing gives ""; a text is itself; any other cell its text form (a real as Python writes
// it, so NaN gives "nan"; a date "YYYY-MM-DD").
std::string toText(const velkit::Cell& cell);
// Nothing gives 0; an integer is itself, a bool 0 or 1, a real truncated toward zero, a text
// an integer numeral (blanks around allowed). NaN, other texts and other kinds give 0; an
// infinite real, or one beyond 64 bits, throws velkit::ValueError.
long long toInteger(const velkit::Cell& cell);
// Nothing gives 0.0; numbers as reals (NaN stays NaN), numeral texts parsed ("nan" and
// "inf" included); other texts and other kinds give 0.0.
double toReal(const velkit::Cell& cell);

}  // namespace quorvane::seccells
