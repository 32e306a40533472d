#include "quorvane/cmds/orders/order_entry.hpp"

namespace quorvane {

struct IOpOrderBuy : IOp {
  static constexpr const char* doc = R"(Place an order: a positive quantity buys, a negative one sells.

Usage:
    buy <symbol> <quantity> [price or algo]

Arguments:
    * symbol: Instrument name or row reference
    * quantity: Positive to buy, negative to sell
    * price or algo: A limit price, or MKT, AF (adaptive fast), AS (adaptive slow), LMT (midpoint)

Examples:
    buy AAPL 100 AF
    buy :3 -2 1.25)";

  std::string symbol;
  double qty = 0;
  std::string how;

  std::vector<DArg> argmap() override {
    return {velkit::arg("symbol", symbol), velkit::arg("qty", qty, velkit::toFloat),
            velkit::arg("how", how, {.deflt = std::string("LMT")})};
  }

  asio::awaitable<Value> run() override { co_return co_await placeFromText(*this, symbol, qty, how); }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, buy, IOpOrderBuy, "buy")
