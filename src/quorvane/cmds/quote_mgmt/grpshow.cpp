/*
 * Logs the members of the stored quote groups and answers a report of them, marking which are in
 * the live quote view. groupList picks the groups, logMembers writes each to the log, and
 * memberNames and liveNames supply the two sides that run compares. Contracts on both sides are
 * named by the same nameForContract call, so equal contracts meet as equal text. Nothing is
 * written to the store.
 */
#include <fmt/ranges.h>

#include <algorithm>
#include <ranges>
#include <set>

#include "quorvane/cmds/quote_mgmt/groups.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"

namespace quorvane {
namespace {

// Makes a sort key in which padding does not count: "AB  1" compares as "AB1".
std::string withoutSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

struct IOpQuoteList : IOp {
  static constexpr const char* doc = R"(Show current quote group names usable by other grp* commands.

Usage:
    grpshow [group...]

Arguments:
    * group: Filter to specific group names (optional)

Examples:
    # List all groups
    grpshow

    # List one group
    grpshow mygroup)";

  // Shares its name with the namespace. Calls written groups:: still reach the namespace, because
  // lookup before "::" ignores data members.
  std::set<std::string> groups;

  std::vector<DArg> argmap() override {
    return {velkit::arg(
        "*groups", groups, [](const std::vector<std::string>& ws) { return std::set<std::string>(ws.begin(), ws.end()); },
        {.desc = "optional groups to fetch. if not provided, return all groups and their members."})};
  }

  std::vector<std::string> groupList() const {
    // Names given by the user are taken as they are, without a check that the group exists.
    if (!groups.empty()) return {groups.begin(), groups.end()};
    std::vector<std::string> names;
    for (const auto& [kind, name] : cache->keys())
      if (kind == "quotes") names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // A missing group reads as an empty list, so it is shown without members instead of failing.
  Value stored(const std::string& group) const { return cache->get(groups::groupKey(group), Value::array()); }

  void logMembers(const std::string& group) const {
    Value data = stored(group);
    // Sorts a local copy; the stored order stays as it was.
    if (data.is_array()) std::sort(data.begin(), data.end());
    if (groups::isContractsMap(data)) {
      auto contracts = groups::memberContracts(data);
      // Stable, so contracts with equal keys keep their stored order. The sorting serves the id
      // line; the line after it prints the map as stored.
      std::stable_sort(contracts.begin(), contracts.end(), [](const Contract& a, const Contract& b) {
        return withoutSpaces(a.localSymbol) < withoutSpaces(b.localSymbol);
      });
      auto ids = contracts | std::views::transform(&Contract::conId);
      spdlog::info("[{}] Members (conIds): {}", group, fmt::join(ids, " "));
    }
    spdlog::info("[{}] Members: {}", group, groups::pretty(data));
  }

  std::vector<std::string> memberNames(const Value& data) const {
    std::vector<std::string> names;
    if (groups::isContractsMap(data)) {
      for (const auto& c : groups::memberContracts(data)) names.push_back(state->contracts().nameForContract(c));
    } else if (auto held = groups::memberNames(data)) {
      names = *held;
    }
    // Sorted so that the report does not depend on stored order; repeats in a list are kept.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::set<std::string> liveNames() const {
    std::set<std::string> live;
    for (const auto& [key, rec] : state->quotes().quoteState) {
      if (!rec || !rec->ticker) continue;
      const Contract& c = rec->ticker->contract;
      // An id of 0 alone is not enough to skip, since a spread may have a symbol but no id.
      if (c.conId == 0 && c.symbol.empty()) continue;  // no contract on the ticker
      live.insert(state->contracts().nameForContract(c));
    }
    return live;
  }

  asio::awaitable<Value> run() override {
    auto list = groupList();
    spdlog::info("Groups: {}", groups::pretty(list));
    for (const auto& g : list) logMembers(g);

    auto live = liveNames();
    Value report = Value::object();
    for (const auto& g : list) {
      auto names = memberNames(stored(g));
      Value liveMembers = Value::array();
      // Compared by exact text: with symbols A, B and live names B, C the group's live list is B.
      // A name stored as typed counts as live just when it is spelled as nameForContract spells
      // it.
      for (const auto& n : names)
        if (live.count(n)) liveMembers.push_back(n);
      report[g] = Value{{"symbols", names}, {"live", liveMembers}};
    }
    co_return Value{{"result", {{"groups", report}}}};
  }
};

}  // namespace
}  // namespace quorvane

QUORVANE_COMMAND(quote_mgmt, grpshow, IOpQuoteList, "grpshow")
