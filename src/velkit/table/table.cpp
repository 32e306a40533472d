/*
 * Holds a table as named columns beside one column of row labels, and sorts, groups, resamples and
 * converts it to and from JSON. The row count follows the labels, so whatever adds rows must
 * extend the labels and each column alike. Sorting and filtering work out a list of row numbers
 * and rebuild the table through take. groupBy and resample also reduce rows to lists of numbers,
 * one list per output row, which fillAggregates passes to aggregate. The JSON writers share
 * jsonRecord and jsonSchema, and fromJsonTable reads the same layout back.
 */
#include "velkit/table/table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "velkit/datetext/isodate.hpp"
#include "velkit/errors.hpp"

namespace velkit {

// ---- reductions ----

std::string aggName(Agg agg) {
  // These words also become part of default output column names through outputName, so changing
  // one renames result columns.
  switch (agg) {
    case Agg::Sum: return "sum";
    case Agg::Count: return "count";
    case Agg::Nunique: return "nunique";
    case Agg::Min: return "min";
    case Agg::Max: return "max";
    case Agg::Mean: return "mean";
    case Agg::Median: return "median";
    case Agg::First: return "first";
    case Agg::Last: return "last";
  }
  return "?";
}

namespace {

// `agg` serves only the error text; the cell is read the same way for each reduction.
double numberFor(const Cell& c, Agg agg) {
  auto n = asNumber(c);
  if (!n) throw ValueError(fmt::format("cannot take the {} of a non-number cell '{}'", aggName(agg), cellText(c)));
  return *n;
}

// Adds integers and bools exactly in `whole` and reals in `real`, joining them at the end: 2, 3
// and 0.5 give 5 and 0.5, so 5.5. The result stays an integer unless a real was met or the
// integers overflowed; with no present cells it is integer 0.
Cell sumCells(const Column& cells) {
  std::int64_t whole = 0;
  double real = 0;
  bool anyReal = false;
  for (const auto& c : cells) {
    if (isMissing(c)) continue;
    if (auto* d = std::get_if<double>(&c)) {
      anyReal = true;
      real += *d;
    } else if (std::holds_alternative<std::int64_t>(c) || std::holds_alternative<bool>(c)) {
      std::int64_t v = std::holds_alternative<bool>(c) ? std::get<bool>(c) : std::get<std::int64_t>(c);
      std::int64_t next = 0;
      // On overflow `next` is not usable, so both operands move into the real part and the integer
      // count restarts at 0. The result is then a real and may be rounded.
      if (__builtin_add_overflow(whole, v, &next)) {
        anyReal = true;
        real += static_cast<double>(whole) + static_cast<double>(v);
        whole = 0;
      } else {
        whole = next;
      }
    } else {
      // Called for the ValueError it throws on a cell that is not a number.
      numberFor(c, Agg::Sum);
    }
  }
  if (anyReal) return real + static_cast<double>(whole);
  return whole;
}

}  // namespace

Cell aggregate(const Column& cells, Agg agg) {
  switch (agg) {
    case Agg::Sum: return sumCells(cells);
    case Agg::Count:
      return static_cast<std::int64_t>(std::count_if(cells.begin(), cells.end(), [](const Cell& c) { return !isMissing(c); }));
    case Agg::Nunique: {
      std::vector<Cell> present;
      for (const auto& c : cells)
        if (!isMissing(c)) present.push_back(c);
      // Sorting brings equal cells together, so counting the places where the value changes counts
      // distinct values: 3, 1, 3 becomes 1, 3, 3 and gives 2.
      std::sort(present.begin(), present.end(), [](const Cell& a, const Cell& b) { return compareCells(a, b) < 0; });
      std::int64_t n = 0;
      for (std::size_t i = 0; i < present.size(); ++i)
        if (i == 0 || compareCells(present[i - 1], present[i]) != 0) ++n;
      return n;
    }
    case Agg::Min:
    case Agg::Max: {
      std::optional<Cell> best;
      for (const auto& c : cells) {
        if (isMissing(c)) continue;
        // The comparison is strict, so the earliest of several equal cells is kept.
        if (!best || (agg == Agg::Min ? compareCells(c, *best) < 0 : compareCells(c, *best) > 0)) best = c;
      }
      return best ? *best : Cell{};
    }
    case Agg::Mean:
    case Agg::Median: {
      std::vector<double> xs;
      for (const auto& c : cells)
        if (!isMissing(c)) xs.push_back(numberFor(c, agg));
      // With nothing present the answer is NaN, not a missing cell as for Min, Max, First and
      // Last; this also keeps the division below from dividing by 0.
      if (xs.empty()) return std::nan("");
      if (agg == Agg::Mean) return std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
      auto mid = xs.begin() + static_cast<std::ptrdiff_t>(xs.size() / 2);
      // Only the middle entry needs its sorted place. nth_element leaves nothing larger before it,
      // so for an even count the lower middle is the largest entry of that front part: 4, 1, 3, 2
      // gives upper 3, lower 2 and median 2.5.
      std::nth_element(xs.begin(), mid, xs.end());
      if (xs.size() % 2) return *mid;
      double upper = *mid;
      double lower = *std::max_element(xs.begin(), mid);
      return (lower + upper) / 2;
    }
    case Agg::First:
    case Agg::Last: {
      auto present = [](const Cell& c) { return !isMissing(c); };
      if (agg == Agg::First) {
        auto it = std::find_if(cells.begin(), cells.end(), present);
        return it == cells.end() ? Cell{} : *it;
      }
      auto it = std::find_if(cells.rbegin(), cells.rend(), present);
      return it == cells.rend() ? Cell{} : *it;
    }
  }
  return {};
}

// ---- construction ----

namespace {
Column rangeLabels(std::size_t n) {
  Column labels;
  labels.reserve(n);
  for (std::size_t i = 0; i < n; ++i) labels.emplace_back(static_cast<std::int64_t>(i));
  return labels;
}

// With no name given, the mean of "price" is called "price/mean".
std::string outputName(const AggSpec& a) { return a.as.empty() ? a.column + "/" + aggName(a.agg) : a.as; }
}  // namespace

// cols_ is sized from names_, so names_ must stay declared before cols_ in the class: members are
// initialised in declaration order.
Table::Table(std::vector<std::string> columns) : names_(std::move(columns)), cols_(names_.size()) {}

Table Table::fromRecords(const std::vector<Record>& records, const std::vector<std::string>& columns) {
  Table t(columns);
  std::unordered_map<std::string, std::size_t> where;
  for (std::size_t i = 0; i < t.names_.size(); ++i) where.emplace(t.names_[i], i);
  // A given column list is final and other fields are skipped; with an empty list, columns are
  // added in the order their names first appear.
  const bool fixed = !columns.empty();
  for (std::size_t r = 0; r < records.size(); ++r) {
    // Each column gets a missing cell for this row first, so a field the record lacks stays
    // missing and set below has a place to write.
    for (auto& col : t.cols_) col.emplace_back();
    for (const auto& [name, cell] : records[r]) {
      auto it = where.find(name);
      if (it == where.end()) {
        if (fixed) continue;
        it = where.emplace(name, t.names_.size()).first;
        t.names_.push_back(name);
        // A column first met at row r starts with r + 1 missing cells, which covers the earlier
        // rows: for r = 2 that is three cells, the last of them filled next.
        t.cols_.emplace_back(r + 1);
      }
      t.cols_[it->second].set(r, cell);
    }
  }
  t.labels_ = rangeLabels(records.size());
  return t;
}

// Converts each map to a Record and leaves the column handling to the overload above; an element
// that is not a map rejects the whole list.
Table Table::fromRecords(const Value& records, const std::vector<std::string>& columns) {
  if (!records.is_array()) throw ValueError("records must be a list of maps");
  std::vector<Record> rows;
  rows.reserve(records.size());
  for (const auto& rec : records) {
    if (!rec.is_object()) throw ValueError("records must be a list of maps");
    Record row;
    row.reserve(rec.size());
    for (const auto& [k, v] : rec.items()) row.emplace_back(k, cellFromValue(v));
    rows.push_back(std::move(row));
  }
  return fromRecords(rows, columns);
}

// ---- labels and columns ----

std::optional<std::size_t> Table::indexOf(std::string_view column) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == column) return i;
  return std::nullopt;
}

