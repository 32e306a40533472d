/*
 * Places a typed order by joining its words into one order text and handing that to the shared
 * text-order path, with LMT as the kind when none is typed.
 */
#include "quorvane/cmds/orders/order_entry.hpp"

namespace quorvane {

struct IOpOrderBuy : IOp {
  static constexpr const char* doc = R"(Place an order written in the order language: a positive quantity buys, a negative one sells.

Usage:
    buy <symbol> <quantity | $amount> [kind] [@ price | price] [preview]

Arguments:
    * symbol: Instrument name or row reference (a spread as one quoted word)
    * quantity: Positive to buy, negative to sell; or a dollar amount such as $5000 or -$5000
    * kind: MKT, LMT (at the midpoint unless priced), AF or AS (adaptive market, fast or slow),
      MIDPRICE (or MID: at the midpoint), PRTMKT, REL, MOO or MOC (default: LMT)
    * price: A limit price, with or without "@"
    * preview: Show the order without placing it

Examples:
    buy AAPL 100 AF
    buy AAPL 100 LMT @ 150.00
    buy :3 -2 1.25
    buy MSFT $5000 MKT preview)";

  std::vector<std::string> words;

  // The star takes every word as typed; quantity, kind, price and preview are told apart later,
  // when the joined text is read.
  std::vector<DArg> argmap() override { return {velkit::arg("*words", words)}; }

  asio::awaitable<Value> run() override { co_return co_await placeFromText(*this, orderTextOf(words), "LMT"); }
};

}  // namespace quorvane

QUORVANE_COMMAND(orders, buy, IOpOrderBuy, "buy")
