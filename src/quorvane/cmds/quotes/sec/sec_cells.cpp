/*
 * Converts table cells to text, whole numbers and reals for the SEC commands, with a plain default
 * where a cell holds nothing usable.
 */
#include "quorvane/cmds/quotes/sec/sec_cells.hpp"

#include <cctype>
#include <cmath>

#include "quorvane/cmds/quotes/whole_number.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::seccells {

std::string strip(std::string_view text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string toText(const velkit::Cell& cell) {
  if (std::holds_alternative<std::monostate>(cell)) return "";
  if (const auto* s = std::get_if<std::string>(&cell)) return *s;
  // Follows Python's repr, so a real 5 reads "5.0".
  if (const auto* x = std::get_if<double>(&cell)) return velkit::pyRepr(*x);
  return velkit::cellText(cell);
}

long long toInteger(const velkit::Cell& cell) {
  if (const auto* x = std::get_if<double>(&cell); x && std::isnan(*x)) return 0;
  // Unreadable text gives 0, whereas a real that does not fit is left to throw from the last line.
  if (std::holds_alternative<std::string>(cell)) {
    try {
      return wholeOfCell(cell).value_or(0);
    } catch (const velkit::ValueError&) {
      return 0;
    }
  }
  return wholeOfCell(cell).value_or(0);  // an infinite real, or one beyond 64 bits, throws
}

double toReal(const velkit::Cell& cell) {
  // Numeric cells return as they are, NaN included; callers that want null must test for missing
  // first.
  if (auto n = velkit::asNumber(cell)) return *n;
  if (const auto* s = std::get_if<std::string>(&cell)) {
    try {
      return velkit::pyFloat(*s);
    } catch (const velkit::ValueError&) {
      return 0.0;
    }
  }
  return 0.0;
}

}  // namespace quorvane::seccells
