/*
 * Works out whether an order may be placed or changed, at what price, and what closing a position
 * would bring. check tests size, then prices, then order value, which orderCost supplies;
 * safeModify applies changes to a copy of the open order and puts it through the same checks.
 * Entry prices may add quotes to the live view, while order costs and closing estimates read the
 * records already there. Methods that suspend can find the broker's state changed afterwards.
 * Refusals travel as text, and an empty text means there is none.
 */
#include "quorvane/core/order_services.hpp"

#include <fmt/format.h>
#include <fnmatch.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "quorvane/core/contracts.hpp"
#include "quorvane/core/quote_view.hpp"
#include "quorvane/core/session_values.hpp"
#include "quorvane/core/trades.hpp"
#include "velkit/async.hpp"
#include "velkit/dispatch.hpp"
#include "velkit/errors.hpp"
#include "velkit/numeric/numeric.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace asio = boost::asio;

asio::awaitable<Value> OrderServices::qask(std::vector<Question> questions) {
  // An installed question source takes over completely; the terminal is asked when there is none.
  if (qaskSource) co_return co_await qaskSource(std::move(questions));
  co_return co_await askAtTerminal(std::move(questions), answerReader, askRefusal);
}

// ---------------------------------------------------------------- order changes

namespace {

bool hasLimitPrice(const Order& o) {
  std::string type = velkit::upper(o.orderType);
  // A price already on the order is enough, whatever its type. Otherwise the type decides, and
  // "STP LMT" qualifies here as well as in hasStopPrice.
  return o.lmtPrice.has_value() || type.find("LMT") != std::string::npos || type == "REL";
}

bool hasStopPrice(const Order& o) {
  std::string type = velkit::upper(o.orderType);
  return o.auxPrice.has_value() || type.rfind("STP", 0) == 0 || type.rfind("TRAIL", 0) == 0 || type == "MIT" ||
         type == "LIT";
}

// Why a change cannot be made to an open order; empty when it can.
std::string refusal(const Contract& contract, const Order& order, const Trade* live, const OrderChanges& changes) {
  // This comes first because the filled quantity is read through `live` further down.
  if (!live || live->isDone()) return "the order is no longer open";
  // Spreads may be priced at a credit; everything else needs positive prices.
  auto badPrice = [&](const std::optional<double>& v) {
    return v && (!std::isfinite(*v) || (!contract.isBag() && *v <= 0));
  };
  if (badPrice(changes.lmtPrice)) return "the limit price " + velkit::pyRepr(*changes.lmtPrice) + " is not valid";
  if (badPrice(changes.stop)) return "the stop price " + velkit::pyRepr(*changes.stop) + " is not valid";
  if (changes.totalQuantity && !(std::isfinite(*changes.totalQuantity) && *changes.totalQuantity > 0))
    return "the quantity must be a positive number";
  if (changes.lmtPrice && !hasLimitPrice(order)) return "a " + order.orderType + " order has no limit price";
  if (changes.stop && !hasStopPrice(order)) return "a " + order.orderType + " order has no stop price";
  // Lowering the quantity to exactly the filled amount passes this test; going below it does not.
  if (changes.totalQuantity && *changes.totalQuantity < live->orderStatus.filled)
    return quantityText(live->orderStatus.filled) + " are already filled";
  return "";
}

// Why the instrument cannot be traded in this quantity: below its smallest size, or not a
// multiple of its size increment; empty when it can.
std::string sizeRefusal(const SizeRule& size, double qty) {
  if (qty < size.minSize)
    return fmt::format("the quantity {} is below the smallest size {}", velkit::pyRepr(qty), quantityText(size.minSize));
  const double steps = qty / size.increment;
  // The tolerance absorbs floating-point division: 0.3 / 0.1 comes out just under 3 and passes,
  // while 0.35 / 0.1 is 3.5 and is refused. It grows with the number of steps because the rounding
  // error does too.
  if (std::fabs(steps - std::round(steps)) > 1e-9 * steps)
    return fmt::format("the quantity {} is not a multiple of the size increment {}", velkit::pyRepr(qty),
                       quantityText(size.increment));
  return "";
}

}  // namespace

