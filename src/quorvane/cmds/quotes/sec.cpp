// Command: sec - income-statement metrics from SEC XBRL filings.
// Note: To list SEC filings (10-K, 10-Q, 8-K, etc.), use the `filing` command.
#include <memory>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/market_time.hpp"
#include "quorvane/cmds/quotes/sec/sec_earnings.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"

namespace quorvane {

// Turns up to four words into one request and answers with the earnings report for it. run has
// secRequest interpret the words, then _earnings reads the report through a source built on the
// service run of this command's state.
struct IOpSec : IOp {
  static constexpr const char* doc = R"(SEC EDGAR financial data from SEC XBRL filings.

    Usage:
        sec <symbol> [year] [quarter] [periods]

    Parameters:
        symbol  - Stock symbol (e.g., MSFT, GOOGL, AAPL)
        year    - Year in YYYY format (optional, e.g., 2025)
        quarter - Quarter in q1-q4 format (optional, e.g., q1, q2)
        periods - Number of periods: p1 (single, default), p4, p8, all

    Modes:
        Single period (p1, default):
            - Uses XBRL API for detailed segment breakdown
            - Returns consolidated metrics + segment data
            - Supported: Revenue, Operating Income, Net Income, EPS
        Multi-period (p4, p8, all):
            - Uses Company Facts API for historical trend data
            - Returns trend data with YoY/QoQ comparisons
            - No segment breakdown

    Supported companies:
        US companies (10-Q/10-K): MSFT, GOOGL, META, AMZN, AAPL, NVDA, TSLA, PLTR, etc.
        Foreign issuers (20-F): TSM, ASML, etc.

    Examples:
        sec MSFT              # MSFT latest quarter with segments
        sec MSFT p8           # MSFT last 8 quarters (trend)
        sec MSFT 2025 q1     # MSFT Q1 2025
        sec GOOGL             # Google latest quarter with segments
        sec TSM               # TSM (foreign, 20-F filings))";

  std::string symbol;
  // The names give the usual place of a word, not its meaning: in "sec MSFT p8" the text "p8"
  // lands here. All three words go to secRequest together, which sorts them out.
  std::string year_input;
  std::string quarter_input;
  std::string periods_input;

  std::vector<DArg> argmap() override {
    // Gives each argument an empty default, so words may be left out from the end and run sees ""
    // for them.
    auto word = [](std::string name, std::string& field, std::string desc) {
      return velkit::arg(std::move(name), field, {.deflt = std::string(), .desc = std::move(desc)});
    };
    return {
        word("symbol", symbol, "Stock symbol"),
        word("year_input", year_input, "Year (YYYY), quarter (q1-q4), or periods (p1/p4/p8/all)"),
        word("quarter_input", quarter_input, "Quarter (q1-q4) or periods (p4/p8/all)"),
        word("periods_input", periods_input, "Periods: p1 (single, default), p4, p8, all"),
    };
  }

  asio::awaitable<Value> run() override {
    // Only a missing symbol is answered here; one made of blanks goes on to secRequest.
    if (symbol.empty()) co_return research::symbolRequired("sec <symbol> [year] [quarter] [periods]");
    // latestYear is passed in, so the bound on the year comes from the Eastern calendar and not
    // from the parser.
    auto req = sec::secRequest(symbol, year_input, quarter_input, periods_input, latestYear());
    spdlog::info("[sec] earnings {} year={} quarters={} periods={}", req.symbol, yearText(req),
                 sec::requestText(req.quarters), sec::requestText(req.periods));
    co_return co_await _earnings(std::move(req));
  }

  // The report, read on the worker pool: the console goes on meanwhile.
  asio::awaitable<Value> _earnings(sec::SecRequest req) {
    spdlog::info("[sec] Fetching earnings for {} year={} quarters={} periods={}", req.symbol, yearText(req),
                 sec::requestText(req.quarters), sec::requestText(req.periods));
    // The request is moved away here, so the log line that reads it has to come first.
    auto report = sec::secEarnings(sec::edgarSource(serviceRun(*state)), std::move(req));
    // An asio awaitable can only be moved, so awaiting a named one needs std::move.
    co_return co_await std::move(report);
  }

 private:
  // Fiscal years run ahead of the calendar: the next year is the latest a filing may name.
  static int latestYear() {
    date::year_month_day today{date::floor<date::days>(easternNow().get_local_time())};
    // On any day of 2025 in Eastern time this gives 2026.
    return int(today.year()) + 1;
  }

  // Widens the year to the optional type requestText is called with, keeping an absent year
  // absent.
  static std::string yearText(const sec::SecRequest& req) {
    return sec::requestText(req.year ? std::optional<long long>(*req.year) : std::nullopt);
  }
};

}  // namespace quorvane

// Registered with the quotes group but placed in the indicators category, unlike a plain
// QUORVANE_COMMAND.
QUORVANE_COMMAND_IN(quotes, sec, ::quorvane::category::indicators, IOpSec, "sec")
