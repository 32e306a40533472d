// The fourth fiscal quarter of `sec`: no 10-Q reports it, so its figures are the 10-K's fiscal
// year less the three quarters the 10-Qs of that year report.
#include <spdlog/spdlog.h>

#include <cmath>

#include "quorvane/cmds/quotes/sec/sec_earnings.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::sec {

namespace {

using Span = StatementPeriod::Span;

long long daysBetween(date::year_month_day later, date::year_month_day earlier) {
  return (date::sys_days(later) - date::sys_days(earlier)).count();
}

// The first column of `span` (and quarter, when given) ending `lo` to `hi` days before `end`.
std::optional<std::string> columnBefore(const std::vector<std::string>& cols, Span span, int quarter,
                                        date::year_month_day end, long long lo, long long hi) {
  for (const auto& col : cols) {
    auto p = statementPeriod(col);
    if (!p || p->span != span || (quarter && p->quarter != quarter)) continue;
    auto days = daysBetween(end, p->end);
    if (days >= lo && days <= hi) return col;
  }
  return std::nullopt;
}

constexpr long long kYearLo = 350, kYearHi = 380;  // one fiscal year back, 52 or 53 weeks
// Amounts that add up over a year. Earnings per share do not (the share count moves between
// quarters): a fiscal year's EPS less three quarters' is no reported figure, so EPS is left out,
// as the trend leaves it out.
const std::array<const char*, 3> kAmountMetrics{"Revenue", "Operating Income", "Net Income"};

// The fiscal quarter (1 to 4) of a period ending `days` before the fiscal year's end.
int fiscalQuarterBefore(long long days) { return 4 - static_cast<int>(std::lround(static_cast<double>(days) / 91.3)); }

std::optional<double> metricValue(const Value& metrics, const char* metric, const std::optional<std::string>& col) {
  if (!col || !metrics.contains(metric)) return std::nullopt;
  const Value& values = metrics[metric]["values"];
  if (!values.contains(*col)) return std::nullopt;
  return values[*col].get<double>();
}

}  // namespace

std::optional<Value> SecEarnings::fourthQuarter(const std::string& symbol, const Company& company,
                                                const Filing& filing10k, std::optional<int> year) {
  const auto& read = statementOf(filing10k);
  if (!read || !*read) return std::nullopt;
  const velkit::Table& annual = **read;
  auto cols = periodColumns(annual, source_->statementMetadata());
  std::optional<std::string> fyColumn;
  std::optional<StatementPeriod> fy;
  for (const auto& col : cols) {
    fy = statementPeriod(col);
    if (fy && fy->span == Span::Year) {
      fyColumn = col;
      break;
    }
  }
  if (!fyColumn) return std::nullopt;
  int fyYear = static_cast<int>(fy->end.year());
  if (year && *year != fyYear) return std::nullopt;

  auto quarters = _get_fiscal_quarters(company, fy->end);
  Value segments = _calculate_q4_segments(annual, *fyColumn, quarters);
  if (segments.empty()) return std::nullopt;
  std::string label = "Q4 " + std::to_string(fyYear);
  return Value{{"symbol", symbol},
               {"periods", Value::array({label})},
               {"consolidated", q4Consolidated(annual, *fyColumn, quarters, fyYear)},
               {"segments", std::move(segments)}};
}

