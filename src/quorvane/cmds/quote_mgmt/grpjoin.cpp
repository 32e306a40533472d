#include <set>

#include "quorvane/cmds/quote_mgmt/groups.hpp"
#include "velkit/error_tally.hpp"

namespace quorvane {
namespace {

struct IOpQuoteAppend : IOp {
  static constexpr const char* doc = R"(Add symbols to a quote group.

Usage:
    grpjoin <group> <symbol...>

Arguments:
    * group: Quote group name
    * symbol: One or more symbols to add to the group

Returns:
    Dictionary with keys:
    - added: List of successfully added symbols
    - failed: List of symbols that failed

Examples:
    # Add symbols to a group
    grpjoin mygroup AAPL MSFT

    # Create new group and add symbols
    grpjoin newgroup SPY)";

  std::string group;
  std::vector<std::string> symbols;

  std::vector<DArg> argmap() override { return {velkit::arg("group", group), velkit::arg("*symbols", symbols)}; }

  // The names a stored value holds: none for a missing group; nothing for a value that holds
  // no names (a contracts map), which is reported and left alone.
  std::optional<std::vector<std::string>> namesOf(const std::optional<Value>& data) const {
    if (!data || !truthy(*data)) return std::vector<std::string>{};
    auto names = groups::memberNames(*data);
    if (!names) spdlog::error("[{}] Quote group holds no instrument names; left unchanged", group);
    return names;
  }

  asio::awaitable<Value> run() override {
    CacheKey cacheKey = groups::groupKey(group);
    auto data = cache->get(cacheKey);
    if (!data || !truthy(*data)) velkit::errorNotice("[{}] No quote group found. Creating new quote group!", group);
    else if (!namesOf(data)) co_return nullptr;

    auto judged = co_await groups::judgeNames(*state, symbols);

    // Joined into the group as it is now: it may have changed while the names were qualified.
    auto current = namesOf(cache->get(cacheKey));
    if (!current) co_return nullptr;
    std::set<std::string> members(current->begin(), current->end());
    members.insert(judged.added.begin(), judged.added.end());
    cache->set(cacheKey, nameSet(members));
    co_return judged.result();
  }
};

}  // namespace
}  // namespace quorvane

QUORVANE_COMMAND(quote_mgmt, grpjoin, IOpQuoteAppend, "grpjoin")
