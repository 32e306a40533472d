#pragma once
// The broker's errors in the session's log: every error the broker sends is logged at error
// level, charged to the line, rule or event that placed the order it concerns; a notice that an
// order was cancelled is logged at info level.
#include <memory>

#include "quorvane/core/broker.hpp"
#include "velkit/listeners.hpp"

namespace velkit {
class LogOrigin;
}

namespace quorvane {

class BrokerErrors {
 public:
  // Hears the broker's errors until destroyed.
  explicit BrokerErrors(Broker* ib);
  BrokerErrors(const BrokerErrors&) = delete;
  BrokerErrors& operator=(const BrokerErrors&) = delete;

  // The log line of an error: "Error 110, order 4: <text>", or "Error 502: <text>" for none.
  static std::string text(const BrokerError& e);

 private:
  // The origin that placed the open order `orderId`; null when there is none or it has ended.
  std::shared_ptr<velkit::LogOrigin> placerOf(long long orderId) const;
  // Logs under the origin current now (an answer within the request's own call), else under the
  // origin that placed the order.
  void report(const BrokerError& e);

  Broker* ib_;
  velkit::Subscription errors_;
};

}  // namespace quorvane