std::size_t Table::requireColumn(std::string_view column) const {
  if (auto i = indexOf(column)) return *i;
  throw std::out_of_range(fmt::format("no column '{}'", column));
}

bool Table::has(std::string_view column) const { return indexOf(column).has_value(); }

// Changes the columns only. The caller must bring labels_ to the same length, as addRow does.
void Table::resizeRows(std::size_t n) {
  for (auto& col : cols_) col.resize(n);
}

void Table::setLabels(Column labels) {
  if (labels.size() != rowCount())
    throw ValueError(fmt::format("{} labels for {} rows", labels.size(), rowCount()));
  labels_ = std::move(labels);
}

// The column leaves the table to become the labels, and the former labels are discarded. An
// unknown name throws before anything has changed.
void Table::setIndex(const std::string& column) {
  std::size_t i = requireColumn(column);
  labels_ = std::move(cols_[i]);
  labelName_ = column;
  cols_.erase(cols_.begin() + static_cast<std::ptrdiff_t>(i));
  names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
}

void Table::resetIndex(const std::string& name) {
  // The new column's name is the argument if given, else the labels' own name, else "index".
  std::string n = !name.empty() ? name : !labelName_.empty() ? labelName_ : "index";
  if (has(n)) throw ValueError(fmt::format("cannot insert '{}', already a column", n));
  names_.insert(names_.begin(), n);
  cols_.insert(cols_.begin(), std::move(labels_));
  // labels_ has just been moved from, so the row count is taken from the column that received its
  // cells.
  labels_ = rangeLabels(cols_.front().size());
  labelName_.clear();
}