SecEarnings::FiscalQuarters SecEarnings::_get_fiscal_quarters(const Company& company, date::year_month_day fyEnd) {
  FiscalQuarters found;
  FilingQuery query;
  query.form = "10-Q";
  auto missing = [&] { return std::find(found.begin(), found.end(), std::nullopt) != found.end(); };
  const Filing* reading = nullptr;
  std::optional<int> readingQuarter;
  try {
    for (const auto& f : filingsOf(company, query)) {
      if (!missing()) break;
      // Filings come newest first: a period before the fiscal year ends the search, and one
      // after it is a later year's report.
      readingQuarter.reset();
      if (auto p = statementPeriod(f.period_of_report)) {
        auto days = daysBetween(fyEnd, p->end);
        if (days >= 366) break;
        if (days <= 0) continue;
        readingQuarter = fiscalQuarterBefore(days);
      }
      reading = &f;
      const auto& read = statementOf(f);
      if (!read || !*read) continue;
      auto cols = periodColumns(**read, source_->statementMetadata());
      for (int q = 1; q <= 3; ++q) {
        if (found[q - 1]) continue;
        if (auto col = columnBefore(cols, Span::Quarter, q, fyEnd, 1, 365)) found[q - 1] = QuarterColumn{&**read, *col};
      }
    }
  } catch (const clients::ServiceError& e) {
    // The quarter of the filing being read; the first quarter still missing when its period is
    // unknown.
    int q = readingQuarter.value_or(
        static_cast<int>(std::find(found.begin(), found.end(), std::nullopt) - found.begin()) + 1);
    spdlog::warn("[sec] Failed to get Q{} segments for {} from filing {}: {}", q, company.name,
                 reading ? reading->accession_number : std::string("list"), e.what());
  }
  return found;
}

Value SecEarnings::_calculate_q4_segments(const velkit::Table& annual, const std::string& fyColumn,
                                          const FiscalQuarters& quarters) {
  std::array<SegmentAmounts, 3> amounts;
  for (int i = 0; i < 3; ++i) {
    if (!quarters[i]) return Value::object();
    amounts[i] = segmentColumn(*quarters[i]->table, quarters[i]->column);
  }
  return q4Segments(segmentColumn(annual, fyColumn), amounts);
}

// The fourth quarter's metrics (fiscal year less its three quarters), beside the third quarter
// and the fourth quarter a year earlier, so that both comparisons can be made.
Value SecEarnings::q4Consolidated(const velkit::Table& annual, const std::string& fyColumn,
                                  const FiscalQuarters& quarters, int fyYear) {
  auto annualCols = periodColumns(annual, source_->statementMetadata());
  Value fyMetrics = _extract_metrics(&annual, annualCols);
  auto fyEnd = statementPeriod(fyColumn)->end;
  auto priorFy = columnBefore(annualCols, Span::Year, 0, fyEnd, kYearLo, kYearHi);

  std::array<Value, 3> qMetrics;
  std::array<std::optional<std::string>, 3> qCols, priorQCols;
  for (int i = 0; i < 3; ++i) {
    const velkit::Table& t = *quarters[i]->table;
    auto cols = periodColumns(t, source_->statementMetadata());
    qMetrics[i] = _extract_metrics(&t, cols);
    qCols[i] = quarters[i]->column;
    priorQCols[i] = columnBefore(cols, Span::Quarter, i + 1, statementPeriod(*qCols[i])->end, kYearLo, kYearHi);
  }
  // Fiscal year less its quarters, when every part is known.
  auto derive = [&](const char* metric, const std::optional<std::string>& fyCol,
                    const std::array<std::optional<std::string>, 3>& cols) -> std::optional<double> {
    auto total = metricValue(fyMetrics, metric, fyCol);
    if (!total) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
      auto part = metricValue(qMetrics[i], metric, cols[i]);
      if (!part) return std::nullopt;
      *total -= *part;
    }
    return velkit::pyRound(*total, 3);
  };

  std::string cur = "Q4 " + std::to_string(fyYear), q3 = "Q3 " + std::to_string(fyYear),
              prev = "Q4 " + std::to_string(fyYear - 1);
  Value metrics = Value::object();
  for (const char* metric : kAmountMetrics) {
    auto value = derive(metric, fyColumn, qCols);
    if (!value) continue;
    Value values{{cur, *value}};
    if (auto v = metricValue(qMetrics[2], metric, qCols[2])) values[q3] = *v;
    if (auto v = derive(metric, priorFy, priorQCols)) values[prev] = *v;
    metrics[metric] = Value{{"values", std::move(values)}};
  }
  std::vector<std::string> labels{cur, q3, prev};
  addOperatingMargin(metrics, labels);
  return _calculate_comparisons(metrics, labels);
}

}  // namespace quorvane::sec
