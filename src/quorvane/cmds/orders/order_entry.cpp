#include "quorvane/cmds/orders/order_entry.hpp"

#include <cmath>

namespace quorvane {

asio::awaitable<Value> placeFromText(IOp& op, const std::string& name, double qty, const std::string& how) {
  if (!std::isfinite(qty) || qty == 0) {
    spdlog::error("[{}] Quantity must be a non-zero number", name);
    co_return Value(false);
  }
  auto [key, contract] = co_await op.state->positionalQuoteRepopulate(name);
  if (!contract) {
    spdlog::error("[{}] Contract not found", name);
    co_return Value(false);
  }
  Order order;
  order.action = qty > 0 ? "BUY" : "SELL";
  order.totalQuantity = std::fabs(qty);
  order.clientId = op.state->clientId();
  std::string algo = velkit::upper(how);
  double price = NAN;
  try {
    price = velkit::toFloat(how);
  } catch (const std::exception&) {
  }
  if (std::isfinite(price)) {
    order.orderType = "LMT";
    order.lmtPrice = price;
  } else if (algo == "MKT") {
    order.orderType = "MKT";
  } else if (algo == "AF" || algo == "AS" || algo.empty()) {
    order.orderType = "MKT";
    order.algoStrategy = "Adaptive";
    order.algoParams = {{"adaptivePriority", algo == "AS" ? "Patient" : "Urgent"}};
  } else if (algo == "LMT" || algo == "LIM") {
    auto q = op.state->currentQuote(key);
    if (!q || !q->first || !q->second) {
      spdlog::error("[{}] No quote for a limit price", name);
      co_return Value(false);
    }
    order.orderType = "LMT";
    order.lmtPrice = std::round((*q->first + *q->second) / 2 * 100) / 100;
  } else {
    spdlog::error("[{}] Unknown price or algorithm: {}", name, how);
    co_return Value(false);
  }
  auto trade = op.ib->placeOrder(*contract, order);
  if (!trade) co_return Value(false);
  Value out{{"orderId", trade->order.orderId},
            {"symbol", key},
            {"action", trade->order.action},
            {"quantity", trade->order.totalQuantity},
            {"orderType", trade->order.orderType},
            {"lmtPrice", trade->order.lmtPrice ? Value(*trade->order.lmtPrice) : Value(nullptr)},
            {"status", trade->orderStatus.status}};
  spdlog::info("[{}] Placed: {}", key, out.dump());
  co_return out;
}

}  // namespace quorvane
