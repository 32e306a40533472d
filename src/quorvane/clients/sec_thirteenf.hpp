#pragma once
// 13F-HR holdings reports: the cover and summary of the primary document, the holdings of the
// information table, and the comparison with the filer's report of the previous quarter.
//
// Every call that takes a Filing blocks (requests through the SEC client): run it on the worker
// pool with velkit::run_blocking. Failures throw SecError (a filing that is not a 13F-HR, a
// missing or malformed document, an accession number of the wrong shape) or the SEC client's
// transport errors.
#include <optional>
#include <string>

#include "quorvane/clients/sec_edgar.hpp"
#include "velkit/table/table.hpp"

namespace quorvane::clients::sec {

// The unit of an information table's values: thousands of dollars in filings made before the
// change of 2023-01-03, dollars from then on.
enum class ValueUnit { Dollars, Thousands };

// The unit of the values of a report filed on `filingDate` ("YYYY-MM-DD"); when the filing date
// is unknown (""), the unit of a report for the period `reportPeriod` ("YYYY-MM-DD").
ValueUnit thirteenFValueUnit(const std::string& filingDate, const std::string& reportPeriod);

// The end of the calendar quarter before the one ending on `period` ("YYYY-MM-DD"):
// "2023-09-30" gives "2023-06-30", "2023-03-31" gives "2022-12-31". Throws SecError for a text
// that is not a date.
std::string previousQuarterEnd(const std::string& period);

// Holdings columns, in this order:
//   Issuer, Class, Cusip (texts), Ticker (missing: the table names no tickers),
//   Value (integer, dollars), SharesPrnAmount (integer, or real when fractional),
//   Type ("SH" or "PRN"), PutCall ("Put", "Call" or ""), SoleVoting, SharedVoting,
//   NoneVoting (integers).
// One row per CUSIP and put/call (the table's entries summed), by value descending (equal
// values in table order).
const std::vector<std::string>& holdingsColumns();

// Comparison columns, in this order:
//   Status ("INCREASED", "DECREASED" or "UNCHANGED", by the change in shares; a new position
//   is INCREASED, a closed one DECREASED), Issuer, Ticker, Cusip, PutCall, Value, Shares,
//   PrevValue, PrevShares, ShareChange, ValueChange (numbers; 0 on the side that lacks the
//   position), ShareChangePct, ValueChangePct (percent of the previous figure; missing when
//   the previous figure is 0).
// One row per CUSIP and put/call of either report, by value descending, then previous value
// descending.
const std::vector<std::string>& comparisonColumns();

// The comparison of two holdings tables (holdingsColumns()).
velkit::Table compareHoldingTables(const velkit::Table& current, const velkit::Table& previous);

struct HoldingsComparison {
  velkit::Table data;            // comparisonColumns()
  std::string period;            // the current report's period
  std::string previous_period;   // the previous report's period
};

class ThirteenF {
 public:
  // The report of a 13F-HR (or 13F-HR/A) filing: its primary document and the information
  // table (the other XML document of its folder). A notice report has no information table
  // and no holdings.
  ThirteenF(ServiceRun& run, const Filing& filing);

  // The report made of the documents' texts (an empty `informationTable` for none), values in
  // `unit`. Throws SecError when a document is not XML of its kind or a holding is malformed.
  static ThirteenF parse(const std::string& primaryDocument, const std::string& informationTable,
                         ValueUnit unit = ValueUnit::Dollars);

  // Cover page.
  std::string management_company_name;  // the filing manager
  std::string report_period;            // "YYYY-MM-DD" (reportCalendarOrQuarter)
  std::string report_type;              // "13F HOLDINGS REPORT", "13F NOTICE REPORT", ...
  std::string signer_name;
  std::string signer_title;
  std::string signature_date;           // "YYYY-MM-DD", or "" when none
  // Summary page, as stated (the value total in dollars); none when the page leaves it out.
  std::optional<long long> table_entry_total;
  std::optional<long long> table_value_total;

  // The holdings (holdingsColumns()).
  velkit::Table holdings;

  // The filing the report was read from (default when made by parse()).
  Filing filing;

  // The report period, as `period` of the comparison.
  const std::string& period() const { return report_period; }
  // The number of holdings (rows of `holdings`).
  long long total_holdings() const;
  // The stated value total, else the sum of the holdings' values.
  // None when the sum passes 64 bits.
  std::optional<long long> total_value() const;

  // The same filer's 13F-HR for the previous quarter (amendments left out; the newest filed
  // when there are several); none when the filer has none. Needs a report made from a filing.
  std::optional<ThirteenF> previous_holding_report(ServiceRun& run) const;
  // This report's holdings against those of previous_holding_report(); none when there is no
  // previous report.
  std::optional<HoldingsComparison> compare_holdings(ServiceRun& run) const;

 private:
  ThirteenF() = default;
};

}  // namespace quorvane::clients::sec
