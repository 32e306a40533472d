#include "quorvane/cmds/orders/order_entry.hpp"

namespace quorvane {

struct IOpOrderFast : IOp {
  static constexpr const char* doc = R"(Place an order at once with an adaptive market order unless a price is given.

Usage:
    fast <symbol> <quantity> [price or algo]

Arguments:
    * symbol: Instrument name or row reference
    * quantity: Positive to buy, negative to sell
    * price or algo: A limit price, or MKT, AF (adaptive fast), AS (adaptive slow), LMT (midpoint)

Examples:
    fast AAPL 100 AF
    fast :3 -2 1.25)";

  std::string symbol;
  double qty = 0;
  std::string how;

  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol), velkit::arg("qty", qty, velkit::toFloat),
            velkit::arg("how", how, {.deflt = std::string("AF")})};
  }

  asio::awaitable<Value> run() override { co_return co_await placeFromText(*this, symbol, qty, how); }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, fast, IOpOrderFast, "fast")
