// Command: preview - pre-earnings preview from Yahoo Finance
#include <string>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "quorvane/cmds/quotes/preview_data.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "velkit/async.hpp"

namespace quorvane {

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

  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol (e.g., AAPL, MSFT, NVDA)"})};
  }

  asio::awaitable<Value> run() override {
    std::string sym = research::normalizeSymbol(symbol);
    if (sym.empty()) co_return research::symbolRequired("preview <symbol>");
    auto fetch = [run = serviceRun(*state), sym] { return preview::_fetch_tickerwell(run, sym); };
    Value d = co_await velkit::run_blocking(std::move(fetch));
    if (d.empty()) co_return research::noDataError(sym, "No preview data available");
    co_return preview::_build(sym, d);
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, preview, IOpPreview, "preview")
