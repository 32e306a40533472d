#include <set>

#include "quorvane/cmds/base.hpp"
#include "quorvane/core/quote_view.hpp"

namespace quorvane {

struct IOpQuoteSaveClientSnapshot : IOp {
  static constexpr const char* doc = R"(Save current live quote state to auto-reload on next startup.

Usage:
    grpfreeze

Returns:
    Quote state saved. No return value.

Examples:
    grpfreeze)";

  asio::awaitable<Value> run() override {
    CacheKey cacheKey{"quotes", "client-" + std::to_string(state->clientId())};
    std::set<long long> seen;
    Value unique = Value::array();
    // A zero conId marks an unqualified spread: keep each distinct one, never drop it.
    std::vector<Contract> zeroIds;
    for (const auto& [key, rec] : state->quotes().quoteState) {
      const Contract& c = rec->contract;
      if (c.conId == 0) {
        if (std::find(zeroIds.begin(), zeroIds.end(), c) != zeroIds.end()) continue;
        zeroIds.push_back(c);
      } else if (!seen.insert(c.conId).second) {
        continue;
      }
      unique.push_back(toValue(c));
    }
    cache->set(cacheKey, Value{{"contracts", unique}});
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quote_mgmt, grpfreeze, IOpQuoteSaveClientSnapshot, "grpfreeze")
