// Orders, fills, portfolio and account of the simulated broker.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "quorvane/sim/account.hpp"
#include "quorvane/sim/broker.hpp"
#include "quorvane/sim/margin.hpp"
#include "quorvane/sim/market.hpp"
#include "quorvane/sim/pricing.hpp"
#include "quorvane/sim/products.hpp"
#include "quorvane/sim/settlement.hpp"
#include "quorvane/sim/universe.hpp"
#include "velkit/datetext/isodate.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane {

using K = ContractKind;

namespace {

bool isFutureKind(const Contract& c) { return c.kind == K::Future || c.kind == K::ContFuture; }

double cents(double x) { return std::round(x * 100) / 100; }

constexpr double kOrderMinimum = 1.0;  // the least commission of an order

constexpr const char* kOffTick = "The price does not conform to the minimum price variation for this contract";
constexpr const char* kExpired = "Order rejected - reason:The contract has expired";
constexpr const char* kDayEnded = "Order cancelled - reason:A DAY order ends at the close";
constexpr const char* kExpiredEnded = "Order cancelled - reason:The contract has expired";
constexpr const char* kAuctionMissed = "Order cancelled - reason:A leg had nothing on its side at the auction";

// The broker's notice that it ended a resting order, and why.
BrokerError endNotice(const Trade& t, const char* reason) {
  return {t.order.orderId, BrokerError::kOrderCancelled, reason};
}

// Time in force DAY, also when left empty.
bool isDayOrder(const Order& o) { return o.tif.empty() || velkit::upper(o.tif) == "DAY"; }

bool onClose(const Order& o) { return velkit::upper(o.orderType) == "MOC"; }

}  // namespace

// The price increment an order price of `c` must keep: the market rule's at that price; a
// spread's is a cent.
double SimBroker::priceIncrement(const Contract& c, double price) const {
  if (c.isBag()) return 0.01;
  return sim::tickAt(universe_->marketRuleId(c), std::fabs(price));
}

bool SimBroker::offTick(const Contract& c, const Order& o) const {
  for (auto price : {o.lmtPrice, o.auxPrice}) {
    if (!price) continue;
    if (!onIncrement(*price, priceIncrement(c, *price))) return true;
  }
  return false;
}

// The last moment a contract trades: the close of an option's expiration or a future's last
// trading day; a spread's is its first leg's to go. Nothing for what never expires.
std::optional<TimePoint> SimBroker::lastTradingMoment(const Contract& c) const {
  if (c.isBag()) {
    std::optional<TimePoint> first;
    for (const auto& leg : c.comboLegs) {
      auto lc = universe_->byConId(leg.conId);
      auto at = lc ? lastTradingMoment(*lc) : std::nullopt;
      if (at && (!first || *at < *first)) first = at;
    }
    return first;
  }
  if (!c.isOptionKind() && !isFutureKind(c)) return std::nullopt;
  auto day = velkit::readCompactDate(c.lastTradeDateOrContractMonth);
  if (!day) return std::nullopt;
  if (c.isOptionKind() && sim::Market::settlesAtOpen(*universe_, c))
    day = calendar_.tradingDayOnOrBefore(date::year_month_day{date::sys_days{*day} - date::days{1}});
  return calendar_.expiryMoment(*day);
}

bool SimBroker::expired(const Contract& c) const {
  auto last = lastTradingMoment(c);
  return last && now() >= *last;
}

// Order entry.

