// Order services of the application core: questions, order changes, positions to close and
// order prices.
#include <fnmatch.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "quorvane/core/app_core.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/numeric/numeric.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace asio = boost::asio;

Question Q(std::string label) { return Question{Question::Kind::Text, std::move(label), {}}; }
Question Q(std::string label, Choices choices) {
  return Question{Question::Kind::Select, std::move(label), std::move(choices)};
}
Question CB(std::string label, Choices choices) {
  return Question{Question::Kind::Checkbox, std::move(label), std::move(choices)};
}

// The key that orders trades: symbol first, then local symbol, then order id, compared from left
// to right.
std::tuple<std::string, std::string, long long> tradeOrderCmp(const Trade& t) {
  return {t.contract.symbol, t.contract.localSymbol, t.order.orderId};
}

// The newest log entry outranks orderStatus, which counts only while the log is empty.
std::string lastStatus(const Trade& t) { return t.log.empty() ? t.orderStatus.status : t.log.back().status; }

// Keeps the trades this client placed whose latest status is not Inactive, sorted by
// tradeOrderCmp. The pointers are shared with the input, so a picked trade still shows later
// updates.
std::vector<std::shared_ptr<Trade>> pickableTrades(const std::vector<std::shared_ptr<Trade>>& open, int clientId) {
  std::vector<std::shared_ptr<Trade>> kept;
  for (const auto& t : open)
    if (t->orderStatus.clientId == clientId && lastStatus(*t) != "Inactive") kept.push_back(t);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return tradeOrderCmp(*a) < tradeOrderCmp(*b); });
  return kept;
}

std::string quantityText(double q) {
  // Whole quantities print without a fraction: 100.0 gives "100", while 0.5 goes to pyRepr. The
  // 1e15 bound keeps the cast within long long, and NaN or infinity must fail isfinite before
  // reaching it.
  if (std::isfinite(q) && q == std::trunc(q) && std::fabs(q) < 1e15) return std::to_string(static_cast<long long>(q));
  return velkit::pyRepr(q);
}

std::string orderText(const Order& o) {
  auto price = [](const std::optional<double>& v) { return v ? velkit::pyRepr(*v) : std::string("None"); };
  return fmt::format("Order(orderId={}, parentId={}, clientId={}, action={}, totalQuantity={}, orderType={}, tif={}, "
                     "lmtPrice={}, auxPrice={})",
                     o.orderId, o.parentId, o.clientId, velkit::pyReprText(o.action), quantityText(o.totalQuantity),
                     velkit::pyReprText(o.orderType), velkit::pyReprText(o.tif), price(o.lmtPrice), price(o.auxPrice));
}

std::string tradeText(const Trade& t) {
  std::string log;
  for (const auto& e : t.log) log += (log.empty() ? "" : ", ") + velkit::pyReprText(e.status);
  return fmt::format("Trade(contract={}, order={}, orderStatus=OrderStatus(status={}, filled={}, remaining={}), log=[{}])",
                     toValue(t.contract).dump(), orderText(t.order), velkit::pyReprText(t.orderStatus.status),
                     quantityText(t.orderStatus.filled), quantityText(t.orderStatus.remaining), log);
}

asio::awaitable<Value> AppCore::qask(std::vector<Question> questions) {
  // An installed qaskSource answers in place of the terminal.
  if (qaskSource) co_return co_await qaskSource(std::move(questions));
  co_return co_await askAtTerminal(std::move(questions));
}

// ---------------------------------------------------------------- order changes

namespace {

bool hasLimitPrice(const Order& o) {
  std::string type = velkit::upper(o.orderType);
  return o.lmtPrice.has_value() || type.find("LMT") != std::string::npos || type == "REL";
}

// rfind with position 0 tests for a prefix, so "STP LMT" counts here and, through its "LMT", in
// hasLimitPrice too. A price already on the order is enough whatever its type.
bool hasStopPrice(const Order& o) {
  std::string type = velkit::upper(o.orderType);
  return o.auxPrice.has_value() || type.rfind("STP", 0) == 0 || type.rfind("TRAIL", 0) == 0 || type == "MIT" ||
         type == "LIT";
}

// Why a change cannot be made to an open order; empty when it can.
std::string refusal(const Contract& contract, const Order& order, const Trade* live, const OrderChanges& changes) {
  // This test comes first because the filled quantity is read through live further down.
  if (!live || live->isDone()) return "the order is no longer open";
  // Spreads may be priced at a credit; everything else needs positive prices.
  auto badPrice = [&](const std::optional<double>& v) {
    // NaN compares false with 0, so only the isfinite test catches it. An absent price is never
    // bad.
    return v && (!std::isfinite(*v) || (!contract.isBag() && *v <= 0));
  };
  if (badPrice(changes.lmtPrice)) return "the limit price " + velkit::pyRepr(*changes.lmtPrice) + " is not valid";
  if (badPrice(changes.stop)) return "the stop price " + velkit::pyRepr(*changes.stop) + " is not valid";
  if (changes.totalQuantity && !(std::isfinite(*changes.totalQuantity) && *changes.totalQuantity > 0))
    return "the quantity must be a positive number";
  if (changes.lmtPrice && !hasLimitPrice(order)) return "a " + order.orderType + " order has no limit price";
  if (changes.stop && !hasStopPrice(order)) return "a " + order.orderType + " order has no stop price";
  // With 40 filled, a new total of 40 passes and 39 is refused.
  if (changes.totalQuantity && *changes.totalQuantity < live->orderStatus.filled)
    return quantityText(live->orderStatus.filled) + " are already filled";
  return "";
}

}  // namespace