// Scans from the top, so among duplicate labels the first row wins and the cost grows with the row
// count.
std::optional<std::size_t> Table::findRow(const Cell& label) const {
  for (std::size_t r = 0; r < labels_.size(); ++r)
    if (compareCells(labels_[r], label) == 0) return r;
  return std::nullopt;
}

const Column& Table::operator[](std::string_view column) const { return cols_[requireColumn(column)]; }
Column& Table::operator[](std::string_view column) { return cols_[requireColumn(column)]; }

void Table::setColumn(const std::string& name, Column cells) {
  // With neither columns nor labels, the first column decides the row count and the labels become
  // 0, 1, 2 and so on. Once labels exist, a new column must match their number even if there are
  // no columns yet.
  if (names_.empty() && labels_.empty()) labels_ = rangeLabels(cells.size());
  if (cells.size() != rowCount())
    throw ValueError(fmt::format("column '{}' has {} cells for {} rows", name, cells.size(), rowCount()));
  // A known name keeps its position and only its cells are replaced.
  if (auto i = indexOf(name)) {
    cols_[*i] = std::move(cells);
  } else {
    names_.push_back(name);
    cols_.push_back(std::move(cells));
  }
}

void Table::drop(const std::vector<std::string>& columns) {
  // All names are checked before any removal, so an unknown one throws with the table unchanged.
  for (const auto& c : columns) requireColumn(c);
  for (const auto& c : columns) {
    // Looked up afresh each time, because every erase shifts the columns after it.
    std::size_t i = requireColumn(c);
    names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
    cols_.erase(cols_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void Table::rename(const std::string& from, const std::string& to) {
  std::size_t i = requireColumn(from);
  // Renaming a column to its own name is allowed and changes nothing.
  if (from != to && has(to)) throw ValueError(fmt::format("cannot rename '{}' to '{}', already a column", from, to));
  names_[i] = to;
}

// The result's columns follow the order of the list, not of this table; labels and their name are
// carried over.
Table Table::select(const std::vector<std::string>& columns) const {
  Table t;
  t.labels_ = labels_;
  t.labelName_ = labelName_;
  for (const auto& c : columns) {
    t.names_.push_back(c);
    t.cols_.push_back(cols_[requireColumn(c)]);
  }
  return t;
}

void Table::apply(std::string_view column, const std::function<Cell(const Cell&)>& fn) {
  (*this)[column].transform(fn);
}

// ---- cells and rows ----

const Cell Table::at(std::size_t row, std::string_view column) const { return (*this)[column].at(row); }
void Table::set(std::size_t row, std::string_view column, Cell value) { (*this)[column].set(row, std::move(value)); }

// Creates what it does not find: an unknown label adds a row at the end, and an unknown column
// starts out with missing cells. With duplicate labels only the first row is written.
void Table::setLoc(const Cell& label, const std::string& column, Cell value) {
  auto r = findRow(label);
  if (!r) {
    addRow(label, {});
    r = rowCount() - 1;
  }
  if (!has(column)) setColumn(column, Column(rowCount()));
  cols_[requireColumn(column)].set(*r, std::move(value));
}

void Table::addRow(Cell label, const Record& values) {
  resizeRows(rowCount() + 1);
  // The label goes in before the values are written, so that rowCount() already includes the new
  // row: a column created below gets its full length, and rowCount() - 1 is the row being filled.
  labels_.push_back(std::move(label));
  for (const auto& [name, cell] : values) {
    if (!has(name)) setColumn(name, Column(rowCount()));
    cols_[requireColumn(name)].set(rowCount() - 1, cell);
  }
}

Record Table::row(std::size_t row) const {
  if (row >= rowCount()) throw std::out_of_range(fmt::format("no row {}", row));
  Record out;
  out.reserve(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) out.emplace_back(names_[i], cols_[i][row]);
  return out;
}

// `rows` sets both the choice and the order of rows: sortBy passes all row numbers rearranged,
// filter an ascending subset.
Table Table::take(const std::vector<std::size_t>& rows) const {
  Table t;
  t.names_ = names_;
  t.labelName_ = labelName_;
  t.labels_ = labels_.take(rows);
  t.cols_.reserve(cols_.size());
  for (const auto& col : cols_) t.cols_.push_back(col.take(rows));
  return t;
}

Table Table::filter(const std::function<bool(std::size_t row)>& keep) const {
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < rowCount(); ++r)
    if (keep(r)) rows.push_back(r);
  return take(rows);
}

void Table::append(const Table& other) {
  // Appending a table to itself would read columns while they grow, so it works from a copy.
  if (&other == this) {
    const Table copy = other;
    append(copy);
    return;
  }
  const std::size_t before = rowCount();
  // Columns only `other` has are first created with missing cells for the existing rows; columns
  // only this table has are padded at the end below. With 2 rows here and 3 there, each column
  // ends with 5 cells.
  for (const auto& name : other.names_)
    if (!has(name)) setColumn(name, Column(before));
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (auto j = other.indexOf(names_[i])) cols_[i].append(other.cols_[*j]);
    else cols_[i].resize(before + other.rowCount());
  }
  labels_.append(other.labels_);
}

// ---- order ----

namespace {
// Missing cells after present ones in either direction; otherwise by compareCells.
int orderFor(const Cell& a, const Cell& b, bool ascending) {
  bool ma = isMissing(a), mb = isMissing(b);
  // Decided before `ascending` is looked at, so a descending sort does not bring missing cells to
  // the front. Two missing cells count as equal, which lets groupBy put them in one group.
  if (ma || mb) return ma == mb ? 0 : ma ? 1 : -1;
  auto c = compareCells(a, b);
  int v = c < 0 ? -1 : c > 0 ? 1 : 0;
  return ascending ? v : -v;
}
}  // namespace

void Table::sortBy(const std::vector<SortKey>& keys) {
  // The key cells taken out once: a column hands out copies, which a comparison would
  // otherwise make again for every pair.
  std::vector<std::vector<Cell>> cols;
  for (const auto& k : keys) cols.push_back((*this)[k.column].cells());
  std::vector<std::size_t> order(rowCount());
  std::iota(order.begin(), order.end(), 0);
  // Later keys matter only where the earlier ones tie, and rows equal on all keys keep their
  // present order because the sort is stable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (int c = orderFor(cols[k][a], cols[k][b], keys[k].ascending)) return c < 0;
    return false;
  });
  *this = take(order);
}