std::optional<OrderServices::Touch> OrderServices::touchOfTicker(const Ticker& t) {
  // A missing, zero or negative side becomes empty instead of voiding the touch; orderCost then
  // falls back to the current price, which is the one part a touch must have.
  auto positive = [](std::optional<double> p) { return p && std::isfinite(*p) && *p > 0 ? p : std::nullopt; };
  auto current = currentPrice(t);
  if (!current || !std::isfinite(*current)) return std::nullopt;
  return Touch{positive(t.bid), positive(t.ask), *current};
}

std::string OrderServices::tickRefusal(const Contract& contract, const char* what, double price) const {
  auto tick = contracts_.priceIncrement(contract, price);
  // An unknown increment or a price that is not finite gives no refusal here; check tests for
  // finiteness before it calls this.
  if (!tick || !std::isfinite(price) || onIncrement(price, *tick)) return "";
  return fmt::format("the {} price {} is not a multiple of the price increment {}", what, velkit::pyRepr(price),
                     velkit::pyRepr(*tick));
}

std::optional<OrderServices::Touch> OrderServices::liveTouch(const Contract& contract) const {
  // Reads the record if there is one and adds no quote, so valuing an order leaves the quote view
  // as it was.
  const QuoteRecord* rec = liveRecord(contract);
  if (!rec || !rec->ticker) return std::nullopt;
  return touchOfTicker(*rec->ticker);
}

asio::awaitable<std::optional<OrderServices::Touch>> OrderServices::snapshotTouch(Contract contract) const {
  if (!ib_) co_return std::nullopt;
  std::optional<Ticker> snapshot;
  try {
    // A timeout is logged and treated as having no snapshot, so the caller sees an empty touch;
    // other errors pass through to it.
    snapshot = co_await velkit::withTimeout(ib_->reqSnapshotAsync(contract), snapshotWait);
  } catch (const velkit::TimeoutError&) {
    spdlog::warn("[{}] No snapshot within {} s", contracts_.nameForContract(contract),
                 velkit::pyRepr(std::chrono::duration<double>(snapshotWait).count()));
  }
  co_return snapshot ? touchOfTicker(*snapshot) : std::nullopt;
}

// Pairs each instrument of an order with its signed units per order. A single instrument counts as
// one leg of 1.0 that points at the caller's contract, which must outlive the result. A spread
// gives nothing when it has no legs or when one of them is not in the contract cache.
std::optional<OrderServices::OrderLegs> OrderServices::legsOf(const Contract& contract) const {
  OrderLegs out;
  if (!contract.isBag()) {
    out.legs.emplace_back(&contract, 1.0);
    return out;
  }
  if (contract.comboLegs.empty()) return std::nullopt;
  // Growth would move the contracts and leave earlier leg pointers dangling, so room for the full
  // count is made first.
  out.held.reserve(contract.comboLegs.size());  // the legs point into it
  for (const auto& leg : contract.comboLegs) {
    auto lc = contracts_.cached(leg.conId);
    if (!lc) return std::nullopt;
    // Selling legs carry negative units: a SELL leg of ratio 2 becomes -2, which lets callers sum
    // prices with their signs.
    out.legs.emplace_back(&out.held.emplace_back(std::move(*lc)),
                          (velkit::upper(leg.action) == "SELL" ? -1.0 : 1.0) * leg.ratio);
  }
  return out;
}

