/*
 * Keeps a scripted order book: placing, cancelling and adding work on one shared list of open
 * trades and write each change to the trade's log. Trades are handed out as shared pointers, so a
 * later change or cancellation shows in the trade a test already holds.
 */
#include "support/orders_broker.hpp"

namespace qtest {

std::shared_ptr<Trade> OrdersBroker::placeOrder(const Contract& c, const Order& o) {
  placedOrders.emplace_back(c, o);
  // Only a non-zero id that matches an open trade modifies it in place.
  for (auto& t : open)
    if (o.orderId && t->order.orderId == o.orderId) {
      t->order = o;
      t->log.push_back({{}, t->orderStatus.status, "Modify", 0});
      return t;
    }
  auto t = newTrade();
  t->contract = c;
  t->order = o;
  // The size already counts this order, so the first gets 1001. Modifications count too, so ids
  // may skip numbers.
  t->order.orderId = 1000 + static_cast<long long>(placedOrders.size());
  t->orderStatus.clientId = o.clientId;
  t->orderStatus.status = fillAtOnce ? "Filled" : "Submitted";
  t->orderStatus.filled = fillAtOnce ? o.totalQuantity : 0;
  t->log.push_back({{}, t->orderStatus.status, "", 0});
  if (!fillAtOnce) open.push_back(t);
  return t;
}

std::shared_ptr<Trade> OrdersBroker::cancelOrder(const Order& o) {
  // Recorded even when no open trade matches and the answer is null.
  cancelled.push_back(o.orderId);
  for (auto& t : open)
    if (t->order.orderId == o.orderId) {
      t->orderStatus.status = "Cancelled";
      t->log.push_back({{}, "Cancelled", "", 0});
      return t;
    }
  return nullptr;
}

std::shared_ptr<Trade> OrdersBroker::addTrade(const Contract& c, long long orderId, const std::string& action, double qty,
                                         const std::string& type, std::optional<double> lmt, int clientId,
                                         std::vector<std::string> statuses, long long parentId) {
  auto t = openTrade(c, orderId, action, qty, type, lmt, clientId);
  t->order.parentId = parentId;
  // The last status is the current one, so `statuses` must not be empty.
  t->orderStatus.status = statuses.back();
  for (const auto& s : statuses) t->log.push_back({{}, s, "", 0});
  open.push_back(t);
  return t;
}

void OrdersBroker::hold(const Contract& c, double position, double marketPrice) {
  PortfolioItem item;
  item.contract = c;
  item.position = position;
  item.marketPrice = marketPrice;
  positions.push_back(item);
}

}  // namespace qtest
