/*
 * Picks the segment rows out of income statement tables and shapes their amounts in two ways, both
 * scaled to millions. One path builds a nested map over several period columns; the other flattens
 * a single column into a list, and q4Segments compares one annual list with three quarterly ones.
 * Both paths choose rows by axis, classify them with segmentCategory and let the first row claim a
 * category and name pair.
 */
#include "quorvane/cmds/quotes/sec/sec_segments.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "quorvane/cmds/quotes/sec/sec_report.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::sec {

namespace {

// Needs a place for each result of segmentCategory: ordered copies only the categories listed
// here, so q4Segments would lose any other.
const std::array<const char*, 4> kCategoryOrder{"revenue", "cost", "operating_income", "other"};

// A cell as text; a missing cell is empty text.
std::string textOf(const velkit::Column* column, std::size_t row) {
  return column ? velkit::cellText((*column)[row]) : std::string();
}

// Matches by substring, so a prefixed name such as "us-gaap_StatementBusinessSegmentsAxis" counts;
// a cell that is not text does not.
bool onSegmentAxis(const velkit::Cell& axis) {
  const auto* text = std::get_if<std::string>(&axis);
  return text && (holds(*text, "BusinessSegments") || holds(*text, "ProductOrService") ||
                  holds(*text, "ConsolidationItems"));
}

std::vector<std::size_t> segmentRows(const velkit::Table& df) {
  std::vector<std::size_t> rows;
  if (!df.has("dimension_axis")) return rows;
  const auto& axis = df["dimension_axis"];
  for (std::size_t r = 0; r < df.rowCount(); ++r)
    if (onSegmentAxis(axis[r])) rows.push_back(r);
  return rows;
}

const velkit::Column* columnOrNull(const velkit::Table& df, std::string_view name) {
  return df.has(name) ? &df[name] : nullptr;
}

// Categories in their fixed order, empty ones left out.
velkit::Value ordered(velkit::Value byCategory) {
  velkit::Value out = velkit::Value::object();
  for (const char* c : kCategoryOrder)
    if (byCategory.contains(c) && !byCategory[c].empty()) out[c] = std::move(byCategory[c]);
  return out;
}

}  // namespace

std::string segmentCategory(std::string_view conceptText, std::string_view name) {
  std::string low = velkit::lower(std::string(name));
  // Cost is tested first because a concept such as "CostOfRevenue" holds both words and has to
  // land with the costs.
  if (holds(conceptText, "Cost") || holds(low, "cost")) return "cost";
  if (holds(conceptText, "Revenue") || holds(low, "revenue")) return "revenue";
  if (holds(conceptText, "Operating") || holds(low, "operating")) return "operating_income";
  return "other";
}

velkit::Value _extract_segments(const velkit::Table& df, const std::vector<std::string>& period_cols) {
  velkit::Value byCategory = velkit::Value::object();
  const auto* labels = columnOrNull(df, "label");
  const auto* concepts = columnOrNull(df, "concept");
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t row : segmentRows(df)) {
    std::string name = textOf(labels, row);
    if (name.empty()) continue;
    std::string category = segmentCategory(textOf(concepts, row), name);
    // The pair is claimed before its amounts are read, so a first row without numbers still shuts
    // out later rows of that pair.
    if (!seen.emplace(category, name).second) continue;
    velkit::Value amounts = velkit::Value::object();
    for (const auto& col : period_cols) {
      if (!df.has(col)) continue;
      if (auto v = _safe_parse(df[col][row])) amounts[col] = *v / kScale;
    }
    if (amounts.empty()) continue;
    byCategory[category][name] = velkit::Value{{"values", std::move(amounts)}};
  }
  return byCategory;  // categories in the order of their first segment
}

SegmentAmounts segmentColumn(const velkit::Table& df, const std::string& column) {
  SegmentAmounts out;
  if (!df.has(column)) return out;
  const auto* labels = columnOrNull(df, "label");
  const auto* concepts = columnOrNull(df, "concept");
  const auto& cells = df[column];
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t row : segmentRows(df)) {
    std::string name = textOf(labels, row);
    std::string conceptText = textOf(concepts, row);
    std::string low = velkit::lower(conceptText);
    // Stands before the claim on the pair, so a row rejected here cannot block a later one.
    // Without a concept column the text is empty and no row passes.
    if (name.empty() || !(holds(low, "revenue") || holds(low, "cost") || holds(low, "operating"))) continue;
    std::string category = segmentCategory(conceptText, name);
    if (!seen.emplace(category, name).second) continue;
    if (auto v = _safe_parse(cells[row])) out.push_back({category, name, *v / kScale});
  }
  return out;
}

velkit::Value q4Segments(const SegmentAmounts& annual, const std::array<SegmentAmounts, 3>& quarters) {
  velkit::Value byCategory = velkit::Value::object();
  for (const auto& year : annual) {
    double sum = 0;
    bool complete = true;
    for (const auto& quarter : quarters) {
      auto it = std::find_if(quarter.begin(), quarter.end(), [&](const SegmentAmount& s) {
        return s.category == year.category && s.name == year.name;
      });
      // A segment absent from one quarter gets no Q4 figure; counting it as zero would push that
      // quarter's amount into Q4.
      if (it == quarter.end()) {
        complete = false;
        break;
      }
      sum += it->amount;
    }
    if (!complete) continue;
    // A year of 100.0 with quarters of 20.0, 25.0 and 30.0 stores 25.0; rounding clears the
    // residue of floating-point sums.
    byCategory[year.category][year.name] = velkit::Value{{"values", {{"Q4", velkit::pyRound(year.amount - sum, 3)}}}};
  }
  return ordered(std::move(byCategory));
}

}  // namespace quorvane::sec
