#pragma once
// Segment breakdowns of `sec`: the dimensional rows of a detailed income statement along the
// business-segment, product-or-service and consolidation-item axes, and the fourth quarter
// derived from a fiscal year and its three quarters.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::sec {

// "cost", "revenue", "operating_income" or "other", tested in that order: a concept (as
// written) holding "Cost", "Revenue" or "Operating", or a lower-cased name holding the word.
std::string segmentCategory(std::string_view conceptText, std::string_view name);

// Breakdown of the segment rows over `period_cols`: category -> segment name -> {"values":
// {period: amount in millions}}. A (category, name) pair is taken from its first row only.
velkit::Value _extract_segments(const velkit::Table& df, const std::vector<std::string>& period_cols);

// One period column's segment amounts (millions), keyed by category and name, in row order;
// only rows whose concept names a revenue, a cost or an operating figure.
struct SegmentAmount {
  std::string category;
  std::string name;
  double amount = 0;
};
using SegmentAmounts = std::vector<SegmentAmount>;
SegmentAmounts segmentColumn(const velkit::Table& df, const std::string& column);

// The fourth quarter of every annual segment that all three quarters supplied: annual minus
// their sum, rounded to 3 decimals, as category -> name -> {"values": {"Q4": amount}} in the
// order revenue, cost, operating_income, other. Empty when no segment qualifies.
velkit::Value q4Segments(const SegmentAmounts& annual, const std::array<SegmentAmounts, 3>& quarters);

}  // namespace quorvane::sec
