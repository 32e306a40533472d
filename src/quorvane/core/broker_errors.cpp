/*
 * Turns the broker's error events into log lines: the subscription made on construction hands each
 * error to one handler, which settles whose log it is charged to and picks the level from the
 * error code.
 */
#include "quorvane/core/broker_errors.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>

#include "velkit/log_origin.hpp"

namespace quorvane {

BrokerErrors::BrokerErrors(Broker* ib) : ib_(ib) {
  // With a null broker nothing is subscribed, so report never runs and placerOf can use ib_
  // unchecked.
  if (ib_) errors_ = ib_->onError.subscribe([this](const BrokerError& e) { report(e); });
}

std::string BrokerErrors::text(const BrokerError& e) {
  if (e.orderId == 0) return fmt::format("Error {}: {}", e.errorCode, e.errorString);
  return fmt::format("Error {}, order {}: {}", e.errorCode, e.orderId, e.errorString);
}

std::shared_ptr<velkit::LogOrigin> BrokerErrors::placerOf(long long orderId) const {
  if (orderId == 0) return nullptr;
  for (const auto& t : ib_->openTrades())
    if (t && t->order.orderId == orderId) return t->placer.lock();
  return nullptr;
}

void BrokerErrors::report(const BrokerError& e) {
  std::shared_ptr<velkit::LogOrigin> placer;
  if (!velkit::currentLogOrigin()) placer = placerOf(e.orderId);
  // Declared after placer so that it is destroyed first: the scope is given only a raw pointer,
  // and placer keeps the origin alive meanwhile.
  std::optional<velkit::LogOriginScope> charged;
  if (placer) charged.emplace(placer.get());
  if (e.errorCode == BrokerError::kOrderCancelled) {
    spdlog::info("{}", text(e));  // an order ended, as asked or at its time in force's end
    return;
  }
  spdlog::error("{}", text(e));
}

}  // namespace quorvane