void Table::sortByLabels(bool ascending) {
  // Taken out once, as in sortBy.
  const std::vector<Cell> labels = labels_.cells();
  std::vector<std::size_t> order(rowCount());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return orderFor(labels[a], labels[b], ascending) < 0; });
  *this = take(order);
}

// ---- reductions ----

double Table::mean(std::string_view column) const { return *asNumber(aggregate(column, Agg::Mean)); }
// Dereferencing relies on Mean and Median giving a real for a column with no present cells, namely
// NaN.
double Table::median(std::string_view column) const { return *asNumber(aggregate(column, Agg::Median)); }

Column Table::cumsum(std::string_view column) const {
  Column out;
  // Starts as an integer, not a real, so the starting value itself does not turn a column of
  // integers into reals. A missing cell stays missing and the total carries on: 1, missing, 2
  // gives 1, missing, 3.
  Cell total = std::int64_t{0};
  for (const auto& c : (*this)[column]) {
    if (isMissing(c)) {
      out.emplace_back();
      continue;
    }
    if (!isNumber(c)) throw ValueError(fmt::format("cannot add up the non-number cell '{}'", cellText(c)));
    total = total + c;
    out.push_back(total);
  }
  return out;
}

namespace {
// Output table of groupBy/resample: one row per group of source rows.
void fillAggregates(Table& out, const Table& src, const std::vector<std::vector<std::size_t>>& groups,
                    const std::vector<AggSpec>& aggs) {
  // An empty group, as resample makes for gaps, gives 0 for Sum, Count and Nunique, NaN for Mean
  // and Median, and a missing cell otherwise. Two outputs of the same name do not both survive:
  // setColumn replaces the earlier one.
  for (const auto& a : aggs) {
    const Column& col = src[a.column];
    Column cells;
    cells.reserve(groups.size());
    for (const auto& rows : groups) cells.push_back(aggregate(col.take(rows), a.agg));
    out.setColumn(outputName(a), std::move(cells));
  }
}
}  // namespace

