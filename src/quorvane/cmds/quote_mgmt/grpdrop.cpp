/*
 * Takes members that match wildcard patterns out of a quote group, and out of the live view where
 * their contract is known. run reads the stored value and picks the matcher for its shape; each
 * matcher collects its hits in goodbye through drop. Stored groups are written back first, then
 * the collected ids and quote keys go to the "remove" command in one call. A group of plain names
 * changes in the store alone, as its hits carry no contract id.
 */
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "quorvane/cmds/quote_mgmt/groups.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"
#include "velkit/error_tally.hpp"

namespace quorvane {
namespace {

// A matched member: a name alone, or a contract with its id. A contract without an id is
// taken out of the live view by its own quote key: id 0 is shared by every unqualified
// spread and would take them all.
struct Goodbye {
  std::string name;
  // Three states: empty for a plain name, 0 for a contract known by its quoteKey, otherwise the id
  // to remove by.
  std::optional<long long> conId;
  std::string quoteKey;
  bool operator==(const Goodbye&) const = default;
};

struct IOpQuoteRemove : IOp {
  static constexpr const char* doc = R"(Remove symbols from a saved quote group.

Usage:
    grpdrop <group> [symbol...]

Arguments:
    * group: Quote group name
    * symbol: Symbols to remove

Returns:
    Symbols removed from group. No return value.

Examples:
    # Remove specific symbol
    grpdrop mygroup AAPL)";

  std::string group;
  // May be empty, as when grpprune finds nothing expired; then no pattern matches and goodbye
  // stays empty.
  std::vector<std::string> symbols;

  std::vector<Goodbye> goodbye;

  std::vector<DArg> argmap() override { return {velkit::arg("group", group), velkit::arg("*symbols", symbols)}; }

  void drop(Goodbye g) {
    spdlog::info("Dropping quote: {}", g.name);
    // Overlapping patterns such as "A*" and "AAPL" hit the same member twice; it is kept once.
    if (std::find(goodbye.begin(), goodbye.end(), g) == goodbye.end()) goodbye.push_back(std::move(g));
  }

  std::set<std::string> dropNames(const std::vector<std::string>& held) {
    std::set<std::string> names(held.begin(), held.end());
    for (const auto& pattern : symbols)
      for (const auto& n : names)
        if (groups::globMatch(pattern, n)) drop({n, std::nullopt, ""});
    // Erased after the matching, since the loops above are still walking this set.
    for (const auto& g : goodbye) names.erase(g.name);
    return names;
  }

  // Matches contracts by their symbol; answers the list less the matched contracts.
  Value dropContracts(const Value& list) {
    std::vector<std::optional<Contract>> contracts;
    // Entries that are no contract keep an empty place, so index i means the same entry in
    // contracts, matched and list. They are never matched and so stay in the group.
    for (const auto& v : list) contracts.push_back(isContractValue(v) ? std::optional(contractFromValue(v)) : std::nullopt);
    std::vector<bool> matched(contracts.size(), false);
    for (const auto& pattern : symbols)
      for (std::size_t i = 0; i < contracts.size(); ++i) {
        const auto& c = contracts[i];
        if (!c || !groups::globMatch(pattern, c->symbol)) continue;
        matched[i] = true;
        drop({c->symbol, c->conId, c->conId ? "" : state->contracts().lookupKey(*c)});
      }
    // An entry also goes when it shares a nonzero id with a match. Id 0 is left out here, or one
    // matched spread would take the other id-less contracts with it.
    std::set<long long> conIds_to_remove;
    for (const auto& g : goodbye)
      if (g.conId && *g.conId) conIds_to_remove.insert(*g.conId);
    Value kept = Value::array();
    for (std::size_t i = 0; i < contracts.size(); ++i) {
      const auto& c = contracts[i];
      if (matched[i] || (c && c->conId && conIds_to_remove.count(c->conId))) continue;
      kept.push_back(list[i]);
    }
    return kept;
  }

  // With no stored group the live quote view is the group: patterns match quote keys.
  void dropLive() {
    // Hits are just collected here; the view is changed later by "remove", not while it is being
    // walked.
    for (const auto& pattern : symbols)
      for (const auto& [key, rec] : state->quotes().quoteState) {
        if (!rec || !groups::globMatch(pattern, key)) continue;
        long long id = rec->contract.conId;
        drop({key, id, id ? "" : key});
      }
  }

  asio::awaitable<Value> run() override {
    CacheKey cacheKey = groups::groupKey(group);
    auto data = cache->get(cacheKey);
    bool nocache = !data || !truthy(*data);
    if (nocache) {
      velkit::errorNotice("[{}] No quote group found so using live quote list...", group);
      dropLive();
    } else if (groups::isContractsMap(*data)) {
      // Starts from a copy so that the map's other keys survive; just "contracts" is replaced.
      Value rewritten = *data;
      if ((*data)["contracts"].is_array()) rewritten["contracts"] = dropContracts((*data)["contracts"]);
      cache->set(cacheKey, rewritten);
    } else if (auto names = groups::memberNames(*data)) {
      // A list from an older writer is turned into a name set by this write, even when no pattern
      // matched.
      cache->set(cacheKey, nameSet(dropNames(*names)));
    } else {
      cache->set(cacheKey, *data);
    }

    if (goodbye.empty()) {
      spdlog::warn("No matching symbols found?");
      co_return nullptr;
    }
    std::vector<std::string> pairs, ids, keys;
    for (const auto& g : goodbye) {
      if (!g.conId) continue;
      if (*g.conId) {
        pairs.push_back(g.name + " -> " + std::to_string(*g.conId));
        std::string id = std::to_string(*g.conId);
        // Two hits with different names can share an id: both show in the log line, but the id is
        // passed once.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      } else {
        pairs.push_back(g.name + " -> " + g.quoteKey);
        if (std::find(keys.begin(), keys.end(), g.quoteKey) == keys.end()) keys.push_back(g.quoteKey);
      }
    }
    // Reached with hits but no pairs when all of them were plain names; the store is already
    // updated.
    if (pairs.empty()) co_return nullptr;
    spdlog::info("Removing quotes: {}", fmt::join(pairs, ", "));
    ids.insert(ids.end(), keys.begin(), keys.end());
    std::string argtext = velkit::joinWords(ids);
    spdlog::info("rm {}", argtext);
    co_await runoplive("remove", argtext);
    co_return nullptr;
  }
};

}  // namespace
}  // namespace quorvane

// grpprune runs this command by the word "grpdrop", so that name has to stay.
QUORVANE_COMMAND(quote_mgmt, grpdrop, IOpQuoteRemove, "grpdrop", "qrm")
