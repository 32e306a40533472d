#include "quorvane/core/broker_errors.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>

#include "velkit/log_origin.hpp"

namespace quorvane {

BrokerErrors::BrokerErrors(Broker* ib) : ib_(ib) {
  if (!ib_) return;
  ib_->onError = [this](const BrokerError& e) { report(e); };
  ib_->onOrderStatus = [this](const std::shared_ptr<Trade>& t) {
    if (t) statusChanged(*t);
  };
}

BrokerErrors::~BrokerErrors() {
  if (!ib_) return;
  ib_->onError = nullptr;
  ib_->onOrderStatus = nullptr;
}

std::string BrokerErrors::text(const BrokerError& e) {
  if (e.orderId == 0) return fmt::format("Error {}: {}", e.errorCode, e.errorString);
  return fmt::format("Error {}, order {}: {}", e.errorCode, e.orderId, e.errorString);
}

void BrokerErrors::statusChanged(const Trade& t) {
  const long long id = t.order.orderId;
  if (t.isDone()) {
    placers_.erase(id);
  } else if (!placers_.count(id)) {
    placers_[id] = velkit::heldLogOrigin();
  }
}

void BrokerErrors::report(const BrokerError& e) {
  std::shared_ptr<velkit::LogOrigin> placer;
  if (!velkit::currentLogOrigin())
    if (auto it = placers_.find(e.orderId); it != placers_.end()) placer = it->second.lock();
  std::optional<velkit::LogOriginScope> charged;
  if (placer) charged.emplace(placer.get());
  if (e.errorCode == kOrderCancelledNotice) {
    spdlog::info("{}", text(e));  // an order ended, as asked or at its time in force's end
    return;
  }
  spdlog::error("{}", text(e));
}

}  // namespace quorvane
