// The order gateway: the one road by which orders, changes and cancels reach the broker.
#include <spdlog/spdlog.h>

#include "quorvane/core/contracts.hpp"
#include "quorvane/core/order_services.hpp"
#include "quorvane/core/trades.hpp"

namespace quorvane {

namespace asio = boost::asio;

// Hands the order to the broker and turns what comes back into a Sent. place and change both end
// here once their checks have passed. The last member tells whether the broker was called, so it
// is true even when no trade came back.
OrderServices::Sent OrderServices::send(const Contract& contract, const Order& order,
                                        const std::shared_ptr<Trade>& existing) {
  stop_.throwIfRequested();  // nothing leaves once the session is ending
  if (!ib_) return Sent{nullptr, "no broker", false};
  if (existing)
    spdlog::info("Submitting order update: {} :: {}", toValue(existing->contract).dump(), orderText(order));
  // Marks where new log entries begin, so that a refusal left by an earlier update of the same
  // trade is not taken for an answer to this one.
  const std::size_t logged = existing ? existing->log.size() : 0;
  auto trade = ib_->placeOrder(contract, order);
  if (!trade) return Sent{nullptr, "the broker answered no order", true};
  auto why = refusalSince(*trade, trade == existing ? logged : 0);
  return Sent{trade, why.value_or(""), true};
}

asio::awaitable<OrderServices::Sent> OrderServices::place(Contract contract, Order order) {
  if (auto why = co_await orderRefusal(contract, order); !why.empty()) co_return Sent{nullptr, why, false};
  co_return send(contract, order, nullptr);
}

asio::awaitable<OrderServices::Sent> OrderServices::change(std::shared_ptr<Trade> trade, OrderChanges changes) {
  // Points at the order inside the trade while sharing ownership of the whole trade, which keeps
  // the order alive across the await.
  std::shared_ptr<const Order> given(trade, &trade->order);
  auto [next, refused] = co_await safeModify(trade->contract, given, changes);
  // safeModify hands back the very pointer it was given when it refuses, so identity marks the
  // refusal.
  if (!next || next.get() == given.get())
    co_return Sent{nullptr, refused.empty() ? std::string("refused") : refused, false};
  co_return send(trade->contract, *next, trade);
}

asio::awaitable<OrderServices::Previewed> OrderServices::preview(Contract contract, Order order) {
  Previewed out;
  auto checked = co_await check(contract, order);
  // The cost is copied before the refusal is looked at, so an order beyond maxordervalue still
  // shows its value.
  if (checked.cost) {
    out.value = checked.cost->value;
    out.commission = checked.cost->commission;
  }
  out.refusal = std::move(checked.refusal);
  if (!out.refusal.empty()) co_return out;
  if (!ib_) {
    out.refusal = "no broker";
    co_return out;
  }
  auto error = co_await ib_->whatIfOrderAsync(contract, order);
  out.refusal = error ? error->errorString : std::string();
  out.sent = true;
  co_return out;
}

std::shared_ptr<Trade> OrderServices::cancel(const Order& order) {
  if (!ib_) return nullptr;
  return ib_->cancelOrder(order);
}

}  // namespace quorvane
