#pragma once
// Open orders as pickers sort and logs show them.
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane/core/broker.hpp"

namespace quorvane {

// The key by which pickers sort trades: symbol, local symbol, order id.
std::tuple<std::string, std::string, long long> tradeOrderCmp(const Trade& t);

// The status of a trade's last log entry (its order status when the log is empty).
std::string lastStatus(const Trade& t);

// The broker's reason for refusing a trade's order: the text of its last error entry when the
// order ended unfilled (Cancelled, ApiCancelled or Inactive); nothing otherwise.
std::optional<std::string> refusalOf(const Trade& t);

// The trades an order picker offers: those placed by `clientId` whose last status is not
// "Inactive", sorted by tradeOrderCmp (equal keys keep the broker's order).
std::vector<std::shared_ptr<Trade>> pickableTrades(const std::vector<std::shared_ptr<Trade>>& open, int clientId);

// The contracts of the trades, in order.
std::vector<Contract> contractsOf(const std::vector<std::shared_ptr<Trade>>& trades);

// A quantity as its plain number text: "2", "0.5".
std::string quantityText(double q);

// Text forms of an order and a trade for log lines.
std::string orderText(const Order& o);
std::string tradeText(const Trade& t);

}  // namespace quorvane
