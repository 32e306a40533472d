/*
 * Answers one request by one of two routes, chosen by the number of periods asked for: one
 * filing's statement, or the trend over the company facts. The filing route does everything from
 * company lookup to report in one blocking job; the trend route uses two, so that a failed lookup
 * gets its own message. Within a job the SecEarnings object caches filing lists and statements, so
 * the filing that was read in order to be chosen is not read again to be reported. The list cache
 * is keyed without the company, so one object must serve one company.
 */
#include "quorvane/cmds/quotes/sec/sec_earnings.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "quorvane/cmds/service_reply.hpp"
#include "velkit/errors.hpp"

namespace quorvane::sec {

namespace {

Value errorResult(const std::string& message) { return Value{{"error", message}}; }

bool contains(const std::vector<int>& quarters, int q) {
  return std::find(quarters.begin(), quarters.end(), q) != quarters.end();
}

// The year of a filing's period of report, when the submissions give one.
std::optional<int> reportYear(const Filing& filing) {
  auto p = statementPeriod(filing.period_of_report);
  if (!p) return std::nullopt;
  return static_cast<int>(p->end.year());
}

}  // namespace

// Looks in the successes, then in the kept failures, and goes to the source only when the
// accession number is in neither. A known failure is rethrown from its stored exception_ptr, so a
// broken filing costs one attempt however many callers ask for it.
const IncomeRead& SecEarnings::statementOf(const Filing& filing) {
  const auto& accession = filing.accession_number;
  if (auto it = statements_.find(accession); it != statements_.end()) return it->second;
  auto failed = std::find_if(unreadable_.begin(), unreadable_.end(), [&](const auto& u) { return u.first == accession; });
  if (failed != unreadable_.end()) std::rethrow_exception(failed->second);
  try {
    // The returned reference outlives later reads because std::map does not move its entries on
    // insertion. The fourth-quarter code depends on this: it keeps pointers to these tables while
    // it reads further filings.
    return statements_.emplace(accession, source_->incomeStatement(filing)).first->second;
  } catch (const std::exception&) {
    // Cancellation has to leave before the next line, or it would be listed as an unreadable
    // filing and replayed as that filing's failure.
    velkit::rethrowIfCancelled(std::current_exception());
    unreadable_.emplace_back(accession, std::current_exception());
    throw;
  }
}

// Needs at least one kept failure, since it reads front(). With failures for filings A, B and C,
// the message is A's own followed by "; filings B, C cannot be read either", under A's service,
// kind and status. A first failure that is not a ServiceError passes through unchanged, without
// the other names.
void SecEarnings::throwUnreadable() const {
  std::string others;
  for (std::size_t i = 1; i < unreadable_.size(); ++i) others += (i > 1 ? ", " : "") + unreadable_[i].first;
  try {
    std::rethrow_exception(unreadable_.front().second);
  } catch (const clients::ServiceError& e) {
    if (others.empty()) throw;
    auto also = (unreadable_.size() > 2 ? "; filings " : "; filing ") + others + " cannot be read either";
    throw clients::ServiceError(e.service, e.kind, e.message() + also, e.status);
  }
}

// Form and amendments together make the key, so 10-K lists with and without amendments are kept
// apart. References to two lists can be held at once, as newestFilings does, because adding the
// second leaves the first in place.
const std::vector<Filing>& SecEarnings::filingsOf(const Company& company, const FilingQuery& query) {
  std::pair key{query.form.value_or(""), query.amendments};
  auto it = filings_.find(key);
  if (it == filings_.end()) it = filings_.emplace(key, source_->filings(company, query)).first;
  return it->second;
}

std::optional<OwnPeriod> SecEarnings::_get_filing_period_quarter(const Filing& filing) {
  try {
    const auto& read = statementOf(filing);
    if (!read || !*read) return std::nullopt;
    return ownPeriod((*read)->columns());
  } catch (const std::exception&) {
    // Cancellation still escapes; other standard exceptions become "no period", so one bad filing
    // does not end a scan.
    velkit::rethrowIfCancelled(std::current_exception());
    return std::nullopt;  // kept by statementOf
  }
}

// A scan that picks nothing and has no read failure to report falls through to the newest filings.
// quarterScan must run first, because newestFilings also reads statements and could add failures
// that the scan would then report as its own.
Value SecEarnings::singlePeriod(const SecRequest& req) {
  Company company = source_->company(req.symbol);
  std::optional<Filing> filing, filing10k;
  if (!req.quarters.empty()) quarterScan(company, req, filing, filing10k);
  if (!filing) newestFilings(company, filing, filing10k);
  if (!filing) return errorResult("No filings found for " + req.symbol);
  // The outer level of the read being empty means no XBRL data; a present outer level with an
  // empty inner one means no income statement, which _earnings_single_period reports.
  if (!statementOf(*filing)) return errorResult("No XBRL data for " + req.symbol);
  // When the fourth quarter cannot be derived, control goes on to report the chosen filing's own
  // statement instead of failing.
  if (filing10k && (req.quarters.empty() || contains(req.quarters, 4)))
    if (auto q4 = fourthQuarter(req.symbol, company, *filing10k, req.year)) return std::move(*q4);
  return _earnings_single_period(req.symbol, *filing);
}

// The first filing whose own first period is the asked year's quarter (or, for quarter 4, the
// asked fiscal year of a 10-K). Without a year nothing can match, so nothing is read. A filing
// that cannot be read is not the one asked for; when none matches and some could not be read,
// their failure is the answer, since the one asked for may be among them.
void SecEarnings::quarterScan(const Company& company, const SecRequest& req, std::optional<Filing>& filing,
                              std::optional<Filing>& filing10k) {
  if (!req.year) return;
  // Quarter 4 decides the form for the whole scan: asking for quarters 3 and 4 together searches
  // 10-Ks alone.
  bool isQ4 = contains(req.quarters, 4);
  FilingQuery query;
  query.form = isQ4 ? "10-K" : "10-Q";
  query.amendments = !isQ4;
  for (const auto& f : filingsOf(company, query)) {
    // The submissions' period rules a filing out without reading its statement. A filing that
    // gives no period there is kept and judged by its own columns below.
    if (auto y = reportYear(f); y && *y != *req.year) continue;
    auto own = _get_filing_period_quarter(f);
    if (!own || !contains(req.quarters, own->quarter) || !own->period) continue;
    if (static_cast<int>(own->period->end.year()) != *req.year) continue;
    // Setting both outputs to the same 10-K lets singlePeriod try the derived quarter first and
    // still have the annual statement to fall back on.
    if (isQ4 && own->quarter == 4) {
      filing = filing10k = f;
      return;
    }
    if (own->period->span == StatementPeriod::Span::Quarter) {
      filing = f;
      return;
    }
  }
  if (!unreadable_.empty()) throwUnreadable();
}

void SecEarnings::newestFilings(const Company& company, std::optional<Filing>& filing,
                                std::optional<Filing>& filing10k) {
  FilingQuery tenQ;
  tenQ.form = "10-Q";
  FilingQuery tenK;
  tenK.form = "10-K";
  tenK.amendments = false;
  // Both lists are fetched before any choice, so a failure to list the 10-Ks escapes even when a
  // 10-Q is at hand.
  const auto& quarterly = filingsOf(company, tenQ);
  const auto& annual = filingsOf(company, tenK);
  if (!quarterly.empty()) {
    filing = quarterly.front();
    if (annual.empty()) return;
    // After a third quarter, the annual report stands for the fourth only when it closes a
    // later fiscal year than that quarter.
    auto own = _get_filing_period_quarter(quarterly.front());
    if (!own || own->quarter != 3 || !own->period) return;
    auto fyEnd = fiscalYearEnd(annual.front());
    // With a third quarter ending 2024-09-28, a fiscal year ending 2024-12-31 selects the 10-K,
    // while one ending 2023-12-31 is last year's report and leaves the 10-Q as the answer.
    if (fyEnd && date::sys_days(*fyEnd) > date::sys_days(own->period->end)) filing10k = annual.front();
  } else if (!annual.empty()) {
    filing = filing10k = annual.front();
  }
}

// Reads through statementOf directly, so unlike _get_filing_period_quarter it lets a read failure
// escape to the caller.
std::optional<date::year_month_day> SecEarnings::fiscalYearEnd(const Filing& filing10k) {
  const auto& read = statementOf(filing10k);
  if (!read || !*read) return std::nullopt;
  for (const auto& col : (*read)->columns())
    if (auto p = statementPeriod(col); p && p->span == StatementPeriod::Span::Year) return p->end;
  return std::nullopt;
}

Value SecEarnings::_earnings_single_period(const std::string& symbol, const Filing& filing) {
  const auto& read = statementOf(filing);
  if (!read || !*read) return errorResult("No income statement found for " + symbol);
  const velkit::Table& df = **read;
  if (df.empty()) return errorResult("Could not convert income statement to DataFrame for " + symbol);
  auto cols = periodColumns(df, source_->statementMetadata());
  if (cols.empty()) return errorResult("No period columns found for " + symbol);
  // The comparisons are written into the metrics just extracted, and both calls need the same
  // column list, because values are keyed by column label.
  Value consolidated = _extract_metrics(&df, cols);
  _calculate_comparisons(consolidated, cols);
  Value segments = _extract_segments(df, cols);
  return Value{{"symbol", symbol}, {"periods", cols}, {"consolidated", std::move(consolidated)},
               {"segments", std::move(segments)}};
}

Value SecEarnings::_earnings_multi_period(const std::string& symbol, const Company& company, std::optional<int> year,
                                        const std::vector<int>& quarters, std::optional<long long> periods) {
  auto read = source_->factsIncomeStatement(company);
  if (!read) return errorResult("No facts found for " + symbol);
  if (!*read) return errorResult("No income statement found for " + symbol);
  const velkit::Table& df = **read;
  auto all = periodColumns(df, source_->factsMetadata());
  if (all.empty()) return errorResult("No period columns found for " + symbol);
  std::optional<long long> wantYear;
  if (year) wantYear = *year;
  // Selection affects just the list of periods to show; an empty result is answered with the
  // filters spelled out, so the user sees which ones matched nothing.
  auto display = _extract_display_periods(all, wantYear, quarters, periods);
  if (display.empty())
    return errorResult("No data found for specified filters (year=" + requestText(wantYear) +
                       ", quarters=" + requestText(quarters) + ")");
  // Metrics cover all columns, not the displayed ones, so a shown period can be compared with a
  // hidden one: with Q3 2024 alone on display, its year-over-year entry still needs the value of
  // Q3 2023.
  Value metrics = _extract_metrics(&df, all);
  _calculate_comparisons(metrics, all);
  Value filter{{"year", year ? Value(*year) : Value()}, {"quarters", quarters},
               {"periods", periods ? Value(*periods) : Value()}};
  return Value{{"symbol", symbol}, {"filter", std::move(filter)}, {"periods", display},
               {"consolidated", std::move(metrics)}};
}

namespace {

// The trend over the company facts: the company lookup and the facts each answer their own
// failure.
boost::asio::awaitable<Value> trend(std::shared_ptr<SecSource> source, SecRequest req) {
  // The job owns copies of what it uses, because it runs away from this coroutine's own thread of
  // control.
  auto lookup = [source, symbol = req.symbol] { return source->company(symbol); };
  auto found = co_await askServiceBlocking(std::move(lookup));
  if (found.failure) co_return errorResult("Failed to get company " + req.symbol + ": " + found.failure->what());
  auto report = [source, company = std::move(*found.value), req] {
    return SecEarnings(source)._earnings_multi_period(req.symbol, company, req.year, req.quarters, req.periods);
  };
  auto reported = co_await askServiceBlocking(std::move(report));
  if (!reported.failure) co_return std::move(*reported.value);
  spdlog::error("[sec] Error fetching multi-period data for {}: {}", req.symbol, reported.failure->what());
  co_return errorResult(std::string("Failed to fetch multi-period data: ") + reported.failure->what());
}

// One filing's report: one job from the company lookup to the answer.
boost::asio::awaitable<Value> filingReport(std::shared_ptr<SecSource> source, SecRequest req) {
  // Choosing the filing and reporting it share one SecEarnings, which is what makes its caches
  // useful; it is discarded with the job.
  auto report = [source, req] { return SecEarnings(source).singlePeriod(req); };
  auto reported = co_await askServiceBlocking(std::move(report));
  if (!reported.failure) co_return std::move(*reported.value);
  spdlog::error("[sec] Error in XBRL fetch for {}: {}", req.symbol, reported.failure->what());
  co_return errorResult(std::string("Failed to fetch XBRL data: ") + reported.failure->what());
}

}  // namespace

boost::asio::awaitable<Value> secEarnings(std::shared_ptr<SecSource> source, SecRequest req) {
  // The conditional evaluates one branch, so source and req are moved from once. An absent count,
  // meaning all periods, goes to the trend.
  auto report = _is_single_period(req.periods) ? filingReport(std::move(source), std::move(req))
                                               : trend(std::move(source), std::move(req));
  co_return co_await std::move(report);
}

}  // namespace quorvane::sec
