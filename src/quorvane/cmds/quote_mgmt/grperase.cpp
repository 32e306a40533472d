/*
 * Deletes whole quote groups from the store, with all deletions in one atomic step. The names are
 * held as a set, so a group typed twice is deleted once. The live quote view is not touched.
 */
#include <set>

#include "quorvane/cmds/quote_mgmt/groups.hpp"

namespace quorvane {
namespace {

struct IOpQuoteGroupDelete : IOp {
  static constexpr const char* doc = R"(Delete an entire quote group.

Usage:
    grperase <group...>

Arguments:
    * group: One or more quote group names to delete

Returns:
    Groups deleted. No return value.

Examples:
    # Delete single group
    grperase mygroup

    # Delete multiple groups
    grperase group1 group2)";

  std::set<std::string> groups;

  std::vector<DArg> argmap() override {
    return {velkit::arg(
        "*groups", groups, [](const std::vector<std::string>& ws) { return std::set<std::string>(ws.begin(), ws.end()); },
        {.desc = "quote group names to delete."})};
  }

  asio::awaitable<Value> run() override {
    // No early return is needed: with an empty set the loop below does nothing.
    if (groups.empty()) spdlog::error("No groups provided!");
    // Every group named goes, or, when the store refuses, none.
    cache->atomically([&] {
      for (const auto& name : groups) {
        // Logged before the delete, so the line alone does not prove the group is gone.
        spdlog::info("Deleting quote group: {}", name);
        cache->del(groups::groupKey(name));
      }
    });
    co_return nullptr;
  }
};

}  // namespace
}  // namespace quorvane

QUORVANE_COMMAND(quote_mgmt, grperase, IOpQuoteGroupDelete, "grperase")
