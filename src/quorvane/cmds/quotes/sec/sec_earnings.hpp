#pragma once
// The report of one `sec` request, read through a SecSource: a single filing's income
// statement (with segments, or the fourth quarter derived from the annual report), or the
// trend over the company facts. Every SecEarnings operation blocks and lets the source's
// failures escape; secEarnings runs them on the worker pool and answers those failures.
#include <array>
#include <exception>
#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/cmds/quotes/sec/sec_report.hpp"
#include "quorvane/cmds/quotes/sec/sec_segments.hpp"
#include "quorvane/cmds/quotes/sec/sec_source.hpp"

namespace quorvane::sec {

class SecEarnings {
 public:
  explicit SecEarnings(std::shared_ptr<SecSource> source) : source_(std::move(source)) {}

  // The single-filing report of `req` (periods 1), or an {"error": ...} for what was not found.
  Value singlePeriod(const SecRequest& req);

  // {"symbol", "periods", "consolidated", "segments"} of the filing's own statement.
  Value _earnings_single_period(const std::string& symbol, const Filing& filing);
  // {"symbol", "filter", "periods", "consolidated"} over the facts of `company`.
  Value _earnings_multi_period(const std::string& symbol, const Company& company, std::optional<int> year,
                               const std::vector<int>& quarters, std::optional<long long> periods);
  // The fiscal quarter (4 for a fiscal year) the filing's own statement shows first; none when
  // the filing has no income statement or cannot be read (its failure is kept, see
  // statementOf). Never fails, save for cancellation.
  std::optional<OwnPeriod> _get_filing_period_quarter(const Filing& filing);

 private:
  // One quarter's column of a 10-Q statement.
  struct QuarterColumn {
    const velkit::Table* table = nullptr;
    std::string column;
  };
  using FiscalQuarters = std::array<std::optional<QuarterColumn>, 3>;

  void quarterScan(const Company& company, const SecRequest& req, std::optional<Filing>& filing,
                   std::optional<Filing>& filing10k);
  void newestFilings(const Company& company, std::optional<Filing>& filing, std::optional<Filing>& filing10k);
  // The 10-K's fiscal-year end, from its first fiscal-year column.
  std::optional<date::year_month_day> fiscalYearEnd(const Filing& filing10k);

  // The fourth-quarter report of the fiscal year of `filing10k`; none when it cannot be
  // derived (no fiscal-year column, another year asked for, no segment of all three quarters).
  std::optional<Value> fourthQuarter(const std::string& symbol, const Company& company, const Filing& filing10k,
                                     std::optional<int> year);
  // Columns of the fiscal quarters 1 to 3 of the fiscal year ending at `fyEnd`.
  FiscalQuarters _get_fiscal_quarters(const Company& company, date::year_month_day fyEnd);
  Value _calculate_q4_segments(const velkit::Table& annual, const std::string& fyColumn, const FiscalQuarters& quarters);
  Value q4Consolidated(const velkit::Table& annual, const std::string& fyColumn, const FiscalQuarters& quarters,
                       int fyYear);

  // The filing's income statement, read once per run. A filing that cannot be read fails with
  // the same failure on every call, and is listed in unreadable_.
  const IncomeRead& statementOf(const Filing& filing);
  // Throws the failure of a scan that chose no filing while some could not be read: the first
  // such failure, its message naming every filing that could not be read.
  [[noreturn]] void throwUnreadable() const;
  const std::vector<Filing>& filingsOf(const Company& company, const FilingQuery& query);

  std::shared_ptr<SecSource> source_;
  std::map<std::string, IncomeRead> statements_;
  // (accession number, failure) of each filing that could not be read, in the order met.
  std::vector<std::pair<std::string, std::exception_ptr>> unreadable_;
  std::map<std::pair<std::string, bool>, std::vector<Filing>> filings_;
};

// The command result of `req`: the report, or {"error": ...} naming what was not found or the
// service failure that stopped it. Other failures escape.
boost::asio::awaitable<Value> secEarnings(std::shared_ptr<SecSource> source, SecRequest req);

}  // namespace quorvane::sec
