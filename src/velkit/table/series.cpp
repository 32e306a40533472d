/*
 * Turns columns into plain doubles and computes on them element by element. toReals and RealsOf
 * make missing cells NaN, and the later steps build on that: arithmetic carries NaN along,
 * comparisons answer false for it, and the sums skip it. Operations on two columns go through zip
 * or test, which check the lengths before reading any entry.
 */
#include "velkit/table/series.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "velkit/errors.hpp"

namespace velkit {

namespace {

void sameLength(const Reals& a, const Reals& b) {
  if (a.size() != b.size())
    throw ValueError("columns of different lengths: " + std::to_string(a.size()) + " and " + std::to_string(b.size()));
}

template <class Op>
Reals zip(const Reals& a, const Reals& b, Op op) {
  sameLength(a, b);
  Reals out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = op(a[i], b[i]);
  return out;
}

template <class Op>
Mask test(const Reals& a, const Reals& b, Op op) {
  sameLength(a, b);
  Mask out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = op(a[i], b[i]);
  return out;
}

}  // namespace

Reals toReals(const Column& cells) {
  if (auto reals = cells.realsOrNaN()) return Reals(reals->begin(), reals->end());
  if (auto ints = cells.integers()) {
    Reals out(ints->size());
    // An integer beyond 2^53 may be rounded here, as a double cannot hold each one exactly.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>((*ints)[i]);
    return out;
  }
  Reals out;
  out.reserve(cells.size());
  // Any other column is judged cell by cell; one present cell with no numeric reading ends the
  // whole conversion.
  for (const auto& c : cells) {
    if (std::holds_alternative<std::monostate>(c)) {
      out.push_back(std::nan(""));
      continue;
    }
    auto x = asNumber(c);
    if (!x) throw ValueError("not a number: " + cellText(c));
    out.push_back(*x);
  }
  return out;
}

RealsOf::RealsOf(const Column& cells) {
  if (auto reals = cells.realsOrNaN()) {
    view_ = *reals;
  } else {
    // owned_ must be filled before view_ points into it. A copied object's view_ would still point
    // into the first one's owned_, hence the deleted copy operations.
    owned_ = toReals(cells);
    view_ = owned_;
  }
}

Reals operator+(const Reals& a, const Reals& b) { return zip(a, b, [](double x, double y) { return x + y; }); }
Reals operator*(const Reals& a, const Reals& b) { return zip(a, b, [](double x, double y) { return x * y; }); }
Reals operator/(const Reals& a, double b) {
  Reals out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] / b;
  return out;
}

Mask greater(const Reals& a, const Reals& b) { return test(a, b, [](double x, double y) { return x > y; }); }
// The single value is spread to the length of `a` so that test serves here too.
Mask greater(const Reals& a, double b) { return test(a, Reals(a.size(), b), [](double x, double y) { return x > y; }); }
Mask less(const Reals& a, const Reals& b) { return test(a, b, [](double x, double y) { return x < y; }); }
Mask less(const Reals& a, double b) { return test(a, Reals(a.size(), b), [](double x, double y) { return x < y; }); }

Reals where(const Mask& mask, double ifTrue, double ifFalse) {
  Reals out(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) out[i] = mask[i] ? ifTrue : ifFalse;
  return out;
}

Reals selectWhere(const Reals& a, const Mask& mask) {
  if (a.size() != mask.size()) throw ValueError("mask and column of different lengths");
  Reals out;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (mask[i]) out.push_back(a[i]);
  return out;
}

double sumOf(const Reals& a) {
  double s = 0;
  for (double x : a)
    if (!std::isnan(x)) s += x;
  return s;
}

std::size_t countTrue(const Mask& mask) {
  std::size_t n = 0;
  for (bool b : mask) n += b;
  return n;
}

Reals runningTotal(const Reals& a) {
  Reals out(a.size());
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The total carries on past the gap: 1, NaN, 2 gives 1, NaN, 3.
    if (std::isnan(a[i])) {
      out[i] = a[i];
      continue;
    }
    s += a[i];
    out[i] = s;
  }
  return out;
}

double entryAt(const Reals& a, long pos) {
  long n = static_cast<long>(a.size());
  // With 5 entries, -1 becomes 4, while -6 becomes -1 and is rejected below.
  long i = pos < 0 ? n + pos : pos;
  if (i < 0 || i >= n) throw std::out_of_range("position " + std::to_string(pos) + " outside " + std::to_string(n) + " entries");
  return a[static_cast<std::size_t>(i)];
}

Cell lookup(const Record& row, std::string_view column, Cell fallback) {
  for (const auto& [name, cell] : row)
    if (name == column) return cell;
  return fallback;
}

std::optional<Record> rowFor(const Table& table, const Cell& label) {
  auto i = table.findRow(label);
  if (!i) return std::nullopt;
  return table.row(*i);
}

Timestamp floorWall(const Timestamp& t, Micros period) {
  if (period.count() <= 0) throw ValueError("period must be positive");
  auto wall = t.wall();
  auto since = wall.time_since_epoch();
  // % keeps the sign of its left side, so the period is added and % taken again to round down
  // before the epoch too: with period 60, 125 goes to 120 and -1 to -60.
  auto floored = date::local_time<Micros>(since - ((since % period) + period) % period);
  return t.hasZone() ? Timestamp::zoned(floored, t.zone()) : Timestamp::naive(floored);
}

}  // namespace velkit
