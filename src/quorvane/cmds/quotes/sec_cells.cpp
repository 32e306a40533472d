/*
 * Turns table cells and raw text into plain strings, integers and reals. The readers differ in how
 * they treat a cell without a usable number: one integer reader and the real reader answer zero
 * for it, while the strict integer reader throws. A caller picks between them by whether a bad
 * cell may pass as zero.
 */
#include "quorvane/cmds/quotes/sec_cells.hpp"

#include <cctype>
#include <cmath>

#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::seccells {

// The empty cell is static because a reference is returned and must outlive the call. Only the
// column is checked here, not the row.
const velkit::Cell& cellOf(const velkit::Table& table, std::size_t row, const char* column) {
  static const velkit::Cell nothing{};
  return table.has(column) ? table.at(row, column) : nothing;
}

std::string strip(std::string_view text) {
  // std::isspace is undefined for negative char values, hence the cast.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string toText(const velkit::Cell& cell) {
  if (std::holds_alternative<std::monostate>(cell)) return "";
  if (const auto* s = std::get_if<std::string>(&cell)) return *s;
  if (const auto* x = std::get_if<double>(&cell)) return velkit::pyRepr(*x);
  return velkit::cellText(cell);
}

long long toInteger(const velkit::Cell& cell) {
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return *i;
  if (const auto* b = std::get_if<bool>(&cell)) return *b ? 1 : 0;
  if (const auto* x = std::get_if<double>(&cell)) {
    if (std::isnan(*x)) return 0;
    if (std::isinf(*x)) throw velkit::ValueError("cannot convert float infinity to integer");
    // The bound is 2^63, checked before the cast because converting a real outside the range is
    // undefined. A NaN has already become 0 by then.
    if (std::fabs(*x) >= 9223372036854775808.0) throw velkit::ValueError("integer out of range");
    return static_cast<long long>(std::trunc(*x));
  }
  if (const auto* s = std::get_if<std::string>(&cell)) {
    try {
      return velkit::pyInt(*s);
    } catch (const velkit::ValueError&) {
      // A text that is no integer counts as 0, so callers cannot tell it from a real zero.
      return 0;
    }
  }
  return 0;
}

std::int64_t exactInteger(const velkit::Cell& cell, std::string_view what) {
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return *i;
  if (const auto* b = std::get_if<bool>(&cell)) return *b ? 1 : 0;
  if (const auto* d = std::get_if<double>(&cell)) {
    if (!std::isfinite(*d)) throw velkit::ValueError("cannot convert float " + velkit::pyRepr(*d) + " to integer");
    // Reals beyond the 64-bit range have no integer here (the conversion would be undefined).
    if (std::fabs(*d) >= 9.2e18) throw velkit::ValueError("cannot convert float " + velkit::pyRepr(*d) + " to a 64-bit integer");
    return static_cast<std::int64_t>(std::trunc(*d));
  }
  // An unreadable text throws here, where toInteger would answer 0.
  if (const auto* s = std::get_if<std::string>(&cell)) return velkit::pyInt(*s);
  throw velkit::ValueError(std::string(what) + " is not a number: " + velkit::cellText(cell));
}

double toReal(const velkit::Cell& cell) {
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
