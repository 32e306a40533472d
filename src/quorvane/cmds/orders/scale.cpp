// Command: scale
// Category: Order Management
#include <cmath>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/market_time.hpp"
#include "quorvane/cmds/orders/order_entry.hpp"
#include "quorvane/core/contracts.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/request_lang.hpp"
#include "quorvane/core/scale_in.hpp"
#include "quorvane/core/trades.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

// Turns one order line into a ladder of limit orders that a background task works. run() joins the
// words, parses them once and checks quantity and step settings before it looks up the contract.
// scaleInPlan then prices the rungs and run() either logs them for a preview or hands them to the
// task. Bad input throws, while an unknown contract or a missing start price is logged and
// answered with null. The plan is moved into the task, so nothing may read it after that.
struct IOpScaleOrder : IOp {
  static constexpr const char* doc = R"(Scale-in order entry with price stepping in tick increments until quantity filled.

Places a ladder of limit orders (the setting rungs=N counts them, default 4), the first at the
limit price or the quote, each next one further from the market by steps widening from
ticklow to tickhigh (default 0.25 each). A preview request only shows the ladder.

Usage:
    scale <order_command>

Arguments:
    * order_command: Order command in Order Lang format (same as buy command)

Examples:
    # Scale in with market order
    scale AAPL 100 MKT

    # Scale in with limit order
    scale AAPL 100 LMT @ 150.00

    # Show the ladder without placing it
    scale AAPL 100 LMT @ 150.00 preview rungs=5 ticklow=0.10 tickhigh=0.50)";

  std::vector<std::string> cmd;
  std::string symbol;

  std::vector<DArg> argmap() override {
    return {velkit::arg("*cmd", cmd,
                        {.desc = "Command in Order Lang format for buying or selling or previewing operations"})};
  }

  // A step setting of the ladder (default 0.25): a positive finite number, else refused naming it.
  static double tickSetting(const OrderRequest& request, const std::string& key) {
    // A setting left out of the line takes 0.25 and passes through the same checks as a typed one.
    Value v = request.get(key, Value(0.25));
    // The number test stands first so that get<double> is not reached for text. NaN would slip
    // past `<= 0`, which is why isfinite is needed as well.
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() <= 0)
      throw velkit::ArgumentError(key + " must be a positive number, got " + velkit::pyRepr(v));
    return v.get<double>();
  }

  asio::awaitable<Value> run() override {
    const std::string text = orderTextOf(cmd);
    OrderRequest request = state->orders().requestlang.parse(text);
    spdlog::info("[{}] Requesting: {}", text, request.text());
    symbol = request.symbol;
    if (symbol.empty()) throw velkit::ArgumentError("A scale-in needs an instrument and a quantity");
    // Only units count here: placeFromText can turn an amount into units, a ladder cannot, so a
    // line without a quantity stops before any lookup.
    if (!request.qty || *request.qty == 0)
      throw velkit::ArgumentError("A scale-in needs a non-zero quantity of units: " + text);
    const double tickLow = tickSetting(request, "ticklow"), tickHigh = tickSetting(request, "tickhigh");

    auto [found, contract] = co_await state->quotes().positionalQuoteRepopulate(symbol);
    // Taken over before the contract is tested, so the expiry test and both messages below use the
    // name the lookup answered with.
    symbol = found;
    if (!contract) {
      if (namesExpiredContract(symbol))
        spdlog::error("[{}] The contract has expired", symbol);
      else
        spdlog::error("Contract not found for: {}", symbol);
      co_return nullptr;
    }
    std::string name = state->contracts().nameForContract(*contract);

    // The ladder the session's checks refuse (an off-tick price, a limit) fails the line itself.
    auto plan = co_await scaleInPlan(state->orders(), *contract, request, tickLow, tickHigh);
    if (!plan) {
      spdlog::error("[{}] Scale-In{}: no price to start from", name, request.preview ? " preview" : "");
      co_return nullptr;
    }
    // A preview shows the ladder and starts nothing.
    if (request.preview) {
      std::string action = request.isBuy() ? "BUY" : "SELL";
      // Rungs are logged counting from 1, so a plan of four reads "1 of 4" to "4 of 4".
      for (std::size_t i = 0; i < plan->size(); ++i)
        spdlog::info("[{}] Scale-In preview {} of {}: {} {} @ {}", name, i + 1, plan->size(), action,
                     quantityText((*plan)[i].quantity), velkit::pyRepr((*plan)[i].price));
      co_return nullptr;
    }

    // The task places the very ladder checked here.
    task_create("[" + name + "] Scale-In Automation",
                state->orders().positionActiveLifecycleDoctrine(*contract, request.isBuy(), std::move(*plan)));
    // The task is not awaited: null says only that the ladder was handed over, not that an order
    // was placed or filled.
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, scale, IOpScaleOrder, "scale")
