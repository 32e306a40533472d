/*
 * Puts the instruments of open orders into the live quotes view. The orders are picked by id, or
 * all of them when no id is given; contracts not yet in the cache are then qualified, and each
 * order's contract is added as a quote. The closing grpfreeze operation runs once, after the last
 * quote has been added.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"

namespace quorvane {

struct IOpQuotesAddFromOrderId : IOp {
  static constexpr const char* doc = R"(Add symbols from active orders to the live quotes view.

Usage:
    ordpin [order_id...]

Arguments:
    * order_id: Specific order IDs to add quotes for (optional)

Returns:
    Quotes added to live display. No return value.

Examples:
    # Add the instruments of all orders
    ordpin

    # Add those of the given orders
    ordpin 123 456)";

  std::vector<long long> orderIds;

  std::vector<DArg> argmap() override {
    return {velkit::arg("*orderIds", orderIds, [](const std::vector<std::string>& ws) {
      std::vector<long long> ids;
      for (const auto& w : ws) ids.push_back(velkit::toInt(w));
      return ids;
    })};
  }

  // Builds a contract from the id alone and drops the answer of qualify; run() calls it for ids
  // that are not cached.
  asio::awaitable<void> qualifyById(long long conId) {
    std::vector<Contract> one(1, makeContract(conId));
    co_await state->contracts().qualify(std::move(one));
  }

  asio::awaitable<Value> run() override {
    auto trades = ib->openTrades();
    std::vector<std::shared_ptr<Trade>> selected;
    if (!orderIds.empty()) {
      for (long long id : orderIds) {
        auto it = std::find_if(trades.begin(), trades.end(), [id](const auto& t) { return t->order.orderId == id; });
        // An unknown id is logged and skipped, so the other ids still take effect.
        if (it == trades.end())
          spdlog::error("No order found for id {}", id);
        else
          selected.push_back(*it);
      }
    } else {
      selected = trades;
    }
    // With nothing selected the command ends here, before grpfreeze.
    if (selected.empty()) co_return nullptr;
    for (const auto& t : selected) {
      const Contract& c = t->contract;
      // For a combo the legs are looked up one by one, but the quote added below is for the combo
      // as a whole.
      if (!c.comboLegs.empty()) {
        for (const auto& leg : c.comboLegs)
          if (!state->contracts().cached(leg.conId)) co_await qualifyById(leg.conId);
      } else if (!state->contracts().cached(c.conId)) {
        co_await qualifyById(c.conId);
      }
      state->quotes().addQuoteFromContract(c);
    }
    co_await runoplive("grpfreeze");
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(quotes, ordpin, IOpQuotesAddFromOrderId, "ordpin")
