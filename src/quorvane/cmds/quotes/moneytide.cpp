// Command: moneytide - money flow of one stock from Yahoo Finance price bars
#include <exception>
#include <string>

#include "quorvane/core/host_date.hpp"
#include "quorvane/clients/yahoo_ticker.hpp"
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "quorvane/cmds/quotes/yahoo/money_flow.hpp"
#include "quorvane/cmds/quotes/yahoo/moneytide_periods.hpp"
#include "quorvane/cmds/quotes/research_envelope.hpp"
#include "velkit/async.hpp"

namespace quorvane {

namespace {

// Shown by run() when the symbol is blank.
constexpr const char* kUsage = "moneytide <symbol> [period]";

// Blocking: reads the symbol's price bars and answers the flow map, or {"error": message} when
// the read fails or finds no usable bar.
Value _compute_flow(const clients::ServiceRunPtr& run, const std::string& symbol, const std::string& period,
                    const std::string& interval) {
  // The price read and the flow calculation both happen here, so one job on the blocking side
  // covers all the slow work.
  clients::YahooTicker ticker(run, symbol);
  velkit::Table hist;
  try {
    hist = ticker.history(period, interval);
  } catch (const std::exception& e) {
    return Value{{"error", std::string("Failed to fetch data: ") + e.what()}};
  }
  // An empty table stops here. Bars that all lack a high, low or close pass this test, and
  // flowOfHistory then answers with the same message.
  if (hist.empty()) return Value{{"error", "No data for period=" + period + ", interval=" + interval}};
  return moneyflow::flowOfHistory(hist, period, interval);
}

}  // namespace

// Picks a period row, computes the flow in a blocking job and merges the result into the common
// research envelope. Success and failure share that envelope, so an error reply also carries what
// the envelope holds for the symbol and the host's date.
struct IOpMoneytide : IOp {
  static constexpr const char* doc = R"(Moneytide / money flow analysis.

Default (no period): today's intraday flow using 1m bars,
aggregated into 30-min buckets. Shows net flow direction,
MFI, and strongest inflow/outflow periods.

Usage:
    moneytide <symbol> [period]

Parameters:
    symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)
    period - 1d (default), 2d, 5d, 1w, 1mo, 3mo, 6mo, 1y

Examples:
    moneytide AAPL
    moneytide AAPL 1w
    moneytide AAPL 1mo)";

  std::string symbol;
  std::string period_str;

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("symbol", symbol, {.deflt = std::string(), .desc = "Stock symbol (e.g., AAPL, MSFT, NVDA)"}),
        velkit::arg("period_str", period_str,
                    {.deflt = std::string(), .desc = "Period: 1d (default), 2d, 5d, 1w, 1mo, 3mo, 6mo, 1y"}),
    };
  }

  asio::awaitable<Value> run() override {
    std::string sym = research::normalizeSymbol(symbol);
    if (sym.empty()) co_return research::symbolRequired(kUsage);
    PeriodRow row = _pick_config(period_str);
    // The job owns copies of all it uses, since it runs outside this coroutine.
    auto job = [run = serviceRun(*state), sym, row] { return _compute_flow(run, sym, row.period, row.interval); };
    Value flow = co_await velkit::run_blocking(std::move(job));
    Value out = research::envelope(sym, hostToday());
    // An error is moved in alone: config is added only when there is a flow to describe.
    if (flow.contains("error")) {
      out["error"] = std::move(flow["error"]);
      co_return out;
    }
    out["config"] = Value{{"period", row.period}, {"interval", row.interval}, {"label", row.label}};
    // The flow's entries land beside config at the top level, and one with a key already in the
    // envelope would replace it. The values are moved, so flow must not be read afterwards.
    for (auto& [key, value] : flow.items()) out[key] = std::move(value);
    co_return out;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, moneytide, IOpMoneytide, "moneytide", "capflow")
