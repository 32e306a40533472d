/*
 * Passes the given names through `groups::judgeNames` and stores those it lists as added under the
 * group's cache key. The command answers with the judgement's own result, not with the stored set.
 */
#include <set>

#include "quorvane/cmds/quote_mgmt/groups.hpp"

namespace quorvane {
namespace {

struct IOpQuoteSave : IOp {
  static constexpr const char* doc = R"(Replace a quote group with the given symbols.

Usage:
    grpstash <group> [symbol...]

Arguments:
    * group: Name for the quote group
    * symbol: Specific symbols to save

Examples:
    # Save specific symbols
    grpstash mygroup AAPL MSFT)";

  std::string group;
  std::vector<std::string> symbols;

  std::vector<DArg> argmap() override { return {velkit::arg("group", group), velkit::arg("*symbols", symbols)}; }

  asio::awaitable<Value> run() override {
    CacheKey cacheKey = groups::groupKey(group);
    auto judged = co_await groups::judgeNames(*state, symbols);
    // The std::set sorts the names and drops repeats. The write is unconditional, so a run that
    // adds no name still overwrites the group.
    cache->set(cacheKey, nameSet(std::set<std::string>(judged.added.begin(), judged.added.end())));
    spdlog::info("[{}] {}", group, groups::pretty(judged.added));
    co_return judged.result();
  }
};

}  // namespace
}  // namespace quorvane

QUORVANE_COMMAND(quote_mgmt, grpstash, IOpQuoteSave, "grpstash")
