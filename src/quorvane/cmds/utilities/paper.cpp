/*
 * Simulates a trade in one instrument and logs the resulting profit report. A run resolves the
 * symbol to a log key, takes a price from the argument or from the midpoint of the live quote,
 * records the trade in that key's log and then reports on it. The logs belong to the session's
 * values, so later commands for the same instrument add to the same log. A quantity of zero
 * records nothing and just reports.
 */
#include <fmt/format.h>

#include <cmath>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/quote_wait.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/session_values.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {
// The finiteness check keeps nan and inf out of the quantity and the price, where one such value
// would spoil the sums built on it.
double finiteNumber(const std::string& word) {
  double v = velkit::toFloat(word);
  if (!std::isfinite(v)) throw velkit::ValueError("not a finite number: " + word);
  return v;
}

// ":2" is a row reference; ":" alone fails the size check and ":2a" fails the digit check.
bool isRowReference(const std::string& s) {
  return s.size() > 1 && s[0] == ':' && s.find_first_not_of("0123456789", 1) == std::string::npos;
}

// The report as a person reads it: profits to the cent, prices to at most 4 decimals (sub-penny
// prices stay readable), so float noise such as 15.319999999999936 shows as 15.32.
Value roundedReport(Value report) {
  // Only floats are rounded, so a null or whole entry stays as it is.
  auto round = [&report](const char* key, int decimals) {
    if (report[key].is_number_float()) report[key] = velkit::pyRound(report[key].get<double>(), decimals);
  };
  for (const char* profit : {"realized", "open", "total"}) round(profit, 2);
  for (const char* price : {"average_cost", "current_price"}) round(price, 4);
  return report;
}
}  // namespace

struct IOpPaper : IOp {
  static constexpr const char* doc = R"(Run a paper trading simulation for buying/selling instruments.

    Usage:
        paper <symbol> <qty> [price]

    Arguments:
        * symbol: Symbol to simulate trading for
        * qty: Quantity to trade (positive = buy, negative = sell)
        * price: Optional price (uses live quote midpoint if not provided)

    Returns:
        Dictionary with profit/loss report for the symbol

    Examples:
        # Paper trade 100 shares at live price
        paper AAPL 100

        # Paper trade with specific price
        paper AAPL 100 150.00

        # Paper sell
        paper AAPL -50
    )";

  std::string symbol;
  double qty = 0;
  std::optional<double> price;

  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol, {.desc = "Symbol to trade"}),
            velkit::arg("qty", qty, finiteNumber, {.desc = "Quantity to trade"}),
            velkit::arg(
                "*price", price,
                [](const std::vector<std::string>& ws) -> std::optional<double> {
                  // No word gives no price, which lets the run tell a missing price from a typed
                  // one.
                  if (ws.empty()) return std::nullopt;
                  return finiteNumber(ws.front());
                },
                {.desc = "Price to trade (optional; will be looked up live if not provided)"})};
  }

  asio::awaitable<Value> run() override {
    auto resolved = co_await state->quotes().positionalQuoteRepopulate(symbol);
    const auto& [found, contract] = resolved;

    // One log per instrument: ":2", "aapl" and "AAPL" reach the same one.
    std::string key = contract ? state->contracts().lookupKey(*contract) : found;
    // A name without a contract may still have a log to report on, but a reference such as ":7" to
    // no row names no instrument and would open a log under that text.
    if (key.empty() || (!contract && isRowReference(symbol)))
      throw velkit::ValueError(fmt::format("[{}] No quote row to paper trade", symbol));

    // A trade at the live price waits for one: a quote that is not live is added first.
    const bool typedPrice = price && *price != 0;
    // A typed price of 0 counts as no price, so it waits for the quote too.
    if (contract && qty != 0 && !typedPrice && !twoSidedQuote(state->quotes(), key)) {
      if (!state->quotes().quoteExists(key)) co_await runoplive("add", velkit::quoteWord(key));
      // The outcome of the wait is not looked at here: the sides are read again below, and a trade
      // still without a price is refused there.
      co_await pollFor([&] { return twoSidedQuote(state->quotes(), key); });
    }
    // The midpoint of bid 10.00 and ask 10.50 is 10.25; without both sides it stays empty and the
    // report gets no current price.
    std::optional<double> current;
    if (contract)
      if (auto sides = twoSidedQuote(state->quotes(), key)) current = (sides->first + sides->second) / 2;

    // Taken after the last co_await, so the reference is not held while other tasks run.
    PaperLog& log = state->session().paperLog(key);
    if (qty != 0) {
      std::optional<double> at = typedPrice ? price : current;
      // Thrown before the log is touched, so a refused trade leaves no entry.
      if (!at || !std::isfinite(*at))
        throw velkit::ValueError(
            contract ? fmt::format("[{}] Paper trade not recorded: no price given and no bid and ask for {} within {}",
                                   symbol, key, quoteWaitText())
                     : fmt::format("[{}] Paper trade not recorded: no price given and no instrument found for {}",
                                   symbol, key));
      if (contract) log.multiplier = state->contracts().multiplierOf(*contract);
      log.log(qty, at);
    }
    // Rounding applies to the printed copy; the log keeps its full precision.
    spdlog::info("[{}] Profit Report: {}", symbol, velkit::pyRepr(roundedReport(log.report(current))));
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, paper, IOpPaper, "paper")