std::shared_ptr<Trade> SimBroker::placeOrder(const Contract& c, const Order& o) {
  requireConnected();
  refreshUniverse();
  if (o.orderId) {
    for (auto& t : trades_) {
      if (t->order.orderId != o.orderId) continue;
      if (t->isDone()) return t;
      // Order ids are the placing client's: another client's order is not this one's to change.
      if (t->order.clientId != clientId_) {
        BrokerError error{o.orderId, 201, "Order rejected - reason:The order belongs to another client"};
        sendError(error);
        t->log.push_back({now(), t->orderStatus.status, error.errorString, error.errorCode});
        return t;
      }
      Order changed = t->order;
      changed.totalQuantity = o.totalQuantity;
      changed.orderType = o.orderType;
      changed.tif = o.tif;
      changed.lmtPrice = o.lmtPrice;
      changed.auxPrice = o.auxPrice;
      changed.algoStrategy = o.algoStrategy;
      changed.algoParams = o.algoParams;
      changed.outsideRth = o.outsideRth;
      changed.transmit = o.transmit;
      changed.orderRef = o.orderRef;
      // A change is checked as a new order with its terms would be; a refused one leaves the
      // order as it was.
      if (auto error = refusal(t->contract, resolve(t->contract), changed)) {
        sendError(*error);
        t->log.push_back({now(), t->orderStatus.status, error->errorString, error->errorCode});
        return t;
      }
      t->order = std::move(changed);
      t->orderStatus.remaining = std::max(0.0, t->order.totalQuantity - t->orderStatus.filled);
      scheduleAuction(t);
      scheduleDayEnd(t);
      setStatus(t, t->orderStatus.status, "Modify");
      evaluate(t);
      return t;
    }
  }
  return submit(c, o, clientId_);
}

std::shared_ptr<Trade> SimBroker::submit(const Contract& c, Order o, int clientId) {
  auto resolved = resolve(c);
  auto t = newTrade();
  t->contract = resolved ? *resolved : c;
  if (o.orderId) {
    nextOrderId_ = std::max(nextOrderId_, o.orderId + 1);
  } else {
    o.orderId = nextOrderId_++;
  }
  o.permId = nextPermId_++;
  o.clientId = clientId;
  if (o.account.empty()) o.account = opts_.accountId;
  t->order = o;
  t->orderStatus.orderId = o.orderId;
  t->orderStatus.clientId = clientId;
  t->orderStatus.remaining = o.totalQuantity;
  trades_.push_back(t);
  setStatus(t, "PendingSubmit");

  if (auto error = refusal(c, resolved, t->order)) {
    reject(t, *error);
  } else {
    std::string type = velkit::upper(o.orderType);
    bool waiting = !o.transmit || type == "STP" || type == "STP LMT" || !calendar_.isOpen(now());
    if (auto last = lastTradingMoment(*resolved)) lastMoments_[t->order.orderId] = *last;
    scheduleAuction(t);
    scheduleDayEnd(t);
    setStatus(t, waiting ? "PreSubmitted" : "Submitted");
    evaluate(t);
  }
  return t;
}

// The error refusing a new order, or a change to a resting one, as the broker sends it;
// nothing when the order is taken.
std::optional<BrokerError> SimBroker::refusal(const Contract& asked, const std::optional<Contract>& resolved,
                                             const Order& o) {
  auto error = [&o](int code, std::string message) { return BrokerError{o.orderId, code, std::move(message)}; };
  std::string type = velkit::upper(o.orderType);
  // A contract once listed is no longer listed after its expiration.
  if (!resolved && expired(asked)) return error(201, kExpired);
  if (!resolved) return error(200, "No security definition has been found for the request");
  if (resolved->kind == K::Index) return error(201, "Order rejected - reason:Index contracts cannot be traded");
  if (expired(*resolved)) return error(201, kExpired);
  if (!(o.totalQuantity > 0)) return error(201, "Order rejected - reason:The order size must be positive");
  if ((type == "LMT" || type == "STP LMT") && !o.lmtPrice)
    return error(201, "Order rejected - reason:A limit price is required");
  if ((type == "STP" || type == "STP LMT") && !o.auxPrice)
    return error(201, "Order rejected - reason:A stop price is required");
  if (auto margin = marginRefusal(*resolved, o)) return margin;
  if (offTick(*resolved, o)) return error(110, kOffTick);
  return std::nullopt;
}

boost::asio::awaitable<std::optional<BrokerError>> SimBroker::whatIfOrderAsync(Contract c, Order o) {
  co_await requestBegins();
  refreshUniverse();
  co_return refusal(c, resolve(c), o);
}

