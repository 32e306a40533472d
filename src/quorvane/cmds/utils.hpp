#pragma once
// Helpers shared by command modules.
#include <string>
#include <vector>

#include "velkit/value.hpp"

namespace quorvane {

// Instrument names from argument words: a word holding blanks (a spread) stays whole; other
// words may list several names separated by commas.
std::vector<std::string> expand_symbols(const std::vector<std::string>& words);

// The shortest round-trip text of a number: reals always with a fractional part
// (10.0, 2.5), whole numbers without (10).
std::string numberText(const velkit::Value& v);

}  // namespace quorvane
