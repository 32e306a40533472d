#pragma once
// The pure operations of `sec`: its word parsers, the reading of income-statement tables into
// metric maps, quarter-over-quarter and year-over-year comparisons, and period selection.
#include <date/date.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::sec {

using velkit::Value;

// Amounts are shown in millions: a reported amount is divided by this.
inline constexpr double kScale = 1000000.0;
// Whether `part` occurs in `text`.
inline bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// ---- request ----

// The most quarters the company facts are read for, and so the most periods a request shows.
inline constexpr long long kMostPeriods = 16;
// The first year of filings on EDGAR.
inline constexpr int kFirstYear = 1993;

struct SecRequest {
  std::string symbol;                  // upper case
  std::optional<int> year;             // kFirstYear to the latest year
  std::vector<int> quarters;           // each 1 to 4, possibly empty
  std::optional<long long> periods;    // 1 to kMostPeriods; none: every quarter available
};

// Each parser throws velkit::ArgumentError naming the word and what it may be.
// A year from kFirstYear to `latestYear`.
int _parse_year(const std::string& text, int latestYear);
// The digits of a quarter word ("q2", "q1q3", "q1-q4", and "p4" reads as q4), in order,
// repetitions kept: each 1 to 4; "all" is every quarter (none listed).
std::vector<int> _parse_quarter(const std::string& text);
// None for "all" and "p0", else the count after "p" (or the whole word): 1 to kMostPeriods.
std::optional<long long> _parse_periods(const std::string& text);
// The request of the four words. A quarter word or a periods word ("pN", "all") may stand in the
// year slot; quarters from the year slot merge with the quarter slot's (sorted, once each);
// periods may be given once. No periods word asks for 1.
SecRequest secRequest(const std::string& symbol, const std::string& yearWord, const std::string& quarterWord,
                      const std::string& periodsWord, int latestYear);
// "None", a decimal integer, or "[1, 3]", as the log lines write request values.
std::string requestText(const std::optional<long long>& v);
std::string requestText(const std::vector<int>& quarters);

bool _is_single_period(const std::optional<long long>& periods);

// ---- period labels ----

// A statement period label: "2025-03-29 (Q2)", "2024-09-28 (FY)", "2025-03-29 (Q2 YTD)".
struct StatementPeriod {
  enum class Span { Quarter, Year, YearToDate, Instant };
  date::year_month_day end;
  Span span = Span::Instant;
  int quarter = 0;  // the quarter digit of a quarter or year-to-date span
};
std::optional<StatementPeriod> statementPeriod(std::string_view label);

// A company-facts period label: "Q3 2025" (fiscal quarter and year) or "FY 2025" (quarter 0).
struct FactsPeriod {
  int quarter = 0;
  int year = 0;
};
std::optional<FactsPeriod> factsPeriod(std::string_view label);

// The fiscal quarter a statement shows: that of its first column labelled "(Q" or "(FY" (4 for
// "(FY"), with that column's period; none without such a column or when it reads no quarter.
struct OwnPeriod {
  int quarter = 0;
  std::optional<StatementPeriod> period;  // none when the label does not parse as a whole
};
std::optional<OwnPeriod> ownPeriod(const std::vector<std::string>& columns);

// The columns of `table` that are not among `metadata`, in table order.
std::vector<std::string> periodColumns(const velkit::Table& table, const std::vector<std::string>& metadata);

// ---- metrics ----

// One cell as a number: none for nothing, NaN and infinities, and texts that are no number
// once "%" and "," are gone ("-", "N/A", "nan", "(5)", "$5").
std::optional<double> _safe_parse(const velkit::Cell& v);

// The metric map of an income-statement table over `period_cols`: "Revenue", "Operating
// Income", "Net Income", "EPS" in the order filled, then "Operating Margin"; each {"values":
// {period: number}}. Each metric takes the first line whose label or concept holds one of its
// keywords and that has a value, except that a diluted earnings-per-share line replaces a
// basic one. Amounts in millions, per-share figures as reported. Empty for no table, an empty
// table or no period column.
Value _extract_metrics(const velkit::Table* df, const std::vector<std::string>& period_cols);
// Adds "Operating Margin" (operating income over non-zero revenue, per period) when a period
// has both.
void addOperatingMargin(Value& metrics, const std::vector<std::string>& period_cols);

// Adds "qoq" and "yoy" entries to every metric record: each period against the period of the
// same span one quarter, and one year, earlier (by the dates of statement labels, or the
// fiscal quarter and year of facts labels). Ratios compare by difference, others by relative
// change; a missing or zero prior gives no entry.
Value& _calculate_comparisons(Value& metrics, const std::vector<std::string>& period_cols);
// The position of the label one quarter (`years` false) or one year earlier than
// `labels[i]`, if the list holds one.
std::optional<std::size_t> priorPeriod(const std::vector<std::string>& labels, std::size_t i, bool years);

// ---- period selection ----

std::vector<std::string> _filter_periods(const std::vector<std::string>& period_cols, std::optional<long long> year,
                                         const std::vector<int>& quarters);
std::vector<std::string> _extract_display_periods(const std::vector<std::string>& all_period_cols,
                                                  std::optional<long long> year, const std::vector<int>& quarters,
                                                  std::optional<long long> periods);

}  // namespace quorvane::sec