// Sorts row numbers by the keys, then cuts the order wherever a key changes. Keys b, a, b give the
// order 1, 0, 2 and the groups {1} and {0, 2}. The groups come out in ascending key order, with
// missing keys last.
Table Table::groupBy(const std::vector<std::string>& keys, const std::vector<AggSpec>& aggs) const {
  std::vector<std::vector<Cell>> keyCols;  // taken out once, as in sortBy
  for (const auto& k : keys) keyCols.push_back((*this)[k].cells());
  std::vector<std::size_t> order(rowCount());
  std::iota(order.begin(), order.end(), 0);
  auto cmp = [&](std::size_t a, std::size_t b) {
    for (const auto& col : keyCols)
      if (int c = orderFor(col[a], col[b], true)) return c;
    return 0;
  };
  // Stability keeps source order inside a group, which First and Last depend on.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cmp(a, b) < 0; });
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || cmp(order[i - 1], order[i]) != 0) groups.emplace_back();
    groups.back().push_back(order[i]);
  }
  Table out;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    Column cells;
    // The rows of a group compare equal on every key, so its first row supplies the key cells.
    for (const auto& g : groups) cells.push_back(keyCols[k][g.front()]);
    out.setColumn(keys[k], std::move(cells));
  }
  // Without keys all rows compare equal and form one group, or none in an empty table. No key
  // column has set the row count, so the labels are set here.
  if (keys.empty()) out.labels_ = rangeLabels(groups.size());
  fillAggregates(out, *this, groups, aggs);
  return out;
}

