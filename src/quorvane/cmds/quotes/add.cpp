#include <set>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/utils.hpp"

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
    auto contracts = co_await state->addQuotes(symbols);
    Value added = Value::array();
    std::set<std::string> addedSet;
    for (const auto& c : contracts) {
      if (!c) continue;
      std::string name = state->nameForContract(*c);
      added.push_back(name);
      auto b = name.find_first_not_of(" \t\n\r");
      std::string first = b == std::string::npos ? "" : name.substr(b, name.find_first_of(" \t\n\r", b) - b);
      addedSet.insert(velkit::upper(first));
    }
    std::set<std::string> inputSet;
    for (const auto& s : symbols) inputSet.insert(velkit::upper(s));
    Value failed = Value::array();
    for (const auto& s : inputSet)
      if (!addedSet.count(s)) failed.push_back(s);
    if (!contracts.empty()) co_await runoplive("grpfreeze");
    co_return Value{{"added", added}, {"failed", failed}};
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, add, IOpQuotesAdd, "add")
