#pragma once
// The results of the filing command, built from the SEC client's filing table, filings and
// exhibits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/clients/sec_edgar.hpp"
#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::filingrows {

using velkit::Value;

inline constexpr std::size_t kRowLimit = 30;

// A flag cell: nothing and missing values give false, else the value's truth.
bool cellFlag(const velkit::Cell& c);
// A size cell: nothing and missing values give 0; reals truncated, integer numerals parsed;
// anything else (a text such as "12.5", an infinite real) throws ValueError, failing the list.
std::int64_t cellSize(const velkit::Cell& c);

// The filing rows of the first `limit` rows of the filing table, in table order.
Value filingRows(const velkit::Table& table, std::size_t limit = kRowLimit);
// {"symbol", "count", "filings"}: the company's first ticker, else `fallback`.
Value listResult(const clients::sec::Company& company, const std::string& fallback, Value rows);

// The word when it is an accession number: ten digits, two, six, joined by "-"
// ("0000320193-25-000057"). None for anything else.
std::optional<std::string> accessionNumber(std::string_view word);

// The detail of one filing with its exhibits.
Value detailResult(const clients::sec::Company& company, const clients::sec::Filing& filing,
                   const std::vector<clients::sec::Exhibit>& exhibits);

}  // namespace quorvane::filingrows