// Puts each row in a bucket of `period` on the wall clock and gives one output row per bucket from
// the earliest to the latest, gaps included. With five minutes, 09:31 and 09:42 give rows labelled
// 09:30, 09:35 and 09:40, the middle one from no source rows.
Table Table::resample(const std::string& timeColumn, Micros period, const std::vector<AggSpec>& aggs) const {
  if (period.count() <= 0) throw ValueError("resample period must be positive");
  const Column& times = (*this)[timeColumn];
  const date::time_zone* zone = nullptr;
  bool anyNaive = false;
  for (const auto& c : times) {
    if (isMissing(c)) continue;
    auto* t = std::get_if<Timestamp>(&c);
    if (!t) throw ValueError(fmt::format("resample: '{}' holds a cell that is not a date-time", timeColumn));
    // The first zone met becomes the zone of all buckets and labels; times in other zones are
    // converted to it in bucketOf.
    if (t->hasZone() && !zone) zone = t->zone();
    anyNaive = anyNaive || !t->hasZone();
  }
  // A naive time has no fixed place among zoned ones, so a mix is refused.
  if (zone && anyNaive) throw ValueError("resample: date-times with and without zone mixed");
  const std::int64_t step = period.count();
  auto bucketOf = [&](const Timestamp& t) {
    std::int64_t wall = (zone ? t.to(zone) : t).wall().time_since_epoch().count();
    // Integer division rounds toward zero, so times before the epoch need their own branch to
    // round down: with step 60, a wall value of -1 gives -((1 + 59) / 60) = -1, the bucket
    // starting at -60.
    return wall >= 0 ? wall / step : -((-wall + step - 1) / step);
  };
  std::vector<std::pair<std::int64_t, std::size_t>> rows;
  // Rows without a time belong to no bucket and are left out of the result.
  for (std::size_t r = 0; r < times.size(); ++r)
    if (!isMissing(times[r])) rows.emplace_back(bucketOf(std::get<Timestamp>(times[r])), r);

  Table out;
  std::vector<std::vector<std::size_t>> groups;
  Column labels;
  if (!rows.empty()) {
    auto [lo, hi] = std::minmax_element(rows.begin(), rows.end());
    std::int64_t first = lo->first, count = hi->first - lo->first + 1;
    // The count depends on the time span, not the number of rows: two distant times with a tiny
    // period could ask for a huge allocation.
    if (count > 10'000'000) throw ValueError("resample: too many buckets");
    groups.resize(static_cast<std::size_t>(count));
    // Rows enter their bucket in table order, not time order, so First and Last mean first and
    // last by time only if the table is already sorted by time.
    for (const auto& [b, r] : rows) groups[static_cast<std::size_t>(b - first)].push_back(r);
    for (std::int64_t b = first; b < first + count; ++b) {
      // Each label is the start of its bucket.
      date::local_time<Micros> start{Micros(b * step)};
      labels.emplace_back(zone ? Timestamp::zoned(start, zone) : Timestamp::naive(start));
    }
  }
  out.labels_ = std::move(labels);
  out.labelName_ = timeColumn;
  fillAggregates(out, *this, groups, aggs);
  return out;
}

// ---- output ----

std::vector<Record> Table::records() const {
  std::vector<Record> out;
  out.reserve(rowCount());
  for (std::size_t r = 0; r < rowCount(); ++r) out.push_back(row(r));
  return out;
}

// The row labels are not part of these records; toJsonTable includes them.
Value Table::toRecords(StopToken stop) const {
  Value out = Value::array();
  for (std::size_t r = 0; r < rowCount(); ++r) {
    stop.throwIfStopped();  // thousands of rows take a while
    Value rec = Value::object();
    for (std::size_t i = 0; i < names_.size(); ++i) rec[names_[i]] = cellToValue(cols_[i][r]);
    out.push_back(std::move(rec));
  }
  return out;
}