// Estimates what an order would cost, commission included. The legs' touches are summed into a
// market price, the order's own limit or stop then adjusts or replaces it, and the result is
// scaled by quantity and multiplier. Nothing comes back when there is neither a market price nor a
// price on the order.
asio::awaitable<std::optional<OrderServices::OrderCost>> OrderServices::orderCost(const Contract& contract,
                                                                                  const Order& order) const {
  const bool buy = velkit::upper(order.action) != "SELL";
  const bool mid = velkit::upper(order.orderType) == "MIDPRICE";
  const double qty = order.totalQuantity;
  // A spread whose legs are not known here is valued at its own quote.
  std::optional<OrderLegs> legs = legsOf(contract);
  if (!legs) legs.emplace().legs.emplace_back(&contract, 1.0);
  // Each leg at its own touch; the live view first, a snapshot only for a leg it lacks.
  std::vector<LegPrice> fills;
  fills.reserve(legs->legs.size());
  std::optional<double> market = 0.0;
  for (const auto& [c, units] : legs->legs) {
    std::optional<Touch> touch = liveTouch(*c);
    if (!touch) touch = co_await snapshotTouch(*c);
    if (!touch) {
      // One leg without a touch voids the whole market price, since a partial sum would misstate
      // the spread.
      market.reset();
      break;
    }
    // Selling a spread turns its legs around, so a leg with negative units is then bought. Buying
    // one leg at an ask of 5.00 against another sold at a bid of 3.00 makes the market 2.00.
    const bool buys = buy == (units > 0);
    const double price = mid ? touch->current : (buys ? touch->ask : touch->bid).value_or(touch->current);
    *market += units * price;
    fills.push_back({c, std::fabs(units) * qty, price});
  }
  // A limit order pays at most, or takes at least, its limit: at it when it rests. An order
  // with only a stop trades once the market reaches it.
  std::optional<double> price = market;
  // With the market at 2.00, a buy limit of 2.10 is valued at 2.00 and one of 1.80 at 1.80; a sell
  // takes the higher of the two. Without a market the limit stands alone.
  if (order.lmtPrice)
    price = !market ? *order.lmtPrice : buy ? std::min(*market, *order.lmtPrice) : std::max(*market, *order.lmtPrice);
  else if (order.auxPrice)
    price = order.auxPrice;
  if (!price) co_return std::nullopt;
  // The commission at the legs' fill prices; a single instrument's at its own, and a leg with
  // no quote at a price not known.
  if (!market) {
    // Prices gathered before the missing leg are dropped, and the full list of legs is rebuilt
    // without prices for the commission estimate.
    fills.clear();
    for (const auto& [c, units] : legs->legs) fills.push_back({c, std::fabs(units) * qty, std::nullopt});
  }
  // A single instrument has one fill, which takes the price settled above and so reflects its
  // limit or stop.
  if (!contract.isBag() && !fills.empty()) fills.front().price = *price;
  const double commission = ib_ ? ib_->commissionEstimate(contract, fills) : 0;
  OrderCost cost;
  cost.price = *price;
  cost.commission = commission;
  // The absolute price makes a spread sold or bought at a credit count by its size: 2 at -1.50
  // with a multiplier of 100 is 300 plus commission.
  cost.value = qty * std::fabs(*price) * contracts_.multiplierOf(contract) + commission;
  co_return cost;
}

