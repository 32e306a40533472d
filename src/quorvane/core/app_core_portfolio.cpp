// The application core's portfolio and account members.
#include <cmath>
#include <set>

#include "quorvane/core/app_core.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace asio = boost::asio;

namespace {

// The order's price as the closing estimate shows it: sells negative, buys positive. Stop
// orders without a limit show their trigger. Nothing for orders without a price.
std::optional<double> signedOrderPrice(const Order& o) {
  std::optional<double> price = isset(o.lmtPrice) ? o.lmtPrice : std::nullopt;
  if (!price && isset(o.auxPrice)) price = o.auxPrice;
  if (!price) return std::nullopt;
  return velkit::upper(o.action) == "SELL" ? -*price : *price;
}

bool isOpen(const std::shared_ptr<Trade>& t) { return t && !t->isDone(); }

}  // namespace

std::string AppCore::accountId() const {
  if (!ib_) return "";
  auto accounts = ib_->managedAccounts();
  return accounts.empty() ? "" : accounts.front();
}

Value AppCore::summary() const {
  Value out = Value::object();
  if (!ib_) return out;
  for (const auto& v : ib_->accountSummary()) {
    try {
      out[v.tag] = velkit::pyFloat(v.value);
    } catch (const velkit::ValueError&) {
      out[v.tag] = v.value;
    }
  }
  return out;
}

asio::awaitable<std::vector<Fill>> AppCore::loadExecutions() {
  if (!ib_) co_return std::vector<Fill>{};
  co_return co_await ib_->reqExecutionsAsync();
}

Value AppCore::orderPriceForContract(const Contract& c, double position) {
  if (position == 0 || !std::isfinite(position)) return nullptr;
  const std::string closing = position > 0 ? "SELL" : "BUY";
  Value parts = Value::array();
  if (ib_)
    for (const auto& t : ib_->openTrades()) {
      if (!isOpen(t) || t->contract.conId != c.conId || velkit::upper(t->order.action) != closing) continue;
      auto price = signedOrderPrice(t->order);
      if (!price) continue;
      double qty = t->orderStatus.remaining > 0 ? t->orderStatus.remaining : t->order.totalQuantity;
      parts.push_back(Value::array({qty, *price}));
    }
  if (parts.size() == 1 && parts[0][0].get<double>() == std::fabs(position)) return parts[0][1];
  if (!parts.empty()) return parts;

  // No closing order: the side of the live quote a closing order would take.
  const auto* rec = quoteState.find(lookupKey(c));
  if (!rec || !*rec) return nullptr;
  std::optional<double> side = position > 0 ? (*rec)->bid() : (*rec)->ask();
  if (!side) side = (*rec)->current();
  if (!side) return nullptr;
  return position > 0 ? -*side : *side;
}

Value AppCore::orderPriceForSpread(const std::vector<Contract>& contracts, double quantity) {
  std::set<long long> ids;
  for (const auto& c : contracts) ids.insert(c.conId);
  if (ids.empty() || !ib_) return nullptr;

  // An open combination order whose legs are all among the contracts.
  for (const auto& t : ib_->openTrades()) {
    if (!isOpen(t) || !t->contract.isBag() || t->contract.comboLegs.empty()) continue;
    bool inside = true;
    for (const auto& leg : t->contract.comboLegs) inside = inside && ids.count(leg.conId);
    if (!inside) continue;
    if (auto price = signedOrderPrice(t->order)) return *price;
  }

  if (quantity == 0 || !std::isfinite(quantity)) return nullptr;
  // Closing every held leg at its live quote, per unit of the spread. Positions come from the
  // P&L subscriptions; the broker's portfolio is read (once) only for legs without a position
  // there.
  std::optional<std::unordered_map<long long, PortfolioItem>> held;
  double net = 0;
  bool any = false;
  for (const auto& c : contracts) {
    double pos = 0;
    std::optional<double> mark;
    auto sub = pnlSingle.find(c.conId);
    if (sub != pnlSingle.end() && sub->second && sub->second->position != 0) {
      pos = sub->second->position;
    } else {
      if (!held) {
        held.emplace();
        for (auto& item : ib_->portfolio()) (*held)[item.contract.conId] = std::move(item);
      }
      if (auto it = held->find(c.conId); it != held->end()) {
        pos = it->second.position;
        mark = it->second.marketPrice;
      }
    }
    if (pos == 0) continue;
    std::optional<double> price;
    if (const auto* rec = quoteState.find(lookupKey(c)); rec && *rec) {
      price = pos > 0 ? (*rec)->bid() : (*rec)->ask();
      if (!price) price = (*rec)->current();
    }
    if (!price) price = mark;
    if (!price) return nullptr;
    net += -pos * *price;
    any = true;
  }
  if (!any) return nullptr;
  return velkit::pyRound(net / std::fabs(quantity), 2);
}

}  // namespace quorvane
