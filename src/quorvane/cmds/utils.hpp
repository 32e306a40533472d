#pragma once
// Helpers shared by command modules.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane {

// Instrument names from argument words: a word holding blanks (a spread) stays whole; other
// words may list several names separated by commas.
std::vector<std::string> expand_symbols(const std::vector<std::string>& words);

// Filter words as messages show them: in order, joined by `sep`; an empty word (typed as "")
// is left out.
std::string filterWordsText(const std::set<std::string>& words, std::string_view sep);

// The shortest round-trip text of a number: reals always with a fractional part
// (10.0, 2.5, nan, inf), whole numbers without (10).
std::string numberText(const velkit::Value& v);

// Indented JSON for people: maps one key a line; lists of plain values run on together and
// wrap at `width` columns, so a long list of strikes stays a short block. Control characters
// in strings, C1 ones included, are written as escapes; invalid UTF-8 as U+FFFD.
std::string prettyValue(const velkit::Value& v, std::size_t width = 100);

// The table with one more row under `label`, placed last: the given cells, missing cells in
// every other column (unknown names add columns).
velkit::Table addRowSafe(velkit::Table table, velkit::Cell label, const velkit::Record& values);

}  // namespace quorvane
