#pragma once
// The data table: ordered row labels, named columns of cells, stored column by column.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkit/table/cell.hpp"
#include "velkit/table/column.hpp"
#include "velkit/stop_token.hpp"
#include "velkit/value.hpp"

namespace velkit {

// One row as column name -> cell, in column order.
using Record = std::vector<std::pair<std::string, Cell>>;

// Reductions. All skip missing cells (nothing and NaN):
//   Sum     integers stay integers (bools count 0/1), any real makes a real; none gives 0;
//   Count   present cells; Nunique: distinct present cells (1 and 1.0 are one value);
//   Min/Max by compareCells, nothing when none; First/Last present cell, nothing when none;
//   Mean/Median of the numbers as a real, NaN when none.
// Sum, Mean and Median throw ValueError on a present cell that is not a number.
enum class Agg { Sum, Count, Nunique, Min, Max, Mean, Median, First, Last };
Cell aggregate(const Column& cells, Agg agg);
std::string aggName(Agg agg);  // "sum", "count", "nunique", "min", ...

// One output column of groupBy/resample: `agg` of `column`, named `as`, or
// "<column>/<aggName>" when `as` is empty.
struct AggSpec {
  std::string column;
  Agg agg;
  std::string as;
};

struct SortKey {
  std::string column;
  bool ascending = true;
};

class Table {
 public:
  Table() = default;
  // A table with these columns and no rows.
  explicit Table(std::vector<std::string> columns);

  // One row per record, labelled 0, 1, ... Columns: exactly `columns` in that order when
  // given (other keys are ignored), else every key in order of first appearance. A key a
  // record lacks is a missing cell.
  static Table fromRecords(const std::vector<Record>& records, const std::vector<std::string>& columns = {});
  // The same from a JSON list of maps; throws ValueError for anything else.
  static Table fromRecords(const Value& records, const std::vector<std::string>& columns = {});

  std::size_t rowCount() const { return labels_.size(); }
  std::size_t columnCount() const { return names_.size(); }
  // No rows or no columns.
  bool empty() const { return rowCount() == 0 || columnCount() == 0; }
  const std::vector<std::string>& columns() const { return names_; }
  bool has(std::string_view column) const;

  // ---- row labels ----
  const Column& labels() const { return labels_; }
  Cell label(std::size_t row) const { return labels_.at(row); }
  void setLabels(Column labels);
  // The name of the label column ("" when unnamed).
  const std::string& labelName() const { return labelName_; }
  void setLabelName(std::string name) { labelName_ = std::move(name); }
  // The column becomes the labels (and leaves the columns); its name becomes labelName().
  void setIndex(const std::string& column);
  // The labels become the first column, named `name`, else labelName(), else "index"; the
  // rows are labelled 0, 1, ... again.
  void resetIndex(const std::string& name = "");
  // The first row under `label` (compared by compareCells), if any.
  std::optional<std::size_t> findRow(const Cell& label) const;

  // ---- columns ----
  // Throws std::out_of_range naming the column when absent.
  const Column& operator[](std::string_view column) const;
  Column& operator[](std::string_view column);
  // Replaces the column in place, or appends it. Its length must equal rowCount(), except on
  // a table without rows and columns, whose rows it creates (labelled 0, 1, ...).
  void setColumn(const std::string& name, Column cells);
  // Throws std::out_of_range for a name that is not a column.
  void drop(const std::vector<std::string>& columns);
  void rename(const std::string& from, const std::string& to);
  // These columns in this order, labels kept.
  Table select(const std::vector<std::string>& columns) const;
  // Replaces every cell of the column by fn(cell).
  void apply(std::string_view column, const std::function<Cell(const Cell&)>& fn);

