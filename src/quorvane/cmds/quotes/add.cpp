/*
 * Adds live quotes for the expanded symbols and reports which names succeeded and which failed.
 * The argument converter expands the typed words first, so `run` matches its answers against the
 * expanded list, not the words as typed.
 */
#include <set>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"

namespace quorvane {

struct IOpQuotesAdd : IOp {
  static constexpr const char* doc = R"(Add live quotes to the display for real-time monitoring.

Usage:
    add <symbol...>

Arguments:
    * symbol: One or more symbols to add (supports wildcards and spread syntax)

Examples:
    # Add single quote
    add AAPL

    # Add multiple quotes
    add AAPL MSFT NVDA

    # Add option chain
    add SPY240412C00500000

    # Add spread
    add "bto 1 AAPL260716C00155000 sto 2 AAPL260716C00160000")";

  std::vector<std::string> symbols;

  std::vector<DArg> argmap() override {
    return {velkit::arg("*symbols", symbols, [](const std::vector<std::string>& ws) { return expand_symbols(ws); })};
  }

  asio::awaitable<Value> run() override {
    auto contracts = co_await state->quotes().addQuotes(symbols);
    Value added = Value::array();
    for (const auto& c : contracts)
      if (c) added.push_back(state->contracts().nameForContract(*c));
    // Answers are aligned with the names: a name failed when its answer is nothing.
    Value failed = Value::array();
    std::set<std::string> listed;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      // The size test makes a name beyond the end of a shorter answer count as failed instead of
      // reading out of bounds.
      if (i < contracts.size() && contracts[i]) continue;
      // Upper-casing comes before the duplicate check, so `aapl` and `AAPL` are reported as one
      // failure.
      std::string name = velkit::upper(symbols[i]);
      if (listed.insert(name).second) failed.push_back(name);
    }
    // This tests for answers, not successes: one unresolved name still gives a list of one empty
    // entry, and grpfreeze runs.
    if (!contracts.empty()) co_await runoplive("grpfreeze");
    co_return Value{{"added", added}, {"failed", failed}};
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, add, IOpQuotesAdd, "add")