// Runs the refusals in order and stops at the first, so the price lookup, which may wait for a
// snapshot, comes after the tests that need no quote. Rules are learned before the size and
// increment tests that use them.
asio::awaitable<OrderServices::Checked> OrderServices::check(const Contract& contract, const Order& order) const {
  // A limit that does not read as a positive number refuses every order until it is fixed.
  auto limit = [&](const char* key) { return SessionValues::positiveNumber(session_.variable(key)); };
  auto unreadable = [&](const char* key) {
    return Checked{fmt::format("{} holds {}, which is not a positive number (set {} <number>, or unset {} for the "
                               "default)",
                               key, velkit::pyRepr(session_.variable(key)), key, key)};
  };
  if (!contract.isBag()) co_await contracts_.learnRules(contract);  // its increment, also when not qualified here
  const double qty = order.totalQuantity;
  if (!std::isfinite(qty) || qty <= 0)
    co_return Checked{"the quantity " + velkit::pyRepr(qty) + " is not a positive number"};
  if (auto why = sizeRefusal(contracts_.sizeRule(contract), qty); !why.empty()) co_return Checked{why};
  const auto maxQuantity = limit("maxquantity");
  if (!maxQuantity) co_return unreadable("maxquantity");
  if (qty > *maxQuantity)
    co_return Checked{
        fmt::format("the quantity {} is beyond maxquantity ({})", quantityText(qty), quantityText(*maxQuantity))};
  // The smallest step at the instrument's precision: two decimals give 0.01.
  const double step = std::pow(10.0, -contracts_.decimals(contract));
  for (const auto& [what, p] : {std::pair{"limit", order.lmtPrice}, std::pair{"stop", order.auxPrice}}) {
    if (!p) continue;
    if (!std::isfinite(*p) || std::fabs(*p) > kPriceCeiling)
      co_return Checked{fmt::format("the {} price {} is out of range (prices go up to {})", what, velkit::pyRepr(*p),
                                    velkit::pyFormat(kPriceCeiling, ",.0f"))};
    // Compares the price as rounded to the instrument's precision, so at two decimals 0.004 counts
    // as zero and is refused. Spreads are exempt because they may trade at zero or at a credit.
    if (!contract.isBag() && velkit::roundnear(step, *p) <= 0)
      co_return Checked{fmt::format("the {} price {} is not a positive price", what, velkit::pyRepr(*p))};
    if (auto why = tickRefusal(contract, what, *p); !why.empty()) co_return Checked{why};
  }
  const auto maxValue = limit("maxordervalue");
  if (!maxValue) co_return unreadable("maxordervalue");
  Checked out;
  // The cost stays in the answer even when the value is refused, which lets preview show the
  // figure beside the reason.
  out.cost = co_await orderCost(contract, order);
  if (!out.cost)
    out.refusal = fmt::format("cannot check maxordervalue: no price for {}", contracts_.nameForContract(contract));
  else if (out.cost->value > *maxValue)
    out.refusal = fmt::format("the order value {} is beyond maxordervalue ({})", velkit::pyFormat(out.cost->value, ",.2f"),
                              velkit::pyFormat(*maxValue, ",.2f"));
  co_return out;
}

asio::awaitable<std::string> OrderServices::orderRefusal(const Contract& contract, const Order& order) const {
  co_return (co_await check(contract, order)).refusal;
}

// Prepares a changed order without sending it. On success it answers a fresh copy carrying the
// changes; on refusal it answers the same pointer it was given with the reason, and
// OrderServices::change relies on that identity.
asio::awaitable<OrderServices::Modified> OrderServices::safeModify(const Contract& contract,
                                                                  std::shared_ptr<const Order> order,
                                                                  const OrderChanges& changes) {
  if (!order) co_return Modified{order, "no order"};
  co_await contracts_.learnRules(contract);  // its increment and decimals, also when not qualified here
  std::shared_ptr<Trade> live;
  // Finds the open trade by order id, because the order passed in may be older than what the
  // broker now holds. With no match `live` stays null, and the change is refused as no longer
  // open.
  if (ib_)
    for (const auto& t : ib_->openTrades())
      if (t->order.orderId == order->orderId) live = t;
  // The order as it stands (the broker updates it in place) with the changes, and why they
  // cannot be made to it.
  std::string why;
  // Each call starts from the current state: it sets `why` afresh and builds a new copy, so it can
  // run once before the checks and again after them.
  auto changed = [&] {
    why = refusal(contract, live ? live->order : *order, live.get(), changes);
    auto next = std::make_shared<Order>(live ? live->order : *order);
    // A price too large to keep at the instrument's precision is named as given.
    auto typed = [&](const char* what, double given) {
      double r = typedPrice(contract, given);
      // A finite price that rounds to a non-finite one has overflowed. An earlier reason is kept,
      // since the first refusal is the one reported.
      if (why.empty() && std::isfinite(given) && !std::isfinite(r))
        why = fmt::format("the {} price {} is out of range", what, velkit::pyRepr(given));
      return r;
    };
    if (changes.lmtPrice) next->lmtPrice = typed("limit", *changes.lmtPrice);
    if (changes.stop) next->auxPrice = typed("stop", *changes.stop);
    if (changes.totalQuantity) next->totalQuantity = *changes.totalQuantity;
    return next;
  };
  auto next = changed();
  if (why.empty()) why = co_await orderRefusal(contract, *next);
  // The checks may wait (a snapshot of a quote not held): the order is read again after them,
  // and a change to one that ended meanwhile is refused.
  if (why.empty()) next = changed();
  if (!why.empty()) {
    spdlog::warn("[{}] Order {} not changed: {}", contracts_.nameForContract(contract), order->orderId, why);
    co_return Modified{order, why};
  }
  co_return Modified{next, ""};
}