  // ---- cells and rows ----
  // Throw std::out_of_range for an absent column or a row past the end.
  const Cell at(std::size_t row, std::string_view column) const;
  void set(std::size_t row, std::string_view column, Cell value);
  // Sets the cell under (label, column); a missing row is appended (all its cells missing) and
  // a missing column added.
  void setLoc(const Cell& label, const std::string& column, Cell value);
  // Appends a row under `label` (always a new row, even when the label is already used):
  // the given cells, missing cells in every other column; unknown names add columns.
  void addRow(Cell label, const Record& values);
  Record row(std::size_t row) const;
  // These rows, in this order.
  Table take(const std::vector<std::size_t>& rows) const;
  Table filter(const std::function<bool(std::size_t row)>& keep) const;
  // Rows of `other` appended below, labels kept; columns are the union (this table's first).
  void append(const Table& other);

  // ---- order ----
  // Stable multi-key sort; missing cells come last in every key, whatever its direction.
  void sortBy(const std::vector<SortKey>& keys);
  void sortByLabels(bool ascending = true);

  // ---- reductions (missing cells skipped; see Agg) ----
  Cell aggregate(std::string_view column, Agg agg) const { return velkit::aggregate((*this)[column], agg); }
  Cell sum(std::string_view column) const { return aggregate(column, Agg::Sum); }
  double mean(std::string_view column) const;
  double median(std::string_view column) const;
  // Running sum down the rows; a missing cell stays missing and adds nothing.
  Column cumsum(std::string_view column) const;

  // One row per distinct key tuple, in ascending key order (missing keys last, kept as a
  // group of their own): the key columns, then one column per AggSpec; rows labelled 0, 1, ...
  Table groupBy(const std::vector<std::string>& keys, const std::vector<AggSpec>& aggs) const;
  // Buckets of `period` on the wall clock of the column's date-times (zoned ones are read in
  // the zone of the first zoned cell), from the bucket of the earliest to that of the latest,
  // without gaps. One row per bucket, labelled by its start (a Timestamp in that zone, or
  // naive); empty buckets sum and count to 0. Missing time cells are skipped; other cells,
  // and zoned and naive times mixed, throw ValueError.
  Table resample(const std::string& timeColumn, Micros period, const std::vector<AggSpec>& aggs) const;

  // ---- output ----
  std::vector<Record> records() const;
  // A list of maps column -> cell (labels not included); see cellToValue. Throws
  // operation_aborted, between rows, once `stop` is requested.
  Value toRecords(StopToken stop = {}) const;
  // The JSON table layout: {"schema": {"fields": [{"name", "type"}...], "primaryKey":
  // [label name]}, "data": [{label, columns...}...]}. Types: integer, number, boolean,
  // string, date, datetime (with "tz" when zoned), any. Missing cells and NaN are null,
  // dates "YYYY-MM-DD", date-times ISO 8601 ("2024-03-01T09:30:00.000000-05:00").
  // Throws operation_aborted, between rows, once `stop` is requested.
  Value toJsonTable(StopToken stop = {}) const;
  // The text of toJsonTable().dump(), written row by row without the whole document in memory;
  // stops as toJsonTable does, with part of the text written.
  void writeJsonTable(std::ostream& out, StopToken stop = {}) const;
  // Reads that layout back (null is NaN in a number field, nothing elsewhere); throws
  // ValueError when it is malformed.
  static Table fromJsonTable(const Value& json);

 private:
  std::optional<std::size_t> indexOf(std::string_view column) const;
  // The JSON table layout's parts: its label field's name, its schema and one row's record.
  std::string jsonLabelField() const;
  Value jsonSchema(const std::string& labelField) const;
  Value jsonRecord(std::size_t row, const std::string& labelField, const StopToken& stop) const;
  std::size_t requireColumn(std::string_view column) const;
  void resizeRows(std::size_t n);

  std::vector<std::string> names_;
  std::vector<Column> cols_;
  Column labels_;
  std::string labelName_;
};

// The cell of `column` in `row`; `fallback` (a missing cell unless given) when the table lacks
// the column.
Cell cellOf(const Table& table, std::size_t row, std::string_view column, Cell fallback = {});

}  // namespace velkit
