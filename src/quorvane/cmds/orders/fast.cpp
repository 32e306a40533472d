#include "quorvane/cmds/orders/order_entry.hpp"

namespace quorvane {

struct IOpOrderFast : IOp {
  static constexpr const char* doc = R"(Place an order at once: an adaptive market order unless a kind or price is given.

Usage:
    fast <symbol> <quantity | $amount> [kind] [@ price | price] [preview]

Arguments:
    * symbol: Instrument name or row reference
    * quantity: Positive to buy, negative to sell; or a dollar amount such as $5000
    * kind: AF (default), AS, MKT, LMT, MIDPRICE, PRTMKT, REL, MOO or MOC, as for buy
    * price: A limit price, with or without "@"

Examples:
    fast AAPL 100
    fast :3 -2 1.25)";

  std::vector<std::string> words;

  std::vector<DArg> argmap() override { return {velkit::arg("*words", words)}; }

  asio::awaitable<Value> run() override { co_return co_await placeFromText(*this, orderTextOf(words), "AF"); }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, fast, IOpOrderFast, "fast")
