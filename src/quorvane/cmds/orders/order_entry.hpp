#pragma once
// Order entry in the order language (RequestLang):
//   <name> <quantity | $amount> [kind] [@ price | price] [preview]
// A positive quantity buys, a negative one sells; an amount buys (or sells) as many whole units
// as it pays for at the order's price. A price makes a limit order, which the adaptive algorithm
// works when AF or AS is written with it; a kind that takes no price (MKT, PRTMKT, MOO, MOC, REL,
// MIDPRICE) refuses one, naming the kind. Without one the kind decides: MKT, PRTMKT and MOO are
// market orders, AF and AS adaptive market orders (fast, slow), MIDPRICE, REL and MOC orders of
// that type, LMT a limit at the quote's midpoint. `preview` shows the order and places nothing.
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/request_lang.hpp"

namespace quorvane {

// The order text of command words: words holding a blank are wrapped in single quotes.
std::string orderTextOf(const std::vector<std::string>& words);

// Places the order of `text`, `defaultKind` when it names none. Answers the placed order as a
// map, or false (logged) when it cannot be made. Text the language does not read throws.
asio::awaitable<Value> placeFromText(IOp& op, const std::string& text, const std::string& defaultKind);

}  // namespace quorvane