// ---------------------------------------------------------------- prices

double OrderServices::typedPrice(const Contract& c, double price) const {
  // Cleans floating-point noise from a typed price without moving it to another price.
  const double step = std::pow(10.0, -contracts_.decimals(c));
  const double r = velkit::roundnear(step, price);
  // The rounded value is taken when it lies within a millionth of a step: at two decimals
  // 1.2300000001 becomes 1.23, but 1.234 stays as typed so the increment check can name it. A
  // non-finite result is passed on for safeModify to report.
  return std::fabs(r - price) <= step * 1e-6 || !std::isfinite(r) ? r : price;
}

double OrderServices::tickPrice(const Contract& c, double price, bool down) const {
  if (!std::isfinite(price)) return price;
  // Without a known increment the instrument's decimals set the step. With a step of 0.05, a price
  // of 1.237 goes to 1.20 when rounding down and to 1.25 otherwise.
  double step = contracts_.priceIncrement(c, price).value_or(std::pow(10.0, -contracts_.decimals(c)));
  // + 0.0: a price rounded down to zero is 0.0, never -0.0
  return (down ? -velkit::roundnear(step, -price, true) : velkit::roundnear(step, price, true)) + 0.0;
}

// ---------------------------------------------------------------- positions

std::vector<PositionEntry> OrderServices::contractsForPosition(const std::string& sym, std::optional<double> qty) {
  std::vector<PositionEntry> out;
  if (!ib_) return out;
  for (const auto& item : ib_->portfolio()) {
    if (item.position == 0) continue;
    const Contract& c = item.contract;
    std::string local = c.localSymbol.empty() ? c.symbol : c.localSymbol;
    std::string compact;
    for (char ch : local)
      if (ch != ' ') compact += ch;
    // The pattern is a shell wildcard tried on the local symbol both as it stands and without
    // spaces, so a typed option name matches a padded one.
    if (fnmatch(sym.c_str(), local.c_str(), 0) != 0 && fnmatch(sym.c_str(), compact.c_str(), 0) != 0) continue;
    double q = item.position;
    // Caps the size but keeps the position's sign: a position of -5 with a quantity of 3 gives -3,
    // and with 10 it stays -5.
    if (qty) q = std::copysign(std::min(std::fabs(q), std::fabs(*qty)), q);
    out.push_back({c, q, item.marketPrice});
  }
  return out;
}

// ---------------------------------------------------------------- entry prices

namespace {

struct Sides {
  double bid = 0, ask = 0;
};

std::optional<Sides> sidesOf(const QuoteRecord& rec) {
  auto bid = rec.bid(), ask = rec.ask();
  // Both sides are needed, as a midpoint with one side missing or at zero would be meaningless.
  if (!isset(bid) || !isset(ask) || *bid <= 0 || *ask <= 0) return std::nullopt;
  return Sides{*bid, *ask};
}

}  // namespace

