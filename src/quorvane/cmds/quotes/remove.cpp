#include "quorvane/cmds/base.hpp"
#include "quorvane/core/quote_view.hpp"

namespace quorvane {

// Drops live quote rows by row reference (":N") or contract id; every word of one call is
// resolved against the view as it stands when the call starts.
struct IOpLiveRowsRemove : IOp {
  static constexpr const char* doc = R"(Remove live quotes by row reference or contract id.

Usage:
    remove <:row or conId...>

Returns:
    The quote keys removed.

Examples:
    rm :3 :5
    remove 756733)";

  std::vector<std::string> refs;

  std::vector<DArg> argmap() override { return {velkit::arg("*refs", refs)}; }

  asio::awaitable<Value> run() override {
    std::vector<std::string> keys;
    auto rows = state->quotes().quotesPositional();
    for (const auto& r : refs) {
      if (!r.empty() && r[0] == ':') {
        if (auto sym = state->quotes().quoteResolve(r).first) keys.push_back(*sym);
        else spdlog::warn("[remove] No row {}", r);
        continue;
      }
      long long id = 0;
      try {
        id = velkit::toInt(r);
      } catch (const std::exception&) {
        std::string key = velkit::upper(r);
        if (state->quotes().quoteExists(key)) keys.push_back(key);
        else spdlog::warn("[remove] Not a row reference, contract id or live quote: {}", r);
        continue;
      }
      if (id <= 0) {  // spreads all share contract id 0: it names no single row
        spdlog::warn("[remove] Contract id {} names no single quote", r);
        continue;
      }
      for (const auto& [sym, rec] : rows)
        if (rec->contract.conId == id) keys.push_back(sym);
    }
    // One change: every row named goes, or, when the store refuses the save, none.
    Value removed = Value::array();
    for (const auto& k : state->quotes().removeQuotes(keys)) removed.push_back(k);
    co_return removed;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, remove, IOpLiveRowsRemove, "remove", "rm")
