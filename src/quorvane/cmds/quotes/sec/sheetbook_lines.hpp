#pragma once
// The statement lines of sheetbook: period words, period columns, line records and the entry
// of one statement, read from the statement and company-facts tables of the SEC client.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"
#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::sheetbook {

using velkit::Value;

inline constexpr std::int64_t kDefaultCount = 8;
inline constexpr int kRequestedQuarters = 16;
inline constexpr double kScaleDivisor = 1000000.0;

// The count of a period word: 8 for the empty word or one not understood, nothing for "all"
// and "p0" (every period), else the integer after "p" (any sign and size, blanks allowed).
std::optional<std::int64_t> parsePeriods(const std::string& raw);
// A count of exactly 1 selects the statements of one filing.
bool isSinglePeriod(std::optional<std::int64_t> periods);

// The columns of `df` not named in `metadata`, in table order.
std::vector<std::string> periodColumns(const velkit::Table& df, const std::vector<std::string>& metadata);
// The listed period columns: all for nothing or 0, the first n for n > 0, all but the last |n|
// for n < 0.
std::vector<std::string> displayColumns(const std::vector<std::string>& all, std::optional<std::int64_t> periods);

// A per-share amount or a share count: the line's concept (the "concept" cell, else the row
// label) names a per-share figure, a share price or shares, or its label says "per share".
// Such amounts are not scaled to millions.
bool isShareLine(const velkit::Table& df, std::size_t row);

// One record {"level", "label", "values"} per row that has a label, a level cell ("depth" when
// the table has it, else "level") and at least one numeric period cell; amounts in millions
// except on share lines. Throws when a kept row's level is not an integer.
Value extractLines(const velkit::Table& df, const std::vector<std::string>& periodCols);

// The filing chosen for single-filing mode: the first (newest) entry of each form's list, the
// one filed last; at the same date the later acceptance, then the 10-Q. None when both lists
// are empty.
std::optional<clients::sec::Filing> newestFiled(const std::vector<clients::sec::Filing>& tenQ,
                                                const std::vector<clients::sec::Filing>& tenK);

// The entry of one statement of a filing: {"statement", "period", "line_count", "lines"}, or
// the error entry when the statement is missing or empty.
Value filingStatementEntry(const std::string& displayName, const std::optional<velkit::Table>& df);
// The entry of one company-facts statement: {"statement", "periods", "line_count", "lines"},
// or the error entry when it is missing, empty or has no period column.
Value factsStatementEntry(const std::string& displayName, const std::optional<velkit::Table>& df,
                          std::optional<std::int64_t> periods);

}  // namespace quorvane::sheetbook