// Suggests an entry price: the far side of the quote when marketable, otherwise the midpoint, or
// the last trade when a side is missing. A spread is priced from its legs first, and falls through
// to its own quote when that fails.
std::optional<double> OrderServices::entryPriceForContract(const Contract& c, bool buy, bool marketable) {
  if (c.isBag())
    if (auto p = entryPriceForSpread(c, buy, marketable)) return p;
  // This supplies the key that at() looks up on the next line, so it has to come before the record
  // is read.
  std::string key = quotes_.addQuoteFromContract(c);
  const auto& rec = *quotes_.quoteState.at(key);
  std::optional<double> price;
  if (auto s = sidesOf(rec))
    price = marketable ? (buy ? s->ask : s->bid) : (s->bid + s->ask) / 2;
  else if (isset(rec.last()))
    price = *rec.last();
  if (!price) return std::nullopt;
  // Buys round down and sells round up, so rounding to the increment does not worsen the price for
  // the order's side.
  return tickPrice(c, *price, buy);
}

// Sums the legs' prices by signed units. With legs of +1 at 5.00/5.20 and -1 at 3.00/3.10, a
// marketable buy is 5.20 - 3.00 = 2.20, a marketable sell 5.00 - 3.10 = 1.90, and the midpoint
// 5.10 - 3.05 = 2.05. One leg without two usable sides leaves the spread unpriced.
std::optional<double> OrderServices::entryPriceForSpread(const Contract& bag, bool buy, bool marketable) {
  if (!bag.isBag()) return std::nullopt;
  auto legs = legsOf(bag);
  if (!legs) return std::nullopt;
  double total = 0;
  for (const auto& [c, units] : legs->legs) {
    const auto& rec = *quotes_.quoteState.at(quotes_.addQuoteFromContract(*c));
    auto s = sidesOf(rec);
    if (!s) return std::nullopt;
    const bool legBuy = buy == (units > 0);
    total += units * (marketable ? (legBuy ? s->ask : s->bid) : (s->bid + s->ask) / 2);
  }
  return tickPrice(bag, total, buy);
}

// ---------------------------------------------------------------- closing estimates

const QuoteRecord* OrderServices::liveRecord(const Contract& c) const {
  const auto* rec = quotes_.quoteState.find(contracts_.lookupKey(c));
  // The pointer is borrowed from the quote view and is null when no record is held under the key.
  return rec && *rec ? rec->get() : nullptr;
}

std::optional<double> OrderServices::closingSide(const Contract& c, double position) const {
  const QuoteRecord* rec = liveRecord(c);
  if (!rec) return std::nullopt;
  // A long position is closed by selling at the bid, a short one by buying at the ask; the current
  // price stands in for a missing side.
  std::optional<double> side = position > 0 ? rec->bid() : rec->ask();
  return side ? side : rec->current();
}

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

asio::awaitable<std::vector<Fill>> OrderServices::loadExecutions() {
  if (!ib_) co_return std::vector<Fill>{};
  co_return co_await ib_->reqExecutionsAsync();
}

// Groups the open orders for the closing estimates, by contract and, for combinations, also by the
// contract of their first leg.
OrderServices::OpenOrders OrderServices::openOrders() const {
  OpenOrders out;
  if (!ib_) return out;
  std::size_t at = 0;
  for (const auto& t : ib_->openTrades()) {
    if (!isOpen(t)) continue;
    out.byContract[t->contract.conId].push_back(t);
    if (t->contract.isBag() && !t->contract.comboLegs.empty())
      out.combosByFirstLeg[t->contract.comboLegs.front().conId].emplace_back(at, t);
    // Advances once per open order, combination or not, so `at` records the broker's listing order
    // across the groups.
    ++at;
  }
  return out;
}

