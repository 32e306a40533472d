#pragma once
// Hand-built SEC tables for the sec tests, shaped as the SEC EDGAR client makes them: a
// statement table (sixteen structural columns, then period columns such as "2025-03-29 (Q2)")
// and a company-facts table (six structural columns, then "Q3 2026", "Q2 2026", ...).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velkit/table/table.hpp"

namespace sectest {

using velkit::Cell;
using velkit::Column;
using velkit::Table;

inline const std::vector<std::string> kStatementMeta{
    "label",      "concept",        "standard_concept",       "level",
    "abstract",   "dimension",      "is_breakdown",           "dimension_axis",
    "dimension_member", "dimension_member_label", "dimension_label", "balance",
    "weight",     "preferred_sign", "parent_concept",         "parent_abstract_concept"};
inline const std::vector<std::string> kFactsMeta{"label", "depth", "is_abstract", "is_total", "section", "confidence"};

// One line: its label, concept, dimension axis ("" for a plain line) and one cell per period
// (none for a missing cell).
struct Line {
  std::string label;
  std::string conceptText;
  std::vector<std::optional<double>> values;
  std::string axis = "";
};

inline Cell text(const std::string& s) { return Cell(std::in_place_type<std::string>, s); }
inline Cell num(double x) { return Cell(std::in_place_type<double>, x); }
inline Cell whole(std::int64_t x) { return Cell(std::in_place_type<std::int64_t>, x); }
inline Cell flag(bool b) { return Cell(std::in_place_type<bool>, b); }
inline Cell real(std::optional<double> v) {
  return v ? Cell(std::in_place_type<double>, *v) : Cell(std::in_place_type<std::monostate>);
}

// One column a period after the structural ones: each line's cell for it (none past its values).
inline void addPeriods(Table& t, const std::vector<std::string>& periods, const std::vector<Line>& lines) {
  for (std::size_t p = 0; p < periods.size(); ++p) {
    Column col(lines.size());
    for (std::size_t r = 0; r < lines.size(); ++r)
      col.set(r, real(p < lines[r].values.size() ? lines[r].values[p] : std::nullopt));
    t.setColumn(periods[p], std::move(col));
  }
}

// A statement table over `periods`; structural columns other than label, concept and
// dimension_axis hold nothing.
inline Table statement(const std::vector<std::string>& periods, const std::vector<Line>& lines) {
  Table t;
  std::size_t n = lines.size();
  for (const auto& name : kStatementMeta) {
    Column col(n);
    for (std::size_t r = 0; r < n; ++r) {
      if (name == "label") col.set(r, text(lines[r].label));
      if (name == "concept") col.set(r, text(lines[r].conceptText));
      if (name == "dimension_axis" && !lines[r].axis.empty()) col.set(r, text(lines[r].axis));
    }
    t.setColumn(name, std::move(col));
  }
  addPeriods(t, periods, lines);
  return t;
}

// A company-facts table over `periods`: label and the period cells of each line.
inline Table facts(const std::vector<std::string>& periods, const std::vector<Line>& lines) {
  Table t;
  std::size_t n = lines.size();
  for (const auto& name : kFactsMeta) {
    Column col(n);
    for (std::size_t r = 0; r < n; ++r)
      if (name == "label") col.set(r, text(lines[r].label));
    t.setColumn(name, std::move(col));
  }
  addPeriods(t, periods, lines);
  return t;
}

}  // namespace sectest
