#pragma once
// The broker's errors in the session's log: every error the broker sends is logged at error
// level, charged to the line, rule or event that placed the order it concerns; a notice that an
// order was cancelled (202) is logged at info level.
#include <memory>
#include <unordered_map>

#include "quorvane/core/broker.hpp"

namespace velkit {
class LogOrigin;
}

namespace quorvane {

class BrokerErrors {
 public:
  // Hooks the broker's error and order status events until destroyed.
  explicit BrokerErrors(Broker* ib);
  ~BrokerErrors();
  BrokerErrors(const BrokerErrors&) = delete;
  BrokerErrors& operator=(const BrokerErrors&) = delete;

  static constexpr int kOrderCancelledNotice = 202;

  // The log line of an error: "Error 110, order 4: <text>", or "Error 502: <text>" for none.
  static std::string text(const BrokerError& e);

 private:
  // Keeps the origin current when an order is first seen: the one that placed it.
  void statusChanged(const Trade& t);
  // Logs under the origin current now (an answer within the request's own call), else under the
  // origin that placed the order.
  void report(const BrokerError& e);

  Broker* ib_;
  std::unordered_map<long long, std::weak_ptr<velkit::LogOrigin>> placers_;  // open orders by id
};

}  // namespace quorvane
