/*
 * Orders the trades a picker offers and turns orders and trades into log text. The picker path
 * takes a trade's state from its log through lastStatus and sorts by tradeOrderCmp. The text path
 * builds tradeText from orderText and quantityText, so quantities read alike in both.
 */
#include "quorvane/core/trades.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

std::tuple<std::string, std::string, long long> tradeOrderCmp(const Trade& t) {
  return {t.contract.symbol, t.contract.localSymbol, t.order.orderId};
}

std::string lastStatus(const Trade& t) { return t.log.empty() ? t.orderStatus.status : t.log.back().status; }

std::optional<std::string> refusalSince(const Trade& t, std::size_t from) {
  // The scan begins at `from`, so errors logged before the change was sent are passed over; a
  // `from` at or past the log's end finds nothing.
  for (std::size_t i = from; i < t.log.size(); ++i)
    if (t.log[i].errorCode != 0) return t.log[i].message;
  return std::nullopt;
}

std::vector<std::shared_ptr<Trade>> pickableTrades(const std::vector<std::shared_ptr<Trade>>& open, int clientId) {
  std::vector<std::shared_ptr<Trade>> kept;
  for (const auto& t : open)
    if (t->orderStatus.clientId == clientId && lastStatus(*t) != "Inactive") kept.push_back(t);
  // The order id is compared last, so trades of one contract stay together with their ids
  // ascending.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return tradeOrderCmp(*a) < tradeOrderCmp(*b); });
  return kept;
}

std::vector<Contract> contractsOf(const std::vector<std::shared_ptr<Trade>>& trades) {
  std::vector<Contract> out;
  out.reserve(trades.size());
  for (const auto& t : trades) out.push_back(t->contract);
  return out;
}

std::string quantityText(double q) {
  // Whole values lose their decimal point, so 100.0 gives "100", while 0.5, infinities and NaN go
  // to pyRepr. The finiteness test and the 1e15 bound keep the cast within long long.
  if (std::isfinite(q) && q == std::trunc(q) && std::fabs(q) < 1e15) return std::to_string(static_cast<long long>(q));
  return velkit::pyRepr(q);
}

std::string orderText(const Order& o) {
  // An unset price prints as None, which keeps it apart from a price of 0.
  auto price = [](const std::optional<double>& v) { return v ? velkit::pyRepr(*v) : std::string("None"); };
  return fmt::format("Order(orderId={}, parentId={}, clientId={}, action={}, totalQuantity={}, orderType={}, tif={}, "
                     "lmtPrice={}, auxPrice={})",
                     o.orderId, o.parentId, o.clientId, velkit::pyReprText(o.action), quantityText(o.totalQuantity),
                     velkit::pyReprText(o.orderType), velkit::pyReprText(o.tif), price(o.lmtPrice), price(o.auxPrice));
}

std::string tradeText(const Trade& t) {
  std::vector<std::string> statuses;
  for (const auto& e : t.log) statuses.push_back(velkit::pyReprText(e.status));
  return fmt::format("Trade(contract={}, order={}, orderStatus=OrderStatus(status={}, filled={}, remaining={}), log=[{}])",
                     toValue(t.contract).dump(), orderText(t.order), velkit::pyReprText(t.orderStatus.status),
                     quantityText(t.orderStatus.filled), quantityText(t.orderStatus.remaining),
                     fmt::join(statuses, ", "));
}

}  // namespace quorvane