namespace {

struct FieldType {
  std::string type;
  const date::time_zone* zone = nullptr;
};

FieldType fieldType(const Column& cells) {
  // Counts present cells by their alternative in Cell. The array size and the numbers tested below
  // must follow the order of those alternatives.
  std::size_t kinds[7] = {};
  const date::time_zone* zone = nullptr;
  for (const auto& c : cells) {
    if (std::holds_alternative<std::monostate>(c)) continue;
    ++kinds[c.index()];
    if (auto* t = std::get_if<Timestamp>(&c); t && t->hasZone() && !zone) zone = t->zone();
  }
  auto only = [&](std::initializer_list<std::size_t> allowed) {
    std::size_t n = 0;
    for (std::size_t k : allowed) n += kinds[k];
    // Needs at least one cell, so a column with nothing but missing cells matches no kind and ends
    // as "any".
    return n > 0 && n == std::accumulate(std::begin(kinds), std::end(kinds), std::size_t{0});
  };
  if (only({1})) return {"boolean"};
  if (only({2})) return {"integer"};
  // Integers mixed with reals are still numbers; a column of integers alone was caught by the line
  // before. Bools mixed with integers fall through to "any".
  if (only({2, 3})) return {"number"};
  if (only({4})) return {"string"};
  if (only({5})) return {"date"};
  if (only({6})) return {"datetime", zone};
  return {"any"};
}

std::string isoText(const Timestamp& t) {
  std::string out = date::format("%FT%T", t.wall());
  if (t.hasZone()) {
    std::string text = t.text();
    // Takes the last six characters, the offset in the form "+01:00", and so relies on text()
    // ending that way for a zoned time.
    out += text.substr(text.size() - 6);
  }
  return out;
}

Value jsonCell(const Cell& c) {
  if (auto* t = std::get_if<Timestamp>(&c)) return isoText(*t);
  return cellToValue(c);
}

// Splits off a trailing offset, reads the rest as wall time, then joins the two. "2024-01-02
// 03:04:05+01:00" becomes wall time 03:04:05 with offset +01:00, the instant 02:04:05 UTC, shown
// in `zone` or in UTC if none is given.
Timestamp parseIso(const std::string& text, const date::time_zone* zone) {
  std::string s = text;
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  std::string offset;
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) {
    offset = "+00:00";
    s.pop_back();
  } else if (s.size() > 19 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-') && s[s.size() - 3] == ':') {
    offset = s.substr(s.size() - 6);
    s.resize(s.size() - 6);
  }
  std::istringstream in(s);
  date::local_time<Micros> wall;
  in >> date::parse("%FT%T", wall);
  if (in.fail()) {
    // The failed attempt has set the stream's error state and used up input, so both are reset
    // before trying a plain date, which counts as midnight.
    in.clear();
    in.str(s);
    date::local_days day;
    in >> date::parse("%F", day);
    if (in.fail()) throw ValueError("not a date-time: '" + text + "'");
    wall = day;
  }
  if (offset.empty() && !zone) return Timestamp::naive(wall);
  // Without an offset the text is taken as wall time in `zone`.
  if (offset.empty()) return Timestamp::zoned(wall, zone);
  // "+HH:MM" or "-HH:MM", less than a day either way.
  auto shift = readTimeOfDay(std::string_view(offset).substr(1));
  if (!shift) throw ValueError("not a date-time: '" + text + "'");
  // Wall time is ahead of UTC by the offset, so a positive offset is subtracted and a negative one
  // added.
  date::sys_time<Micros> instant{wall.time_since_epoch() - (offset[0] == '-' ? -*shift : *shift)};
  return Timestamp::zoned(instant, zone ? zone : date::locate_zone("UTC"));
}

Cell cellFromJson(const Value& v, const std::string& type, const date::time_zone* zone) {
  // In a "number" field null stands for NaN; in a field of another type it is a missing cell.
  if (v.is_null()) return type == "number" ? Cell(std::nan("")) : Cell();
  // Whole numbers are read as reals here, so 3 in a "number" field becomes 3.0 and the column
  // holds one kind.
  if (type == "number" && v.is_number()) return v.get<double>();
  if ((type == "date" || type == "datetime") && v.is_string()) {
    Timestamp t = parseIso(v.get<std::string>(), type == "datetime" ? zone : nullptr);
    if (type == "date") return t.date();
    return t;
  }
  return cellFromValue(v);
}

}  // namespace

// Unnamed labels are written as "index", or as "level_0" when a column already has that name and
// the two would share one key in each record.
std::string Table::jsonLabelField() const {
  return labelName_.empty() ? (has("index") ? "level_0" : "index") : labelName_;
}

