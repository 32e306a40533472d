/*
 * Turns the typed words into one rule text and makes a running predicate of it. The runtime parses
 * the text and answers an id; the predicate found under that id is set up and then activated. The
 * order matters, as setup needs the parsed predicate and activation comes when setup has finished.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/whenrule_runtime.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {
// The words joined by one blank, white space stripped from both ends.
std::string ruleText(const std::vector<std::string>& words) {
  std::string joined;
  // The words "AAPL", "last", ">", "300:" become "AAPL last > 300:". Blanks inside a single word
  // are kept; just the ends of the whole text are stripped below.
  for (std::size_t i = 0; i < words.size(); ++i) joined += (i ? " " : "") + words[i];
  const char* ws = " \t\n\r\f\v";
  auto b = joined.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return joined.substr(b, joined.find_last_not_of(ws) - b + 1);
}
}  // namespace

struct IOpPredicateCreate : IOp {
  static constexpr const char* doc = R"(Create an if-then predicate that triggers a command on condition.

    Usage:
        whenrule <predicate_expression>

    Arguments:
        * predicate_expression: Predicate in format 'if SYMBOL CONDITION: COMMAND'

    Returns:
        None (creates running predicate that auto-executes)

    Examples:
        # Trigger buy on price condition
        whenrule AAPL last > 300: buy AAPL 100 AF

        # Trigger on EMA crossover
        whenrule SPY ema 120 < ema 300: buy SPY 50 MID
    )";

  std::string predicate;

  std::vector<DArg> argmap() override {
    // The length is measured on the joined and stripped text, in characters and not bytes: 10 is
    // refused, 11 passes.
    return {velkit::arg("*predicate", predicate, ruleText,
                        {.verify = [](const std::string& text) { return velkit::utf8Length(text) > 10; },
                         .expected = "a rule \"SYMBOL CONDITION: COMMAND\" of more than 10 characters, such as "
                                     "\"AAPL last > 300: say high\""})};
  }

  asio::awaitable<Value> run() override {
    spdlog::info("[{}] Configuring predicate...", predicate);
    long long id = state->whenruleRuntime().parse(predicate);
    auto parsed = state->whenruleRuntime()[id];
    // Logged ahead of the null check, so that the id still shows in the log when no predicate is
    // found for it.
    spdlog::info("[{}] Parsed: {}", id, prettyValue(parsed ? parsed->toValue() : Value()));
    if (!parsed) throw velkit::AssertionFailure();
    co_await state->predicateSetup(parsed);
    state->whenruleRuntime().activate(id, true);
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(predicates, whenrule, IOpPredicateCreate, "whenrule")
