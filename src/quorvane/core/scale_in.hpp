#pragma once
// The scale-in: a ladder of limit orders placed at once and followed until done.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "quorvane/core/contract.hpp"
#include "quorvane/core/request_lang.hpp"

namespace quorvane {

class OrderServices;

struct ScaleRung {
  double quantity = 0;
  double price = 0;
};

// The ladder of a scale-in: `total` (a positive whole quantity) split over at most `rungs`
// orders, the first at `start`, each next one a step further from the market (lower for a
// buy, higher for a sale). Steps widen evenly from `tickLow` (the first) to `tickHigh` (the
// last). Prices are rounded to `increment`.
std::vector<ScaleRung> scaleInLadder(double total, int rungs, double start, bool buy, double tickLow,
                                     double tickHigh, double increment);

// The ladder a scale-in of `request` would place now: the request's limit price, or the
// live quote's entry price (the side that trades at once for MKT, AF, AS and PRTMKT), starts
// it; the setting "rungs" (default 4) counts its orders, each priced on the instrument's tick
// (OrderServices::tickPrice: a buy's down, a sale's up). Nothing when no price is known.
// Throws velkit::ValueError for a request without a quantity or with a bad "rungs", for one whose
// start the order checks refuse, and for a ladder one of whose rungs, as scaleInOrder places it,
// they refuse (a rung at or below zero among them) or whose whole value is beyond
// "maxordervalue": a ladder is placed whole or not at all.
// The order of a rung of a scale-in: a DAY limit order at the rung's price.
Order scaleInOrder(bool buy, const ScaleRung& rung, int clientId);

boost::asio::awaitable<std::optional<std::vector<ScaleRung>>> scaleInPlan(OrderServices& orders, Contract contract,
                                                                          OrderRequest request, double tickLow,
                                                                          double tickHigh);

}  // namespace quorvane
