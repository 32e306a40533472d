/*
 * Removes predicates from the runtime by id and logs the outcome for each one. The words become a
 * set of numbers before run starts, so "3 1 3" is handled as 1, then 3. A failure on one id is
 * logged and the loop goes on to the next.
 */
#include <fmt/ranges.h>

#include <set>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/utils.hpp"
#include "quorvane/core/whenrule_runtime.hpp"

namespace quorvane {

struct IOpPredicateDelete : IOp {
  static constexpr const char* doc = R"(Delete one or more predicates by their runtime ID.

    Usage:
        ruledrop <pid> [pid ...]

    Arguments:
        * pid: One or more predicate IDs to delete

    Returns:
        None (removes predicates from runtime)

    Examples:
        # Delete single predicate
        ruledrop 1

        # Delete multiple predicates
        ruledrop 1 2 3
    )";

  std::set<long long> ids;

  std::vector<DArg> argmap() override {
    auto toIds = [](const std::vector<std::string>& words) {
      std::set<long long> out;
      for (const auto& w : words) out.insert(velkit::toInt(w));
      return out;
    };
    return {velkit::arg("*ids", ids, toIds, {.desc = "Predicate IDs to delete (from iflist)"})};
  }

  asio::awaitable<Value> run() override {
    spdlog::info("Deleting Predicates: [{}]", fmt::join(ids, ", "));
    for (long long id : ids) {
      // The try sits inside the loop so that one bad id does not keep the later ones from being
      // removed. An unknown id has its own, plainer message.
      try {
        auto removed = state->whenruleRuntime().remove(id);
        spdlog::info("[{}] predicate deleted: {}", id, prettyValue(removed ? removed->toValue() : Value()));
      } catch (const PredicateNotFound&) {
        spdlog::warn("[{}] predicate not found; nothing deleted", id);
      } catch (const std::exception&) {
        // Cancellation must not be logged as a failed delete and swallowed, so it is passed on
        // before the warning.
        velkit::rethrowIfCancelled(std::current_exception());
        spdlog::warn("[{}] predicate not deleted: {}", id, velkit::describe(std::current_exception()));
      }
    }
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(predicates, ruledrop, IOpPredicateDelete, "ruledrop")
