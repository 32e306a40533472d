/*
 * Shapes SEC filing data into the maps the filing command answers with. For a list, filingRows
 * reads table cells into rows and listResult wraps them with symbol and count; for a single
 * filing, detailResult joins company, filing and exhibits. accessionNumber tells whether a typed
 * word has the form of a filing's number.
 */
#include "quorvane/cmds/quotes/sec/filing_rows.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <variant>

#include "quorvane/cmds/quotes/sec/sec_cells.hpp"
#include "quorvane/cmds/quotes/whole_number.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/words.hpp"

namespace quorvane::filingrows {

using velkit::Cell;
using velkit::Table;

namespace {

}  // namespace

bool cellFlag(const Cell& c) {
  // Must come first: NaN differs from 0, so the number test below would call it true.
  if (velkit::isMissing(c)) return false;
  // Any text that is not empty is true, even "0" or "False".
  if (const auto* s = std::get_if<std::string>(&c)) return !s->empty();
  if (auto x = velkit::asNumber(c)) return *x != 0;
  return true;
}

std::int64_t cellSize(const Cell& c) {
  if (velkit::isMissing(c)) return 0;
  return wholeOfCell(c, "size");
}

Value filingRows(const Table& table, std::size_t limit) {
  Value rows = Value::array();
  if (table.empty()) return rows;
  // The table may hold fewer rows than the limit: 12 rows with a limit of 30 give 12.
  std::size_t n = std::min(limit, table.rowCount());
  for (std::size_t r = 0; r < n; ++r) {
    rows.push_back(Value{
        {"form", seccells::toText(velkit::cellOf(table, r, "form"))},
        {"filing_date", seccells::toText(velkit::cellOf(table, r, "filing_date"))},
        {"period_of_report", seccells::toText(velkit::cellOf(table, r, "reportDate"))},
        {"accession_number", seccells::toText(velkit::cellOf(table, r, "accession_number"))},
        {"is_xbrl", cellFlag(velkit::cellOf(table, r, "isXBRL"))},
        {"is_inline_xbrl", cellFlag(velkit::cellOf(table, r, "isInlineXBRL"))},
        {"size", cellSize(velkit::cellOf(table, r, "size"))},
        {"primary_document", seccells::toText(velkit::cellOf(table, r, "primaryDocument"))},
    });
  }
  return rows;
}

Value listResult(const clients::sec::Company& company, const std::string& fallback, Value rows) {
  // Counted before rows is moved into the result.
  auto count = static_cast<std::int64_t>(rows.size());
  return Value{{"symbol", company.tickers.empty() ? fallback : company.tickers.front()},
               {"count", count},
               {"filings", std::move(rows)}};
}

std::optional<std::string> accessionNumber(std::string_view word) {
  // The length is tested first, which keeps the fixed positions in range: 10 digits, a dash at 10,
  // 2 digits, a dash at 13, then 6 digits make 20.
  if (word.size() == 20 && word[10] == '-' && word[13] == '-' && velkit::plainDigits(word.substr(0, 10)) &&
      velkit::plainDigits(word.substr(11, 2)) && velkit::plainDigits(word.substr(14)))
    return std::string(word);
  return std::nullopt;
}

Value detailResult(const clients::sec::Company& company, const clients::sec::Filing& filing,
                   const std::vector<clients::sec::Exhibit>& exhibits) {
  Value items = Value::array();
  for (const auto& e : exhibits) items.push_back(Value{{"number", e.number}, {"description", e.description}});
  // No typed symbol is at hand here as a fallback, so a company without tickers gets "".
  return Value{{"symbol", company.tickers.empty() ? "" : company.tickers.front()},
               {"company", company.name},
               {"cik", company.cik},
               {"form", filing.form},
               {"filing_date", filing.filing_date},
               {"period_of_report", filing.period_of_report},
               {"accession_number", filing.accession_number},
               {"is_xbrl", filing.is_xbrl},
               {"url", filing.url()},
               {"exhibits", std::move(items)}};
}

}  // namespace quorvane::filingrows
