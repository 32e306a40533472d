#pragma once
// Whole columns as plain reals and masks, for computations over price bars; and the row and
// time-label helpers the research readings use.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velkit/table/table.hpp"

namespace velkit {

using Reals = std::vector<double>;
using Mask = std::vector<bool>;

// The cells as reals: numbers as they are (bools 0/1), missing cells NaN; any other present
// cell throws ValueError naming it.
Reals toReals(const Column& cells);

// The same as a view: the column's own storage when it holds reals (nothing reads as NaN),
// else toReals' copy held here. The column must outlive the view.
class RealsOf {
 public:
  explicit RealsOf(const Column& cells);
  RealsOf(const RealsOf&) = delete;
  RealsOf& operator=(const RealsOf&) = delete;
  std::span<const double> span() const { return view_; }
  operator std::span<const double>() const { return view_; }

 private:
  Reals owned_;
  std::span<const double> view_;
};

// Element-wise arithmetic; operands of different lengths throw ValueError. NaN propagates.
Reals operator+(const Reals& a, const Reals& b);
Reals operator*(const Reals& a, const Reals& b);
Reals operator/(const Reals& a, double b);

// Element-wise comparisons; NaN on either side gives false.
Mask greater(const Reals& a, const Reals& b);
Mask greater(const Reals& a, double b);
Mask less(const Reals& a, const Reals& b);
Mask less(const Reals& a, double b);

// `ifTrue` where the mask holds, else `ifFalse`.
Reals where(const Mask& mask, double ifTrue, double ifFalse);
// The entries where the mask holds, in order.
Reals selectWhere(const Reals& a, const Mask& mask);
// Sum of the entries that are not NaN; 0 for none.
double sumOf(const Reals& a);
std::size_t countTrue(const Mask& mask);
// Running total; a NaN entry stays NaN and adds nothing.
Reals runningTotal(const Reals& a);
// The entry at `pos`, a negative position counting from the end; throws std::out_of_range.
double entryAt(const Reals& a, long pos);

// The cell of `column` in a row, or `fallback` when the row has no such column.
Cell lookup(const Record& row, std::string_view column, Cell fallback = {});
// The first row under `label`, if any.
std::optional<Record> rowFor(const Table& table, const Cell& label);

// The time floored to a multiple of `period` on its own wall clock (midnight-aligned), kept
// in its zone (a naive time stays naive). `period` must be positive.
Timestamp floorWall(const Timestamp& t, Micros period);

}  // namespace velkit
