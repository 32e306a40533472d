// Command: earnings - next report and quarterly EPS history from Yahoo Finance
#include <string>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "quorvane/cmds/quotes/earnings_data.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "velkit/async.hpp"

namespace quorvane {

struct IOpEarnings : IOp {
  static constexpr const char* doc = R"(Earnings calendar and quarterly results history.

Shows upcoming earnings date, EPS/revenue estimates for the next report,
and up to 4 quarters of historical EPS actual vs estimate results.

Usage:
    earnings <symbol>

Parameters:
    symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)

Examples:
    earnings AAPL
    earnings MSFT)";

  std::string symbol;

  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol (e.g., AAPL, MSFT, NVDA)"})};
  }

  asio::awaitable<Value> run() override {
    std::string sym = research::normalizeSymbol(symbol);
    if (sym.empty()) co_return research::symbolRequired("earnings <symbol>");
    auto fetch = [run = serviceRun(*state), sym] { return earnings::_fetch_tickerwell(run, sym); };
    Value d = co_await velkit::run_blocking(std::move(fetch));
    if (d.empty()) co_return research::noDataError(sym, "No earnings data available");
    co_return earnings::_build(sym, d);
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, earnings, IOpEarnings, "earnings")
