// Command: preview - pre-earnings preview from Yahoo Finance
#include <string>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/quotes/yahoo/preview_data.hpp"
#include "quorvane/cmds/quotes/yahoo/research_run.hpp"

namespace quorvane {

// Supplies only the parts that differ between research commands: the usage line, the no-data
// message, the fetch and the build. researchRun takes these with the symbol and produces the
// answer.
struct IOpPreview : IOp {
  static constexpr const char* doc = R"(Pre-earnings preview with estimates, revisions, and historical beat rate.

Shows next earnings date, EPS/revenue consensus for the upcoming report,
recent analyst revision activity, growth estimates, and historical
beat/miss rate.

Usage:
    preview <symbol>

Parameters:
    symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)

Examples:
    preview AAPL
    preview MSFT)";

  std::string symbol;

  // The empty default lets the command run without a symbol, leaving that case to researchRun,
  // which is given the usage line.
  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol (e.g., AAPL, MSFT, NVDA)"})};
  }

  // Not a coroutine itself: it returns the awaitable of researchRun directly.
  asio::awaitable<Value> run() override {
    return research::researchRun(*state, symbol,
                                 {"preview <symbol>", "No preview data available", preview::_fetch_tickerwell,
                                  preview::_build});
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, preview, IOpPreview, "preview")
