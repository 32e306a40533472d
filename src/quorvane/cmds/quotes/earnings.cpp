// Command: earnings - next report and quarterly EPS history from Yahoo Finance
#include <string>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/quotes/yahoo/earnings_data.hpp"
#include "quorvane/cmds/quotes/yahoo/research_run.hpp"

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

  // A missing word leaves the symbol empty, and it goes to researchRun in that state.
  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol (e.g., AAPL, MSFT, NVDA)"})};
  }

  // Passes on the awaitable of researchRun without being a coroutine itself. What is particular to
  // this command is the usage line, the no-data message and the pair of functions from the
  // earnings namespace, where _build has to understand the data that _fetch_tickerwell gathers.
  asio::awaitable<Value> run() override {
    return research::researchRun(*state, symbol,
                                 {"earnings <symbol>", "No earnings data available", earnings::_fetch_tickerwell,
                                  earnings::_build});
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, earnings, IOpEarnings, "earnings")
