/*
 * Runs one typed line as many commands by expanding the braces in its words. Each word becomes a
 * list of alternatives, and every combination becomes a command word plus argument text. The
 * commands are started together, and their answers come back as one array in the order of the
 * combinations. A line that fails is logged and still contributes its answer.
 */
#include <fmt/format.h>

#include "quorvane/cmds/base.hpp"
#include "quorvane/core/failure_answer.hpp"
#include "velkit/async.hpp"
#include "velkit/expand.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

// Logs each expanded line that failed, so the expansion reads as failed too; answers the lines'
// answers.
Value answersLoggingFailures(const std::vector<std::pair<std::string, std::string>>& lines,
                             const std::vector<LineOutcome>& outcomes) {
  Value answers = Value::array();
  // Lines and outcomes are matched by index, and the loop ends with the shorter of the two.
  for (std::size_t i = 0; i < lines.size() && i < outcomes.size(); ++i) {
    if (const auto& failure = outcomes[i].failure)
      spdlog::error("Expanded command failed: {} {}: {}", lines[i].first, lines[i].second, *failure);
    answers.push_back(outcomes[i].answer);
  }
  return answers;
}

}  // namespace

struct IOpExpand : IOp {
  static constexpr const char* doc = R"(Schedule multiple commands to run based on expansion of all inputs.

    Usage:
        expand <command> [parts...]

    Arguments:
        * command: Command to expand and execute
        * parts: Arguments with brace expansion support

    Returns:
        List of results from all executed commands

    Examples:
        # Buy for multiple symbols
        expand buy {AAPL,MSFT} $10_000 AF

        # Multiple price points and algos
        expand buy {NVDA,AMD} {$5_000,$9_000} {AF,LIM}
    )";

  // Lines run at once by one expansion, at most.
  static constexpr std::size_t kMaxCommands = 10'000;

  std::vector<std::string> parts;

  std::vector<DArg> argmap() override {
    return {velkit::arg("*parts", parts, {.desc = "Command to expand then execute all combinations thereof"})};
  }

  asio::awaitable<Value> run() override {
    // At least one word is required, because the combinations below read `lists[0]` as the
    // command.
    if (parts.empty()) throw velkit::ArgumentError("expand needs a command to run (usage: expand <command> [parts...])");
    std::string typed;
    for (const auto& p : parts) typed += (typed.empty() ? "" : " ") + p;
    spdlog::info("Expanding request into commands: {}", typed);

    std::vector<std::vector<std::string>> lists;
    std::size_t count = 1;
    for (const auto& p : parts) {
      lists.push_back(velkit::expand_string_curly_braces(p));
      // For `buy {NVDA,AMD} {$5_000,$9_000} {AF,LIM}` the count grows 1, 2, 4, 8. Checking after
      // each word rejects an oversized request before any combination is built and keeps the
      // product from growing unchecked; exactly 10,000 is still allowed.
      count *= lists.back().size();
      if (count > kMaxCommands)
        throw velkit::ValueError(fmt::format("expand would run more than {} commands at once", kMaxCommands));
    }

    // Every combination of one alternative per word, the first word changing slowest.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::size_t> at(lists.size(), 0);
    for (std::size_t n = 0; n < count; ++n) {
      std::vector<std::string> rest;
      for (std::size_t w = 1; w < lists.size(); ++w) rest.push_back(lists[w][at[w]]);
      // An alternative holding blanks stays one word for the command it reaches.
      pairs.emplace_back(lists[0][at[0]], velkit::joinWords(rest));
      // Advances `at` like an odometer, last word first: with two alternatives each, the final two
      // positions go 0 0, 0 1, 1 0, 1 1. A position that runs out returns to 0 and carries to the
      // word on its left.
      for (std::size_t w = lists.size(); w-- > 0;) {
        if (++at[w] < lists[w].size()) break;
        at[w] = 0;
      }
    }

    Value lines = Value::array();
    for (const auto& [word, argtext] : pairs) lines.push_back(word + " " + argtext);
    spdlog::info("Running commands ({}): {}", pairs.size(), velkit::pyRepr(lines));

    try {
      std::vector<asio::awaitable<LineOutcome>> runs;
      for (const auto& [word, argtext] : pairs) runs.push_back(runLineOutcome(runoplive(word, argtext)));
      co_return answersLoggingFailures(pairs, co_await velkit::gatherFirstError(std::move(runs)));
    } catch (...) {
      // Cancellation is passed on; any other exception that reaches this point is logged, and the
      // command then answers null instead of an array.
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::error("Exception in multi-command execution? ({})", velkit::describe(std::current_exception()));
    }
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, expand, IOpExpand, "expand")
