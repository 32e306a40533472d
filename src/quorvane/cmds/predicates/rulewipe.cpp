/*
 * Empties the rule runtime in one of two depths, chosen by a single optional word. Without the
 * word the active predicates are stopped but stay in the runtime, to be activated again; with it
 * the runtime is cleared. Neither path asks for confirmation or awaits anything.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/store.hpp"
#include "quorvane/core/whenrule_runtime.hpp"

namespace quorvane {

struct IOpPredicateClearAll : IOp {
  static constexpr const char* doc = R"(Delete all predicates or clear active predicates.

    Usage:
        rulewipe [everything]

    Arguments:
        * everything: If 'everything', delete ALL cached predicates

    Returns:
        None (clears predicates from runtime)

    Examples:
        # Clear only active predicates
        rulewipe

        # Clear everything
        rulewipe everything
    )";

  // The word as typed, false when none: any non-empty word deletes every predicate.
  Value everything;

  std::vector<DArg> argmap() override {
    // The word is kept as a text value and the default is the boolean false, so both fit the one
    // truthy test in run.
    return {velkit::arg(
        "everything", everything, [](const std::string& word) { return Value(word); },
        {.deflt = Value(false),
         .desc = "By default, only clear active predicates. If 'everything' is True, clear ALL cached predicates for "
                 "all symbols"})};
  }

  asio::awaitable<Value> run() override {
    // The test is on the value's truth, not on its spelling: the word is not compared with
    // "everything".
    if (truthy(everything)) {
      spdlog::info("Deleting ALL Predicates");
      state->whenruleRuntime().clear();
    } else {
      spdlog::info("Stopping all predicates, but they still exist to be re-activated");
      state->whenruleRuntime().clearActive();
    }
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(predicates, rulewipe, IOpPredicateClearAll, "rulewipe")
