#pragma once
// Yahoo Finance readings of one symbol. Every reading blocks (run it on the worker pool with
// velkit::run_blocking) and answers a data table or a JSON map with the service's values:
// figures unwrapped from the service's {"raw", "fmt"} form, dates as date cells (or
// "YYYY-MM-DD" texts inside maps), bar and report times zoned as the service gives them.
//
// A reading whose module the service leaves out answers an empty table or an empty map (null
// where a map is documented as possibly null); it never answers NaN where a map is expected.
// A figure outside what it stands for (a time outside the supported dates, a count past 64
// bits) is a missing value: a bar, period, row or event keyed by such a time is left out, any
// other such figure is a missing cell (null in maps); each reading logs one warning counting
// them, and the rest of the reading stands.
// Failures throw: velkit::ValueError for an unusable symbol, period or interval; ServiceError
// for a failed request (see yahoo_session.hpp): Transport or Timeout, Unreadable for a body that
// is not JSON or has the wrong shape, YahooError (Refused) for an error status or an error
// member in the answer.
//
// A ticker fetches each quote-summary module at most once, the modules of one reading in one
// request; prefetch() gathers several readings into one request. A module whose request failed
// on the service (any ServiceError: a body past the limit, an error status, an unreadable
// answer) is not asked again: every later reading of it, prefetch() too, throws that first
// failure at once. A cancelled request is asked again. Make a new ticker (a new run) to read
// afresh. A ticker serves one thread at a time.
#include <memory>
#include <string>
#include <vector>

#include "quorvane/clients/service_run.hpp"
#include "velkit/table/table.hpp"
#include "velkit/value.hpp"

namespace quorvane::clients {

enum class StatementFrequency { Annual, Quarterly };

class YahooTicker {
 public:
  // Makes no request and never fails; the symbol is checked by the first reading. Every
  // request goes through `run` (its settings and its closed services).
  YahooTicker(ServiceRunPtr run, std::string symbol);
  ~YahooTicker();
  YahooTicker(const YahooTicker&) = delete;
  YahooTicker& operator=(const YahooTicker&) = delete;

  const std::string& symbol() const { return symbol_; }

  // Fetches, in one request, the modules of the named quote-summary modules not read yet.
  void prefetch(const std::vector<std::string>& modules);
  // Takes a quote-summary answer fetched elsewhere as the answer for `modules` (parsed as
  // prefetch() parses it; the same errors). For replaying recorded answers.
  void acceptQuoteSummary(const std::string& body, const std::vector<std::string>& modules);
  // The module names behind the readings, for prefetch().
  static const std::vector<std::string>& statementModules();  // the six statements
  static const std::vector<std::string>& estimateModules();   // estimates, trend, growth
  // Every quote-summary module a reading uses.
  static const std::vector<std::string>& allModules();

  // The readings of answers fetched elsewhere (history and actions from a chart answer, news
  // from a search answer, report dates from a visualization answer): as the readings below
  // answer them, with the same failures, and no request.
  velkit::Table readHistory(const std::string& body) const;
  velkit::Table readActions(const std::string& body) const;
  velkit::Value readNews(const std::string& body) const;
  velkit::Table readEarningsDates(const std::string& body) const;

  // Profile and quote figures: one flat map of every member of assetProfile, summaryDetail,
  // defaultKeyStatistics, financialData, quoteType and price (the first module naming a
  // member wins), figures as numbers (null where the service gives a figure without a value),
  // lists and maps kept; an empty map when none came. "dividendYield" is in percent (0.41 for
  // 0.41 %), as "fiveYearAvgDividendYield" is; "trailingAnnualDividendYield" stays a fraction.
  velkit::Value info();

  // Statements: one column per period end ("YYYY-MM-DD", newest first as the service sends
  // them), one row per line item labelled by its name (first-seen order); NaN where a period
  // lacks the item. Empty when the service has no statement.
  velkit::Table incomeStmt(StatementFrequency f = StatementFrequency::Annual);
  velkit::Table balanceSheet(StatementFrequency f = StatementFrequency::Annual);
  velkit::Table cashflow(StatementFrequency f = StatementFrequency::Annual);

  // Dividends and splits over the whole history (chart events): one row per event time
  // (zoned in the exchange's zone, time order), columns "Dividends" (amount) and
  // "Stock Splits" (numerator / denominator as a real), 0.0 where the row has none.
  velkit::Table actions();