// What an order trades now, leg by leg, each at its own touch: a buy at the ask, a sell at the
// bid as shown, the model price where its quote shows no such side. Nothing when a leg cannot
// be priced.
std::optional<std::vector<SimBroker::LegTrade>> SimBroker::legsAtTouch(const Contract& c, bool buy, double qty) {
  std::vector<LegTrade> legs;
  auto add = [&](const Contract& leg, bool legBuy, double legQty) {
    auto q = quoteOf(leg, sim::QuoteScope::Touch);
    if (!q) return false;
    const std::optional<double>& side = legBuy ? q->ask : q->bid;
    legs.push_back({leg, legBuy ? legQty : -legQty, side.value_or(q->mark), q->mark});
    return true;
  };
  if (!c.isBag()) {
    if (!add(c, buy, qty)) return std::nullopt;
    return legs;
  }
  for (const auto& leg : c.comboLegs) {
    auto lc = universe_->byConId(leg.conId);
    if (!lc || !add(*lc, buy == (velkit::upper(leg.action) != "SELL"), qty * leg.ratio)) return std::nullopt;
  }
  return legs;
}

// The commission of each leg's fill. A single instrument's is its kind's; the legs of a spread
// share the order's minimum once, in proportion to their own.
std::vector<double> SimBroker::commissionsOf(const std::vector<LegTrade>& legs, bool spread) const {
  std::vector<LegPrice> prices;
  prices.reserve(legs.size());
  for (const auto& l : legs) prices.push_back({&l.contract, std::fabs(l.qty), l.price});
  return commissionsOf(prices, spread);
}

// A leg without a known price is charged its rate uncapped.
std::vector<double> SimBroker::commissionsOf(const std::vector<LegPrice>& legs, bool spread) const {
  constexpr double kUnknown = std::numeric_limits<double>::infinity();
  std::vector<double> out;
  out.reserve(legs.size());
  if (!spread) {
    for (const auto& l : legs) out.push_back(commissionFor(*l.contract, l.quantity, l.price.value_or(kUnknown)));
    return out;
  }
  double total = 0;
  for (const auto& l : legs)
    total += out.emplace_back(commissionRate(*l.contract, l.quantity, l.price.value_or(kUnknown)));
  const double scale = total > 0 && total < kOrderMinimum ? kOrderMinimum / total : 1;
  for (auto& x : out) x = cents(x * scale);
  return out;
}

double SimBroker::commissionEstimate(const Contract& c, const std::vector<LegPrice>& legs) const {
  double total = 0;
  for (double x : commissionsOf(legs, c.isBag())) total += x;
  return total;
}

// True when every leg trades against a position held the other way, no further than it.
bool SimBroker::closesOnly(const std::vector<LegTrade>& legs) {
  return std::all_of(legs.begin(), legs.end(), [&](const LegTrade& l) {
    const Holding* h = holdings_.find(l.contract.conId);
    return h && h->position * l.qty < 0 && std::fabs(l.qty) <= std::fabs(h->position) + 1e-9;
  });
}

// An order is checked at the price it would fill at this moment, whatever its type: at the
// touch (each leg of a spread at its own), where a marketable order fills and where a resting
// limit finds the market once it fills; a stop at its own price where that lies beyond the
// touch; plus its commission. It is refused when
// the account after the fill has its available funds below zero, unless it leaves the account
// better off.
std::optional<BrokerError> SimBroker::marginRefusal(const Contract& c, const Order& o) {
  const bool buy = velkit::upper(o.action) == "BUY";
  auto legs = legsAtTouch(c, buy, o.totalQuantity);
  if (!legs || legs->empty()) return std::nullopt;
  double touch = 0;  // a unit of the order, net of its legs
  for (const auto& l : *legs) touch += l.price * l.qty / o.totalQuantity * (buy ? 1 : -1);
  const std::string type = velkit::upper(o.orderType);
  double price = touch;
  if (type == "STP" || type == "STP LMT") {
    const double own = o.lmtPrice ? *o.lmtPrice : o.auxPrice.value_or(touch);
    if (buy ? own > touch : own < touch) price = own;
  }
  const std::vector<double> commissions = commissionsOf(*legs, c.isBag());
  std::vector<sim::Position> trades, atMarks;
  for (std::size_t i = 0; i < legs->size(); ++i) {
    const LegTrade& l = (*legs)[i];
    const double mult = l.contract.multiplierValue();
    trades.push_back({marginLine(l.contract, l.qty, l.mark), l.qty * l.price * mult + commissions[i]});
    atMarks.push_back({trades.back().line, l.qty * l.mark * mult});
  }
  // What the order's own price adds to or takes from the touch, borne by its first leg.
  trades.front().cost += (buy ? 1 : -1) * o.totalQuantity * (price - touch) * legs->front().contract.multiplierValue();
  const std::vector<sim::Position> held = positions();
  const sim::AccountFigures after = sim::accountAfter(held, cash_, trades);
  const double available = after.availableFunds();
  if (available >= 0) return std::nullopt;
  // Better off: what it holds after, valued at the model prices before the costs of trading,
  // leaves more of the funds than before, or as much where the order only closes.
  const double heldAfter = sim::accountAfter(held, cash_, atMarks).availableFunds();
  const double heldBefore = sim::accountOf(held, cash_).availableFunds();
  if (std::isfinite(heldAfter) && (heldAfter > heldBefore + 1e-6 || (closesOnly(*legs) && heldAfter >= heldBefore - 1e-6)))
    return std::nullopt;
  return BrokerError{o.orderId, 201,
                     fmt::format("Order rejected - reason:YOUR ORDER IS NOT ACCEPTED. IN ORDER TO OBTAIN THE DESIRED "
                                 "POSITION YOUR EQUITY WITH LOAN VALUE [{:.2f} USD] MUST EXCEED THE INITIAL MARGIN "
                                 "[{:.2f} USD]",
                                 after.equityWithLoanValue(), after.initialMargin)};
}