// Checks the changes against the open trade and returns the order to use; nothing is sent from
// here. A refused change logs its reason and returns the very pointer passed in, while an accepted
// one returns a new Order, even if no field was set.
asio::awaitable<std::shared_ptr<const Order>> AppCore::safeModify(Contract contract, std::shared_ptr<const Order> order,
                                                                  OrderChanges changes) {
  if (!order) co_return order;
  std::shared_ptr<Trade> live;
  if (ib_)
    for (const auto& t : ib_->openTrades())
      if (t->order.orderId == order->orderId) live = t;
  std::string why = refusal(contract, *order, live.get(), changes);
  if (!why.empty()) {
    spdlog::warn("[{}] Order {} not changed: {}", nameForContract(contract), order->orderId, why);
    co_return order;
  }
  // Prices go out as the typed decimal at the instrument's precision, never as binary noise.
  double step = std::pow(10.0, -decimals(contract));
  // The changes go into a copy, since the order passed in is const and may be shared with other
  // holders.
  auto next = std::make_shared<Order>(*order);
  if (changes.lmtPrice) next->lmtPrice = velkit::roundnear(step, *changes.lmtPrice);
  // The stop price travels in auxPrice, the field hasStopPrice looks at.
  if (changes.stop) next->auxPrice = velkit::roundnear(step, *changes.stop);
  if (changes.totalQuantity) next->totalQuantity = *changes.totalQuantity;
  co_return next;
}

// ---------------------------------------------------------------- positions

std::vector<PositionEntry> AppCore::contractsForPosition(const std::string& sym, std::optional<double> qty) {
  std::vector<PositionEntry> out;
  if (!ib_) return out;
  for (const auto& item : ib_->portfolio()) {
    if (item.position == 0) continue;
    const Contract& c = item.contract;
    std::string local = c.localSymbol.empty() ? c.symbol : c.localSymbol;
    std::string compact;
    for (char ch : local)
      if (ch != ' ') compact += ch;
    // fnmatch returns 0 on a match, so an item is skipped only when the pattern fits neither the
    // local symbol as written nor the one with its spaces removed. This lets a pattern typed
    // without padding find a padded symbol.
    if (fnmatch(sym.c_str(), local.c_str(), 0) != 0 && fnmatch(sym.c_str(), compact.c_str(), 0) != 0) continue;
    double q = item.position;
    // Caps the size at what is held and keeps the position's sign; the sign of qty is ignored.
    // Holding -300, a qty of 100 gives -100 and a qty of 500 gives -300.
    if (qty) q = std::copysign(std::min(std::fabs(q), std::fabs(*qty)), q);
    out.push_back({c, q, item.marketPrice});
  }
  return out;
}

// ---------------------------------------------------------------- order prices

namespace {

struct Sides {
  double bid = 0, ask = 0;
};

std::optional<Sides> sidesOf(const QuoteRecord& rec) {
  auto bid = rec.bid(), ask = rec.ask();
  // Both sides must be set and positive; a one-sided quote counts as none, so no midpoint is taken
  // from it.
  if (!isset(bid) || !isset(ask) || *bid <= 0 || *ask <= 0) return std::nullopt;
  return Sides{*bid, *ask};
}

}  // namespace

std::optional<double> AppCore::orderPriceForContract(const Contract& c, bool buy, bool marketable) {
  // A spread is priced from its legs first; if a leg cannot be priced, the spread's own quote is
  // tried below.
  if (c.isBag())
    if (auto p = orderPriceForSpread(c, buy, marketable)) return p;
  std::string key = addQuoteFromContract(c);
  const auto& rec = *quoteState.at(key);
  std::optional<double> price;
  // With a bid of 10.00 and an ask of 10.10, a marketable buy gets 10.10, a marketable sell 10.00,
  // and anything else the midpoint 10.05. The last price serves only when there is no two-sided
  // quote.
  if (auto s = sidesOf(rec))
    price = marketable ? (buy ? s->ask : s->bid) : (s->bid + s->ask) / 2;
  else if (isset(rec.last()))
    price = *rec.last();
  if (!price) return std::nullopt;
  return velkit::roundnear(std::pow(10.0, -decimals(c)), *price);
}

// Adds up the legs' prices for one unit of the spread. One leg without a cached contract or a
// two-sided quote voids the whole price, as a partial sum would be misleading.
std::optional<double> AppCore::orderPriceForSpread(const Contract& bag, bool buy, bool marketable) {
  if (!bag.isBag() || bag.comboLegs.empty()) return std::nullopt;
  double total = 0;
  for (const auto& leg : bag.comboLegs) {
    auto lc = cachedContract(leg.conId);
    if (!lc) return std::nullopt;
    const auto& rec = *quoteState.at(addQuoteFromContract(*lc));
    auto s = sidesOf(rec);
    if (!s) return std::nullopt;
    bool sells = velkit::upper(leg.action) == "SELL";
    // Selling the spread reverses every leg: a SELL leg is sold when the spread is bought and
    // bought when it is sold.
    bool legBuy = buy != sells;
    double legPrice = marketable ? (legBuy ? s->ask : s->bid) : (s->bid + s->ask) / 2;
    // The sign follows the leg's own action, not the order's side. Take a BUY leg at 5.00/5.20 and
    // a SELL leg at 2.00/2.10, both ratio 1: a marketable buy costs 5.20 - 2.00 = 3.20, a
    // marketable sell brings 5.00 - 2.10 = 2.90. A negative total is a credit.
    total += (sells ? -1 : 1) * leg.ratio * legPrice;
  }
  return velkit::roundnear(std::pow(10.0, -decimals(bag)), total);
}

}  // namespace quorvane
