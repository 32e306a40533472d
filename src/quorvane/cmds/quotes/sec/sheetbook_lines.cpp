/*
 * Turns statement tables into the records that sheetbook outputs. The two entry builders answer a
 * missing or empty table with an error record; otherwise they split off the period columns by
 * metadata and pass them to extractLines, which filters and scales the rows. The other functions
 * read the period word, cut the list of shown periods and choose the filing for single-filing
 * mode.
 */
#include "quorvane/cmds/quotes/sec/sheetbook_lines.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <variant>

#include "quorvane/cmds/quotes/sec/sec_cells.hpp"
#include "quorvane/cmds/quotes/whole_number.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::sheetbook {

using velkit::Cell;
using velkit::Table;

namespace {

// A period cell as an amount: numbers as they are, texts holding a decimal numeral; none for
// anything else and for amounts that are not finite.
std::optional<double> amountOf(const Cell& c) {
  std::optional<double> x;
  if (const auto* s = std::get_if<std::string>(&c)) {
    try {
      x = velkit::pyFloat(*s);
    } catch (const velkit::ValueError&) {
      return std::nullopt;
    }
  } else {
    x = velkit::asNumber(c);
  }
  // Also drops a text that parsed to NaN or an infinity, which the catch above does not see.
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

// The local name of a concept: what follows its prefix ("us-gaap_" or "us-gaap:").
std::string_view localName(std::string_view conceptName) {
  // Cuts at the last separator, so "us-gaap_EarningsPerShareBasic" gives "EarningsPerShareBasic".
  // The result is a view into the argument, whose text must outlive it.
  auto cut = conceptName.find_last_of("_:");
  return cut == std::string_view::npos ? conceptName : conceptName.substr(cut + 1);
}

// "Shares" as a word of a concept name: not followed by a lower-case letter.
bool namesShares(std::string_view name) {
  for (auto at = name.find("Shares"); at != std::string_view::npos; at = name.find("Shares", at + 1)) {
    auto next = at + 6;
    // "SharesOutstanding" matches through its capital O, while "ShareBasedCompensation" never
    // holds "Shares" and stays a scaled amount. The size test must come before the index, and the
    // cast keeps islower defined for negative chars.
    if (next == name.size() || !std::islower(static_cast<unsigned char>(name[next]))) return true;
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> parsePeriods(const std::string& raw) {
  if (raw.empty()) return kDefaultCount;
  // A word of blanks passes the empty check above, becomes empty here and ends at the default on
  // the last line.
  std::string p = seccells::strip(velkit::lower(raw));
  if (p == "all" || p == "p0") return std::nullopt;
  if (p.starts_with("p")) {
    // A count past 64 bits is held at the bound: all periods, or none when negative.
    auto v = velkit::wholeHeld(p.substr(1));
    // None from wholeHeld means no integer was read, whereas none from this function means every
    // period, so it is replaced by the default and not passed on. "p4" gives 4, "p-2" gives -2 and
    // "px" gives 8.
    return v ? *v : kDefaultCount;
  }
  return kDefaultCount;
}

bool isSinglePeriod(std::optional<std::int64_t> periods) { return periods && *periods == 1; }

std::vector<std::string> periodColumns(const Table& df, const std::vector<std::string>& metadata) {
  std::vector<std::string> cols;
  for (const auto& c : df.columns())
    if (std::find(metadata.begin(), metadata.end(), c) == metadata.end()) cols.push_back(c);
  return cols;
}

std::vector<std::string> displayColumns(const std::vector<std::string>& all, std::optional<std::int64_t> periods) {
  if (!periods || *periods == 0) return all;
  auto n = static_cast<std::int64_t>(all.size());
  // Keeps the count within 0 and n, so the iterator below stays in range. With 16 columns, 4 keeps
  // 4, 20 keeps 16, -3 keeps 13 and -20 keeps none.
  auto keep = *periods > 0 ? std::min(*periods, n) : std::max<std::int64_t>(0, n + *periods);
  return {all.begin(), all.begin() + keep};
}

bool isShareLine(const Table& df, std::size_t row) {
  std::string conceptName;
  if (df.has("concept")) {
    if (const auto* s = df["concept"].getIf<std::string>(row)) conceptName = *s;
  }
  // Reached with an empty name when the concept column is absent or its cell is empty or not text.
  if (conceptName.empty()) {
    if (const auto* s = df.labels().getIf<std::string>(row)) conceptName = *s;
  }
  auto name = localName(conceptName);
  if (name.find("PerShare") != std::string_view::npos || name.find("SharePrice") != std::string_view::npos ||
      namesShares(name))
    return true;
  if (!df.has("label")) return false;
  return velkit::lower(seccells::toText(df.at(row, "label"))).find("per share") != std::string::npos;
}

Value extractLines(const Table& df, const std::vector<std::string>& periodCols) {
  Value lines = Value::array();
  const bool hasLabel = df.has("label");
  // Depth wins when a table has both columns.
  const std::string levelCol = df.has("depth") ? "depth" : "level";
  const bool hasLevel = df.has(levelCol);
  std::vector<std::string> cols;
  for (const auto& c : periodCols)
    if (df.has(c)) cols.push_back(c);
  for (std::size_t row = 0; row < df.rowCount(); ++row) {
    std::string label = hasLabel ? seccells::toText(df.at(row, "label")) : "";
    if (label.empty() || label == "nan") continue;
    // A table with neither level column yields no lines at all. An empty level cell skips its row
    // here, before wholeOfCell could be asked to read it.
    if (!hasLevel || std::holds_alternative<std::monostate>(df.at(row, levelCol))) continue;
    // A reported 5,000,000 becomes 5.0, while 6.13 per share stays 6.13.
    const double divisor = isShareLine(df, row) ? 1.0 : kScaleDivisor;
    Value values = Value::object();
    for (const auto& c : cols)
      if (auto x = amountOf(df.at(row, c))) values[c] = *x / divisor;
    // Drops rows without a single amount, such as section headings.
    if (values.empty()) continue;
    lines.push_back(Value{{"level", wholeOfCell(df.at(row, levelCol), "level")}, {"label", label}, {"values", std::move(values)}});
  }
  return lines;
}

std::optional<clients::sec::Filing> newestFiled(const std::vector<clients::sec::Filing>& tenQ,
                                                const std::vector<clients::sec::Filing>& tenK) {
  if (tenQ.empty() && tenK.empty()) return std::nullopt;
  if (tenK.empty()) return tenQ.front();
  if (tenQ.empty()) return tenK.front();
  const auto& q = tenQ.front();
  const auto& k = tenK.front();
  // Compares the filing date first and the acceptance time only when the dates are equal.
  auto later = [](const clients::sec::Filing& f) { return std::tie(f.filing_date, f.acceptance_datetime); };
  // The strict comparison is what leaves a full tie to the 10-Q. Only the front entries are
  // compared, so both lists must arrive newest first.
  return later(k) > later(q) ? k : q;
}

Value filingStatementEntry(const std::string& displayName, const std::optional<Table>& df) {
  if (!df) return Value{{"error", displayName + " not available"}};
  if (df->empty()) return Value{{"error", displayName + " data empty"}};
  auto periodCols = periodColumns(*df, clients::sec::statementMetadataColumns());
  Value lines = extractLines(*df, periodCols);
  std::string latest = periodCols.empty() ? "" : periodCols.front();
  // Taken before the lines are moved into the record, since their size cannot be relied on
  // afterwards.
  auto count = static_cast<std::int64_t>(lines.size());
  return Value{{"statement", displayName}, {"period", latest}, {"line_count", count}, {"lines", std::move(lines)}};
}

Value factsStatementEntry(const std::string& displayName, const std::optional<Table>& df,
                          std::optional<std::int64_t> periods) {
  if (!df) return Value{{"error", displayName + " not available"}};
  if (df->empty()) return Value{{"error", displayName + " data empty"}};
  auto all = periodColumns(*df, clients::sec::factsMetadataColumns());
  if (all.empty()) return Value{{"error", "No period columns"}};
  // Reads all period columns, not just the displayed ones, so a line's values can hold periods
  // that the "periods" list leaves out, and line_count does not depend on the requested count.
  Value lines = extractLines(*df, all);
  auto count = static_cast<std::int64_t>(lines.size());
  return Value{{"statement", displayName},
               {"periods", displayColumns(all, periods)},
               {"line_count", count},
               {"lines", std::move(lines)}};
}

}  // namespace quorvane::sheetbook
