/*
 * Lists a fixed table of aliases, or runs the command lines of one entry and answers their results
 * together with the lines. Each line is split into a command word and its argument text, which go
 * to runoplive as if they were a command of their own. An unknown name answers an error map with
 * the valid names, while extra words throw.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "quorvane/cmds/base.hpp"
#include "velkit/async.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

struct IOpAlias : IOp {
  static constexpr const char* doc = R"(Execute or list command aliases.

    Usage:
        alias [name]

    Arguments:
        * name: Optional alias name to execute. If not provided, lists all aliases.

    Returns:
        If no name provided:
            - aliases: Dictionary of available aliases
            - action: "list"
        If name provided and found:
            - alias: The alias name
            - commands: Commands to execute
            - results: Results from executing the commands
            - action: "execute"
        If name not found:
            - error: Error message
            - available_aliases: List of valid alias names
            - action: "error"

    Examples:
        # List all aliases
        alias

        # Execute an alias
        alias buy-spx

        # Execute another alias
        alias evict
    )";

  std::string cmd;
  std::vector<std::string> args;

  std::vector<DArg> argmap() override {
    return {velkit::arg("cmd", cmd, {.deflt = std::string()}),
            velkit::arg("*args", args, {.deflt = std::vector<std::string>{}})};
  }

  // Entry name -> {"async": [command lines]}, in table order.
  static Value aliasTable() {
    Value table = Value::object();
    // Each line is wrapped in an array because run() loops over "async"; an entry could therefore
    // hold several lines.
    auto entry = [&](const char* name, const char* line) { table[name] = Value{{"async", Value::array({line})}}; };
    entry("buy-spx", "fast spx c :1 0 :2*");
    entry("sell-spx", "evict SPXW* -1 0");
    entry("evict", "evict * -1 0");
    entry("clear-quotes", "grpdrop blahblah SPXW*");
    return table;
  }

  asio::awaitable<Value> run() override {
    // An entry runs over every matching position, so words that look like a narrower
    // selection ("alias evict AAPL") are refused rather than silently ignored.
    if (!args.empty())
      throw velkit::ArgumentError(fmt::format("alias takes only an alias name; unexpected words: {}",
                                              velkit::joinWords(args)));
    Value table = aliasTable();
    if (cmd.empty()) co_return Value{{"aliases", table}, {"action", "list"}};

    if (!table.contains(cmd)) {
      Value names = Value::array();
      for (const auto& [name, entry] : table.items()) names.push_back(name);
      std::sort(names.begin(), names.end());
      spdlog::error("[alias {}] Not found?", cmd);
      spdlog::error("Available aliases: {}", velkit::pyRepr(names));
      co_return Value{{"error", fmt::format("Alias '{}' not found", cmd)}, {"available_aliases", names}, {"action", "error"}};
    }

    // Refers into `table`, a local of this coroutine, so it stays valid across the await below,
    // where the commands are read once more for the answer.
    const Value& entry = table[cmd];
    spdlog::info("[alias {}] Running: {}", cmd, velkit::pyRepr(entry));
    std::vector<asio::awaitable<Value>> runs;
    for (const auto& line : entry["async"]) {
      std::istringstream in(line.get<std::string>());
      std::string word;
      in >> word;
      // Reading starts after the command word, which the extraction above has already consumed:
      // "evict * -1 0" leaves "*", "-1" and "0".
      const std::vector<std::string> rest(std::istream_iterator<std::string>(in), {});
      // The words are rejoined with single blanks, so the spacing of a table line is not kept, and
      // quotes would not hold words together.
      std::string argtext = fmt::format("{}", fmt::join(rest, " "));
      runs.push_back(runoplive(word, argtext));
    }
    // The runs are all collected before the first is awaited; the result map is built only when
    // this returns without an exception.
    auto results = co_await velkit::gatherFirstError(std::move(runs));
    Value out = Value::object();
    out["alias"] = cmd;
    out["commands"] = entry["async"];
    out["results"] = Value(results);
    out["action"] = "execute";
    co_return out;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, alias, IOpAlias, "alias")