  // Estimate tables by period label ("0q", "+1q", "0y", "+1y", in the service's order), NaN
  // for a missing figure:
  //   earningsEstimate: avg, low, high, yearAgoEps, numberOfAnalysts, growth;
  //   revenueEstimate:  avg, low, high, numberOfAnalysts, yearAgoRevenue, growth;
  //   epsTrend:         current, 7daysAgo, 30daysAgo, 60daysAgo, 90daysAgo;
  //   epsRevisions:     upLast7days, upLast30days, downLast30days, downLast7Days
  //                     (whole numbers; missing figures left missing);
  //   growthEstimates:  stockTrend, indexTrend (fractions), rows "0q", "+1q", "0y", "+1y"
  //                     and "LTG" (the five-year period).
  velkit::Table earningsEstimate();
  velkit::Table revenueEstimate();
  velkit::Table epsTrend();
  velkit::Table epsRevisions();
  velkit::Table growthEstimates();

  // Reported quarters, labelled by the quarter's end date, oldest first: epsEstimate,
  // epsActual, epsDifference, surprisePercent (a fraction, as the service gives it).
  velkit::Table earningsHistory();

  // Next report and dividend dates: "Earnings Date" (list of "YYYY-MM-DD", next first),
  // "Earnings High", "Earnings Low", "Earnings Average", "Revenue High", "Revenue Low",
  // "Revenue Average" (numbers; null when the service gives null), "Ex-Dividend Date" and
  // "Dividend Date" when given. Null when the service has no calendar.
  velkit::Value calendar();

  // Analyst recommendation counts, current period first, labelled 0, 1, ...: period ("0m",
  // "-1m", ...), strongBuy, buy, hold, sell, strongSell (whole numbers).
  velkit::Table recommendations();
  // {"current", "high", "low", "mean", "median"} target prices; null for a missing figure; an
  // empty map when the service has none.
  velkit::Value analystPriceTargets();
  // Valuation measures, one row per measure ("Market Cap", "Enterprise Value",
  // "Trailing P/E", "Forward P/E", "PEG Ratio", "Price/Sales", "Price/Book",
  // "Enterprise Value/Revenue", "Enterprise Value/EBITDA"), column "Current"; rows the
  // service lacks are left out.
  velkit::Table valuation();

  // Ownership: majorHolders rows "insidersPercentHeld", "institutionsPercentHeld",
  // "institutionsFloatPercentHeld", "institutionsCount", column "Value";
  // institutionalHolders rows 0, 1, ...: "Date Reported" (date), "Holder", "pctHeld",
  // "Shares", "Value", "pctChange"; insiderTransactions rows 0, 1, ...: "Shares", "Value",
  // "URL", "Text", "Insider", "Position", "Start Date" (date), "Ownership".
  velkit::Table majorHolders();
  velkit::Table institutionalHolders();
  velkit::Table insiderTransactions();

  // Up to `count` news items, newest first as the service orders them: each {"id", "content":
  // {"id", "title", "summary", "pubDate" (ISO 8601 UTC), "provider": {"displayName"},
  // "clickThroughUrl": {"url"}}}.
  velkit::Value news(int count = 10);

  // Report dates, newest first, labelled by the report time (zoned, America/New_York):
  // "EPS Estimate", "Reported EPS", "Surprise(%)" (in percent); NaN where still to come.
  velkit::Table earningsDates(int limit = 12);

  // Price bars of `period` ("1d", "2d", "5d", "1wk", "1mo", "3mo", "6mo", "1y", "2y", "5y",
  // "10y", "ytd", "max") at `interval` ("1m", "2m", "5m", "15m", "30m", "60m", "90m", "1h", "1d", "5d",
  // "1wk", "1mo", "3mo"), regular session only, labelled by bar time zoned in the exchange's
  // zone: Open, High, Low, Close (NaN when the service gives null), Volume (whole number,
  // missing when null). Empty when the service has no bars. Other words throw ValueError.
  velkit::Table history(const std::string& period, const std::string& interval);

 private:
  struct Modules;
  ServiceRunPtr run_;
  std::string symbol_;
  std::unique_ptr<Modules> modules_;
};

// Whether `symbol` can name an instrument: 1 to 32 characters, letters, digits and ". - ^ = _".
bool isUsableSymbol(const std::string& symbol);

}  // namespace quorvane::clients