// Answers what closing a position would bring, negative for a sale and positive for a purchase.
// The result is one price, a list of [quantity, price] pairs, or null when nothing gives a price.
Value OrderServices::orderPriceForContract(const Contract& c, double position, const OpenOrders& open) {
  if (position == 0 || !std::isfinite(position)) return nullptr;
  const std::string closing = position > 0 ? "SELL" : "BUY";
  Value parts = Value::array();
  if (auto it = open.byContract.find(c.conId); it != open.byContract.end())
    for (const auto& t : it->second) {
      if (velkit::upper(t->order.action) != closing) continue;
      auto price = signedOrderPrice(t->order);
      if (!price) continue;
      // The unfilled part counts when the broker reports one; with zero remaining the order's full
      // quantity is used.
      double qty = t->orderStatus.remaining > 0 ? t->orderStatus.remaining : t->order.totalQuantity;
      parts.push_back(Value::array({qty, *price}));
    }
  // One order covering the whole position collapses to its price. For a long position of 5, a sell
  // of 5 at 2.50 gives -2.5, while a sell of 3 gives [[3, -2.5]].
  if (parts.size() == 1 && parts[0][0].get<double>() == std::fabs(position)) return parts[0][1];
  if (!parts.empty()) return parts;

  // No closing order: the side of the live quote a closing order would take.
  std::optional<double> side = closingSide(c, position);
  if (!side) return nullptr;
  return position > 0 ? -*side : *side;
}

Value OrderServices::SpreadClosing::per(double quantity) const {
  if (!known) return nullptr;
  // A combination order's price is already per spread, so it is returned undivided; the net of the
  // legs is a total and is divided by the quantity below.
  if (!combo.is_null()) return combo;
  if (quantity == 0 || !std::isfinite(quantity) || !net) return nullptr;
  return velkit::pyRound(*net / std::fabs(quantity), 2);
}

// Estimates the closing price of a group of legs, first from an open combination order and
// otherwise from live quotes. `known` stays false when there are no contracts or no broker, and
// SpreadClosing::per then answers null.
OrderServices::SpreadClosing OrderServices::spreadClosing(const std::vector<Contract>& contracts,
                                                          const OpenOrders& open) {
  SpreadClosing out;
  std::set<long long> ids;
  for (const auto& c : contracts) ids.insert(c.conId);
  if (ids.empty() || !ib_) return out;
  out.known = true;

  // The first open combination order whose legs are all among the contracts: its first leg is
  // one of them.
  const Trade* combo = nullptr;
  std::size_t comboAt = 0;
  for (long long id : ids) {
    auto it = open.combosByFirstLeg.find(id);
    if (it == open.combosByFirstLeg.end()) continue;
    for (const auto& [at, t] : it->second) {
      // Entries under one first leg were added in rising order, so once one is no earlier than the
      // best found, the rest cannot be either.
      if (combo && at >= comboAt) break;
      bool inside = true;
      for (const auto& leg : t->contract.comboLegs) inside = inside && ids.count(leg.conId);
      // A combination with a leg outside the group or without a price of its own is passed over,
      // and the search goes on with the next one.
      if (!inside || !signedOrderPrice(t->order)) continue;
      combo = t.get();
      comboAt = at;
      break;
    }
  }
  if (combo) {
    out.combo = *signedOrderPrice(combo->order);
    return out;
  }

  // Closing every held leg at its live quote. Positions come from the P&L subscriptions; the
  // broker's portfolio is read (once) only for legs without a position there.
  std::optional<std::unordered_map<long long, PortfolioItem>> held;
  double net = 0;
  bool any = false;
  for (const auto& c : contracts) {
    double pos = 0;
    std::optional<double> mark;
    auto sub = session_.pnlSingle.find(c.conId);
    // A subscription showing zero is treated like a missing one, so the portfolio gets a chance to
    // supply the position.
    if (sub != session_.pnlSingle.end() && sub->second && sub->second->position != 0) {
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
    std::optional<double> price = closingSide(c, pos);
    // The portfolio's mark fills in when there is no quote; a leg whose position came from a
    // subscription has no mark to fall back on.
    if (!price) price = mark;
    // One leg without a price leaves `net` empty, so per answers null and not a figure for part of
    // the spread.
    if (!price) return out;
    // Long 2 at a bid of 5.00 adds -10 and short 2 at an ask of 3.00 adds 6; the net of -4 becomes
    // -2.0 through per(2), negative as for a sale.
    net += -pos * *price;
    any = true;
  }
  // When no leg is held, `net` stays empty, which keeps "nothing to close" apart from a net of
  // zero.
  if (any) out.net = net;
  return out;
}

}  // namespace quorvane