sim::MarginLine SimBroker::marginLine(const Contract& c, double qty, double price) {
  sim::MarginLine l;
  l.conId = c.conId;
  l.kind = c.kind;
  l.quantity = qty;
  l.price = price;
  l.multiplier = c.multiplierValue();
  const sim::Product* p = universe_->productOf(c);
  if (p) l.product = p->symbol;
  if (c.isOptionKind()) {
    l.strike = c.strike;
    l.call = c.isCall();
    l.expiry = c.lastTradeDateOrContractMonth;
    l.tradingClass = c.tradingClass;
    if (p && c.kind == K::Option) l.underlying = market_->levelAt(*p, now());
    if (p && c.kind == K::FuturesOption)
      if (const sim::FutureDef* f = universe_->futureFor(*p, sim::contractDate(c))) l.deliverable = f->contract.conId;
  }
  return l;
}

std::shared_ptr<Trade> SimBroker::cancelOrder(const Order& o) {
  requireConnected();
  for (auto& t : trades_) {
    if (t->order.orderId != o.orderId) continue;
    if (!t->isDone()) {
      setStatus(t, "PendingCancel");
      setStatus(t, "Cancelled");
    }
    return t;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Trade>> SimBroker::openTrades() {
  std::vector<std::shared_ptr<Trade>> out;
  for (const auto& t : trades_)
    if (!t->isDone()) out.push_back(t);
  return out;
}

void SimBroker::setStatus(const std::shared_ptr<Trade>& t, const std::string& status, const std::string& message,
                          int errorCode) {
  t->orderStatus.status = status;
  t->log.push_back({now(), status, message, errorCode});
  if (t->isDone()) {
    dayEnds_.erase(t->order.orderId);
    lastMoments_.erase(t->order.orderId);
  }
  onOrderStatus.notify(t);
}

void SimBroker::reject(const std::shared_ptr<Trade>& t, const BrokerError& error) {
  sendError(error);
  setStatus(t, "Cancelled", error.errorString, error.errorCode);
}

void SimBroker::sendError(const BrokerError& error) { onError.notify(error); }

void SimBroker::evaluateOpenOrders() {
  auto open = trades_;
  for (const auto& t : open) evaluate(t);
}

// An auction order's moment: the next open for a market-on-open order, the next close for a
// market-on-close one.
void SimBroker::scheduleAuction(const std::shared_ptr<Trade>& t) {
  if (isMarketOnOpen(t->order)) auction_[t->order.orderId] = calendar_.nextOpen(now());
  else if (onClose(t->order)) auction_[t->order.orderId] = calendar_.nextClose(now());
  else auction_.erase(t->order.orderId);
}

// A DAY order works until the close of the session it was placed for, the next close; a
// modified one keeps its session.
void SimBroker::scheduleDayEnd(const std::shared_ptr<Trade>& t) {
  if (isDayOrder(t->order)) dayEnds_.try_emplace(t->order.orderId, calendar_.nextClose(now()));
  else dayEnds_.erase(t->order.orderId);
}

// Fills an auction order once its moment has come, at the model price of that moment.
void SimBroker::evaluateAuction(const std::shared_ptr<Trade>& t, TimePoint at) {
  if (now() < at) return;
  auto price = market_->markAt(*universe_, t->contract, at);
  auto q = quoteOf(t->contract, sim::QuoteScope::Touch);
  if (!price || !q) return;
  auction_.erase(t->order.orderId);
  fillTrade(t, sim::roundTick(*price, priceIncrement(t->contract, *price)), *q);
  // An auction order trades at its moment or not at all: a spread a leg of which had nothing on
  // its side ends there, as a DAY order ends at the close.
  if (!t->isDone()) reject(t, endNotice(*t, kAuctionMissed));
}

// Fills a live order when the current quote makes it marketable, while the session runs; an
// order waits in PreSubmitted while the market is closed. Stop orders wait in PreSubmitted
// until the last price reaches the stop, then act as market or limit orders. An order of a
// contract that has expired is cancelled, and so is a DAY order once its session has closed.
void SimBroker::evaluate(const std::shared_ptr<Trade>& t) {
  const auto& status = t->orderStatus.status;
  if (t->isDone() || !t->order.transmit || t->orderStatus.remaining <= 0) return;
  if (auto last = lastMoments_.find(t->order.orderId); last != lastMoments_.end() && now() >= last->second) {
    reject(t, endNotice(*t, kExpiredEnded));
    return;
  }
  const bool open = calendar_.isOpen(now());
  std::string type = velkit::upper(t->order.orderType);
  bool stop = type == "STP" || type == "STP LMT";
  if (open && status == "PreSubmitted" && !stop) setStatus(t, "Submitted");
  if (auto auction = auction_.find(t->order.orderId); auction != auction_.end()) {
    evaluateAuction(t, auction->second);
    return;
  }
  if (auto end = dayEnds_.find(t->order.orderId); end != dayEnds_.end() && now() >= end->second) {
    dayEnds_.erase(end);
    reject(t, endNotice(*t, kDayEnded));
    return;
  }
  if (!open) return;
  auto q = quoteOf(t->contract, sim::QuoteScope::Touch);
  if (!q) return;
  const Order& o = t->order;
  bool buy = velkit::upper(o.action) == "BUY";
  if (stop) {
    if (status == "PreSubmitted") {
      double last = q->last.value_or(q->mark);
      if (buy ? last < *o.auxPrice : last > *o.auxPrice) return;
      setStatus(t, "Submitted", "Stop triggered");
    }
    type = type == "STP" ? "MKT" : "LMT";
  }
  const std::optional<double> side = sim::touchOf(*q, buy, t->contract.isBag());
  if (!side) return;  // nothing to trade with: the order rests
  const double touch = *side;
  bool market = type == "MKT" || (type != "LMT" && !o.lmtPrice);
  if (!market) {
    double limit = *o.lmtPrice;
    bool marketable = buy ? limit >= touch - 1e-9 : limit <= touch + 1e-9;
    if (!marketable) return;
  }
  fillTrade(t, touch, *q);
}

void SimBroker::fillTrade(const std::shared_ptr<Trade>& t, double price, const sim::Quote&) {
  double qty = t->orderStatus.remaining;
  bool buy = velkit::upper(t->order.action) == "BUY";
  if (t->contract.isBag()) {
    // Every leg trades at its own touch, a sold one at its bid and a bought one at its ask; a
    // leg with nothing on its side leaves the spread resting, as it would rest alone. The
    // spread's price is the net of its legs.
    std::vector<LegTrade> legs;
    double net = 0;
    for (const auto& leg : t->contract.comboLegs) {
      auto lc = universe_->byConId(leg.conId);
      auto lq = lc ? market_->quote(*universe_, *lc, now(), sim::QuoteScope::Touch) : std::nullopt;
      const bool legBuy = buy == (velkit::upper(leg.action) != "SELL");
      const auto legPrice = lq ? sim::touchOf(*lq, legBuy) : std::nullopt;
      if (!legPrice) return;  // every leg fills, or none
      const double legQty = qty * leg.ratio;
      net += (velkit::upper(leg.action) != "SELL" ? 1 : -1) * leg.ratio * *legPrice;
      legs.push_back({*lc, legBuy ? legQty : -legQty, *legPrice, lq->mark});
    }
    const std::vector<double> commissions = commissionsOf(legs, true);
    for (std::size_t i = 0; i < legs.size(); ++i)
      recordFill(t, legs[i].contract, legs[i].qty > 0, std::fabs(legs[i].qty), legs[i].price, commissions[i]);
    price = cents(net);
  } else {
    recordFill(t, t->contract, buy, qty, price, commissionFor(t->contract, qty, price));
  }
  double before = t->orderStatus.filled;
  t->orderStatus.avgFillPrice = (t->orderStatus.avgFillPrice * before + price * qty) / (before + qty);
  t->orderStatus.filled = before + qty;
  t->orderStatus.remaining = 0;
  setStatus(t, "Filled", fmt::format("Fill {}@{}", qty, price));
  refreshPnl();
}

Fill SimBroker::recordFill(const std::shared_ptr<Trade>& t, const Contract& c, bool buy, double qty, double price,
                           double commission) {
  Fill f = bookFill(t->order, c, buy, qty, price, commission, now());
  t->fills.push_back(f);
  return f;
}

Fill SimBroker::bookFill(const Order& order, const Contract& c, bool buy, double qty, double price, double commission,
                         TimePoint at) {
  Fill f;
  f.contract = c;
  f.time = at;
  Execution& e = f.execution;
  e.execId = fmt::format("{:08x}.{:08x}.01.01", static_cast<std::uint32_t>(sim::mix(seed_)), ++execSeq_);
  e.time = f.time;
  e.acctNumber = order.account;
  e.exchange = c.exchange != "SMART" ? c.exchange
               : c.isOptionKind()    ? "CBOE"
               : !c.primaryExchange.empty() ? c.primaryExchange
                                            : "ISLAND";
  e.side = buy ? "BOT" : "SLD";
  e.shares = qty;
  e.price = price;
  e.permId = order.permId;
  e.clientId = order.clientId;
  e.orderId = order.orderId;
  e.orderRef = order.orderRef;
  e.cumQty = qty;
  e.avgPrice = price;
  f.commissionReport.execId = e.execId;
  f.commissionReport.commission = commission;
  f.commissionReport.realizedPNL = applyToHolding(c, buy ? qty : -qty, price, commission);
  fills_.push_back(f);
  return f;
}

// What a fill costs before the order's minimum: a stock's is capped at 1% of its value.
double SimBroker::commissionRate(const Contract& c, double qty, double price) const {
  switch (c.kind) {
    case K::Stock:
      return std::min(0.005 * qty, 0.01 * qty * price);
    case K::Option:
      return 0.65 * qty;
    case K::FuturesOption:
      return 1.42 * qty;
    case K::Future:
    case K::ContFuture:
      return 2.25 * qty;
    default:
      return 0.005 * qty;
  }
}

// The commission of a single instrument's fill: its rate, with the order minimum where the
// kind has one (a stock's minimum stays under its 1% cap).
double SimBroker::commissionFor(const Contract& c, double qty, double price) const {
  switch (c.kind) {
    case K::Stock:
      return cents(std::min(std::max(0.005 * qty, kOrderMinimum), 0.01 * qty * price));
    case K::FuturesOption:
    case K::Future:
    case K::ContFuture:
      return cents(commissionRate(c, qty, price));
    default:
      return cents(std::max(commissionRate(c, qty, price), kOrderMinimum));
  }
}

// Books a fill into the position; answers the realized P&L of its closing part (net of the
// commission share of that part).
double SimBroker::applyToHolding(const Contract& c, double q, double price, double commission) {
  double mult = c.multiplierValue();
  Holding& h = holdings_[c.conId];
  if (h.contract.conId == 0) openHolding(h, c);
  if (h.settlement) nextSettlement_ = std::min(nextSettlement_, h.settlement->at);
  startDay(h);
  double pos = h.position, realized = 0, grossRealized = 0;
  double aq = std::fabs(q);
  auto unitCost = [&](double n, double comm) { return q > 0 ? price * mult + comm / n : price * mult - comm / n; };
  if (pos == 0 || (pos > 0) == (q > 0)) {
    h.averageCost = (h.averageCost * std::fabs(pos) + unitCost(aq, commission) * aq) / (std::fabs(pos) + aq);
  } else {
    double closeQty = std::min(aq, std::fabs(pos)), openQty = aq - closeQty;
    double commClose = commission * closeQty / aq;
    grossRealized = (pos > 0 ? price * mult - h.averageCost : h.averageCost - price * mult) * closeQty;
    realized = grossRealized - commClose;
    h.realized += realized;
    if (openQty > 0) {
      h.averageCost = unitCost(openQty, commission - commClose);
    } else if (std::fabs(pos + q) < 1e-12) {
      h.averageCost = 0;
    }
  }
  h.position = pos + q;
  if (std::fabs(h.position) < 1e-12) h.position = 0;
  h.dayCost += q * price * mult + commission;
  // A future moves cash only by what it realizes: the commission of its opening part stays in
  // its average cost, counted once, until the position closes.
  if (isFutureKind(c)) {
    cash_ += realized;
  } else {
    cash_ -= q * price * mult + commission;
  }
  return realized;
}

void SimBroker::startDay(Holding& h) {
  const auto day = calendar_.dateOf(calendar_.heldAt(now()));
  if (h.costDay == day) return;
  h.costDay = day;
  h.dayCost = 0;
  if (h.position == 0) return;
  auto q = market_->quote(*universe_, h.contract, now());
  if (q) h.dayCost = h.position * q->close.value_or(q->mark) * h.contract.multiplierValue();
}

// Portfolio and account.

// A holding's price per unit now: the model's, else its average cost.
double SimBroker::markOf(const Holding& h) {
  const double mult = h.contract.multiplierValue();
  const auto mark = market_->mark(*universe_, h.contract, now());
  return mark ? *mark : (mult ? h.averageCost / mult : 0);
}

PortfolioItem SimBroker::itemFor(const Holding& h) {
  PortfolioItem item;
  item.contract = h.contract;
  item.account = opts_.accountId;
  item.position = h.position;
  item.averageCost = h.averageCost;
  double mult = h.contract.multiplierValue();
  item.marketPrice = markOf(h);
  item.marketValue = h.position * item.marketPrice * mult;
  item.unrealizedPNL = item.marketValue - h.position * h.averageCost;
  item.realizedPNL = h.realized;
  return item;
}

std::vector<PortfolioItem> SimBroker::portfolio() {
  refreshUniverse();
  std::vector<PortfolioItem> out;
  for (const auto& [id, h] : holdings_)
    if (h.position != 0) out.push_back(itemFor(h));
  return out;
}

void SimBroker::refreshPnl() {
  for (auto& [conId, p] : pnl_) refreshPnlOf(conId, *p);
}

void SimBroker::refreshPnlOf(long long conId, PnLSingle& p) {
  Holding* h = holdings_.find(conId);
  if (!h) return;
  startDay(*h);
  PortfolioItem item = itemFor(*h);
  p.position = h->position;
  p.value = item.marketValue;
  p.unrealizedPnL = item.unrealizedPNL;
  p.realizedPnL = h->realized;
  p.dailyPnL = item.marketValue - h->dayCost;
}

std::shared_ptr<PnLSingle> SimBroker::reqPnLSingle(const std::string& account, const std::string&, long long conId) {
  requireConnected();
  auto& p = pnl_[conId];
  if (!p) {
    p = std::make_shared<PnLSingle>();
    p->account = account.empty() ? opts_.accountId : account;
    p->conId = conId;
  }
  refreshUniverse();
  refreshPnlOf(conId, *p);  // the others keep their figures until the market moves
  return p;
}

std::vector<Fill> SimBroker::fills() {
  settleExpired();
  return fills_;
}

std::vector<AccountValue> SimBroker::accountSummary() {
  requireConnected();
  return accountValues();
}

// What the account holds, each position at its market price.
std::vector<sim::Position> SimBroker::positions() {
  refreshUniverse();
  std::vector<sim::Position> out;
  for (const auto& [id, h] : holdings_) {
    if (h.position == 0) continue;
    out.push_back({marginLine(h.contract, h.position, markOf(h)), h.position * h.averageCost});
  }
  return out;
}

sim::AccountFigures SimBroker::accountFigures() { return sim::accountOf(positions(), cash_); }

std::vector<AccountValue> SimBroker::accountValues() {
  const sim::AccountFigures f = accountFigures();
  double realized = 0;
  for (const auto& [id, h] : holdings_) realized += h.realized;
  const double netLiq = f.netLiquidation, available = f.availableFunds();
  const double excess = f.equityWithLoanValue() - f.maintenanceMargin;
  auto money = [](double v) { return fmt::format("{:.2f}", v); };
  std::vector<std::pair<std::string, std::string>> rows = {
      {"NetLiquidation", money(netLiq)},
      {"TotalCashValue", money(f.cash)},
      {"BuyingPower", money(f.buyingPower())},
      {"AvailableFunds", money(available)},
      {"ExcessLiquidity", money(excess)},
      {"FullInitMarginReq", money(f.initialMargin)},
      {"FullMaintMarginReq", money(f.maintenanceMargin)},
      {"GrossPositionValue", money(f.gross)},
      {"SMA", money(std::max(0.0, available))},
      {"Cushion", fmt::format("{:.6f}", netLiq != 0 ? excess / netLiq : 0.0)},
      {"DayTradesRemaining", "-1"},
      {"EquityWithLoanValue", money(f.equityWithLoanValue())},
      {"UnrealizedPnL", money(f.unrealized)},
      {"RealizedPnL", money(realized)},
  };
  std::vector<AccountValue> out;
  for (auto& [tag, value] : rows) {
    bool plain = tag == "Cushion" || tag == "DayTradesRemaining";
    out.push_back({opts_.accountId, tag, value, plain ? "" : "USD"});
  }
  return out;
}

// A few resting orders, none marketable: a stock bid well below the market from another
// client, an option bid and a put spread bid from this one.
void SimBroker::seedRestingOrders() {
  int other = clientId_ == 0 ? 1 : 0;
  const auto* aapl = sim::productBySymbol("AAPL");
  const auto* spy = sim::productBySymbol("SPY");
  if (auto stock = universe_->underlyingContract(*aapl)) {
    double p = market_->levelAt(*aapl, now());
    Order o;
    o.action = "BUY";
    o.totalQuantity = 100;
    o.orderType = "LMT";
    o.tif = "GTC";
    o.lmtPrice = sim::floorTick(p * 0.9, 0.01);
    submit(*stock, o, other);
  }
  double spot = market_->levelAt(*spy, now());
  auto target = universe_->today();
  const sim::Expiry* expiry = nullptr;
  for (const auto& e : universe_->expirations(*spy))
    if (date::sys_days{e.date} >= date::sys_days{target} + date::days{14}) {
      expiry = &e;
      break;
    }
  if (!expiry) return;
  const auto& grid = universe_->strikesMilli(*spy);
  auto nearest = [&](double x) {
    auto milli = static_cast<long long>(std::llround(x * 1000));
    return *std::min_element(grid.begin(), grid.end(),
                             [&](long long a, long long b) { return std::llabs(a - milli) < std::llabs(b - milli); });
  };
  auto call = universe_->option(*spy, *expiry, nearest(spot * 1.05), true);
  auto hiPut = universe_->option(*spy, *expiry, nearest(spot * 0.95), false);
  auto loPut = universe_->option(*spy, *expiry, nearest(spot * 0.90), false);
  if (call) {
    const auto mark = market_->mark(*universe_, *call, now());
    Order o;
    o.action = "BUY";
    o.totalQuantity = 2;
    o.orderType = "LMT";
    double half = mark ? *mark * 0.5 : 0.01;
    o.lmtPrice = std::max(0.01, sim::floorTick(half, priceIncrement(*call, half)));
    submit(*call, o, clientId_);
  }
  if (hiPut && loPut) {
    Contract bag = Bag("SPY", {{hiPut->conId, 1, "BUY", "SMART"}, {loPut->conId, 1, "SELL", "SMART"}});
    const auto mark = market_->mark(*universe_, *universe_->qualify(bag), now());
    Order o;
    o.action = "BUY";
    o.totalQuantity = 1;
    o.orderType = "LMT";
    o.lmtPrice = std::max(0.05, sim::roundTick(mark ? *mark * 0.5 : 0.05, 0.01));
    submit(bag, o, clientId_);
  }
}

}  // namespace quorvane
