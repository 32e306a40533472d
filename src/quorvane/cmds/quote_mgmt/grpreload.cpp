/*
 * Puts the members of a stored group back into the live quotes by passing their names to the "add"
 * command. Name sets and lists give their names directly, while a contracts map has its contracts
 * turned into names first, which may need a broker lookup. The answer is false when no names come
 * out.
 */
#include "quorvane/cmds/quote_mgmt/groups.hpp"
#include "quorvane/core/contracts.hpp"

namespace quorvane {
namespace {

struct IOpQuoteRestore : IOp {
  static constexpr const char* doc = R"(Restore quotes from a saved group.

Usage:
    grpreload <group>

Arguments:
    * group: Quote group name to restore

Returns:
    True if quotes restored, False otherwise.

Examples:
    grpreload mygroup)";

  std::string group;

  std::vector<DArg> argmap() override { return {velkit::arg("group", group)}; }

  // The names of a contracts map's contracts. Spread legs are looked up first, so that a
  // spread is named by its legs' names.
  asio::awaitable<std::vector<std::string>> contractNames(const Value& data) {
    auto contracts = groups::memberContracts(data);
    std::vector<Contract> legs;
    for (const auto& c : contracts)
      for (const auto& l : c.comboLegs)
        if (l.conId && !state->contracts().cached(l.conId)) legs.push_back(makeContract(l.conId));
    if (!legs.empty()) co_await state->contracts().qualify(std::move(legs));
    std::vector<std::string> names;
    for (const auto& c : contracts) names.push_back(state->contracts().nameForContract(c));
    co_return names;
  }

  asio::awaitable<Value> run() override {
    auto data = cache->get(groups::groupKey(group));
    std::vector<std::string> names;
    if (data && groups::isContractsMap(*data))
      names = co_await contractNames(*data);
    else if (data)
      names = groups::memberNames(*data).value_or(std::vector<std::string>{});
    // Covers a missing group, an empty one and a value of some other shape alike.
    if (names.empty()) {
      spdlog::error("No quote group found for name: {}", group);
      co_return false;
    }
    std::string argtext = velkit::joinWords(names);
    co_await runoplive("add", argtext);
    // Tells that "add" was run; its own result is not looked at.
    co_return true;
  }
};

}  // namespace
}  // namespace quorvane

QUORVANE_COMMAND(quote_mgmt, grpreload, IOpQuoteRestore, "grpreload")
