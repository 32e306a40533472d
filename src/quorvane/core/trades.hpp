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

// The broker's reason for refusing an order or a change sent when the trade's log held `from`
// entries (0 for a new order): the text of the first error entry logged since; nothing when
// the broker logged none, so took it.
std::optional<std::string> refusalSince(const Trade& t, std::size_t from);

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