Value Table::jsonSchema(const std::string& labelField) const {
  Value fields = Value::array();
  auto addField = [&](const std::string& name, const Column& cells) {
    FieldType ft = fieldType(cells);
    Value f = {{"name", name}, {"type", ft.type}};
    if (ft.zone) f["tz"] = std::string(ft.zone->name());
    fields.push_back(std::move(f));
  };
  // The labels come first among the fields and are named as primaryKey, by which fromJsonTable
  // finds them again.
  addField(labelField, labels_);
  for (std::size_t i = 0; i < names_.size(); ++i) addField(names_[i], cols_[i]);
  return {{"fields", std::move(fields)}, {"primaryKey", Value::array({labelField})}};
}

// `labelField` must be the name given to jsonSchema too, or the records would not match the
// schema; both callers work it out once.
Value Table::jsonRecord(std::size_t row, const std::string& labelField, const StopToken& stop) const {
  stop.throwIfStopped();  // thousands of rows take a while
  Value rec = Value::object();
  rec[labelField] = jsonCell(labels_[row]);
  for (std::size_t i = 0; i < names_.size(); ++i) rec[names_[i]] = jsonCell(cols_[i][row]);
  return rec;
}

Value Table::toJsonTable(StopToken stop) const {
  const std::string labelField = jsonLabelField();
  Value data = Value::array();
  for (std::size_t r = 0; r < rowCount(); ++r) data.push_back(jsonRecord(r, labelField, stop));
  return {{"schema", jsonSchema(labelField)}, {"data", std::move(data)}};
}

// Writes row by row, so only one record is held as JSON at a time, unlike toJsonTable. A stop
// request throws between rows and leaves the text incomplete.
void Table::writeJsonTable(std::ostream& out, StopToken stop) const {
  const std::string labelField = jsonLabelField();
  out << R"({"schema":)" << jsonSchema(labelField).dump() << R"(,"data":[)";
  for (std::size_t r = 0; r < rowCount(); ++r) out << (r ? "," : "") << jsonRecord(r, labelField, stop).dump();
  out << "]}";
}

Table Table::fromJsonTable(const Value& json) {
  try {
    const Value& fields = json.at("schema").at("fields");
    const Value& data = json.at("data");
    std::string key;
    const Value& schema = json.at("schema");
    // Only the first primaryKey entry is used. Without one, the fields all become columns and the
    // rows are numbered from 0.
    if (schema.contains("primaryKey") && !schema.at("primaryKey").empty())
      key = schema.at("primaryKey").at(0).get<std::string>();
    Table t;
    bool keyed = false;
    for (const auto& f : fields) {
      std::string name = f.at("name").get<std::string>();
      std::string type = f.value("type", "any");
      const date::time_zone* zone = f.contains("tz") ? date::locate_zone(f.at("tz").get<std::string>()) : nullptr;
      Column cells;
      cells.reserve(data.size());
      // A record that lacks the field is treated as if it held null.
      for (const auto& rec : data) cells.push_back(cellFromJson(rec.contains(name) ? rec.at(name) : Value(), type, zone));
      // Only the first field with the key's name becomes the labels.
      if (name == key && !keyed) {
        t.labels_ = std::move(cells);
        // "index" is what jsonLabelField writes for unnamed labels, so it is read back as no name.
        t.labelName_ = name == "index" ? "" : name;
        keyed = true;
      } else {
        t.names_.push_back(name);
        t.cols_.push_back(std::move(cells));
      }
    }
    if (!keyed) t.labels_ = rangeLabels(data.size());
    return t;
  } catch (const ValueError&) {
    // Passed on as it is, keeping its own message; other failures, such as an absent key or an
    // unknown time zone, are turned into ValueError below.
    throw;
  } catch (const std::exception& e) {
    throw ValueError(std::string("malformed JSON table: ") + e.what());
  }
}

// `fallback` stands in for an unknown column only; a missing cell in a known column is returned as
// missing.
Cell cellOf(const Table& table, std::size_t row, std::string_view column, Cell fallback) {
  return table.has(column) ? table.at(row, column) : fallback;
}

}  // namespace velkit
