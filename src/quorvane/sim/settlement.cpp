/*
 * Works out when and at what price a contract of the simulated account settles, and books the
 * outcome as fills. openHolding keeps the terms with the holding; settleExpired compares their
 * moment with the clock and hands each due holding to settle. The price is read from the market
 * only at that point, for the moment the terms name. Cash settlement closes the holding with one
 * fill, while an exercise or assignment adds a second one in the deliverable.
 */
#include "quorvane/sim/settlement.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvane/core/trades.hpp"
#include "quorvane/sim/broker.hpp"
#include "quorvane/sim/pricing.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::sim {

using K = ContractKind;

bool amSettled(const Product& s, const Contract& c) {
  // One side is wrapped in std::string so that the texts are compared; two bare char pointers
  // would compare addresses.
  return s.options == OptStyle::Index && c.tradingClass == s.monthlyClass &&
         std::string(s.monthlyClass) != s.weeklyClass;
}

SettlementTerms futureSettlement(const BrokerCalendar& cal, const FutureDef& f) {
  SettlementTerms t;
  t.at = t.printAt = cal.expiryMoment(f.lastTrade);
  t.product = f.product;
  t.future = f;
  t.tick = f.product->tick;
  return t;
}

std::optional<SettlementTerms> settlementTerms(const Universe& u, const BrokerCalendar& cal, const Contract& c) {
  const Product* s = u.productOf(c);
  if (!s || c.isBag()) return std::nullopt;
  if (c.kind == K::Future || c.kind == K::ContFuture) {
    const FutureDef* f = u.futureById(c.conId);
    if (!f) return std::nullopt;
    return futureSettlement(cal, *f);
  }
  if (!c.isOptionKind()) return std::nullopt;
  const auto day = contractDate(c);
  SettlementTerms t;
  t.product = s;
  t.tick = s->tick;
  t.at = t.printAt = cal.expiryMoment(day);
  if (amSettled(*s, c)) {
    if (auto session = cal.sessionOn(day)) t.at = t.printAt = session->open;  // its last trade was the day before
  }
  if (c.kind == K::FuturesOption) {
    // The first listed future still trading on the option's expiry day; with none there is nothing
    // to price or deliver, hence no terms.
    const FutureDef* f = u.futureFor(*s, day);
    if (!f) return std::nullopt;
    t.future = *f;
    t.deliverable = f->contract;
  } else if (s->options == OptStyle::Equity) {
    if (const Contract* stock = u.underlyingContract(*s)) t.deliverable = *stock;
  }
  return t;
}

double settlementPrice(const Market& m, const SettlementTerms& t) {
  double price = t.future ? m.futurePriceAt(*t.future, t.printAt) : m.levelAt(*t.product, t.printAt);
  return roundTick(price, t.tick);
}

double intrinsicValue(const Contract& option, double price) {
  // Rounded to whole cents before the test, so a difference that floating point leaves a hair
  // under 0.01 still counts as a cent.
  double value = std::round((option.isCall() ? price - option.strike : option.strike - price) * 100) / 100;
  return value >= 0.01 ? value : 0;
}

}  // namespace quorvane::sim

namespace quorvane {

using K = ContractKind;

void SimBroker::openHolding(Holding& h, const Contract& c) {
  h.contract = c;
  if (auto terms = sim::settlementTerms(*universe_, calendar_, c))
    h.settlement = std::make_shared<const sim::SettlementTerms>(std::move(*terms));
}

// Called on every road that reads or changes the account, so the settlement shows the moment
// after it is due.
void SimBroker::settleExpired() {
  // The flag makes a nested call return at once, and nextSettlement_ spares the scan of holdings
  // while nothing is due.
  if (settling_ || now() < nextSettlement_) return;
  settling_ = true;
  const TimePoint at = now();
  // Options go first because exercising one may open a future that is due at the same moment; the
  // second pass then finds it.
  for (bool options : {true, false}) {
    std::vector<long long> due;
    // Ids are gathered before settling, since the bookings may add holdings while this loop would
    // still be walking them.
    for (const auto& [id, h] : holdings_)
      if (h.position != 0 && h.settlement && at >= h.settlement->at && h.contract.isOptionKind() == options)
        due.push_back(id);
    for (long long id : due) settle(id);
  }
  nextSettlement_ = TimePoint::max();
  for (const auto& [id, h] : holdings_)
    if (h.position != 0 && h.settlement) nextSettlement_ = std::min(nextSettlement_, h.settlement->at);
  settling_ = false;
}

// Closes a holding at its settlement, with executions of no commission at the settlement moment
// that name what happened in their order reference, each logged with that word.
void SimBroker::settle(long long conId) {
  const Holding& h = *holdings_.find(conId);
  const Contract c = h.contract;
  const double pos = h.position;
  const sim::SettlementTerms terms = *h.settlement;  // the holding may move as others are added
  const double price = sim::settlementPrice(*market_, terms);
  auto book = [&](const char* ref, const Contract& what, double signedQty, double unitPrice) {
    Order o;
    o.account = opts_.accountId;
    o.clientId = clientId_;
    o.orderRef = ref;
    const Fill f = bookFill(o, what, signedQty > 0, std::fabs(signedQty), unitPrice, 0, terms.at);
    spdlog::info("[{}] {}: {} {} at {}", what.localSymbol, ref, f.execution.side, quantityText(f.execution.shares),
                 velkit::pyRepr(unitPrice));
  };
  if (!c.isOptionKind()) {
    book("settled", c, -pos, price);
    return;
  }
  const double value = sim::intrinsicValue(c, price);
  if (!terms.deliverable) {
    book(value > 0 ? "settled" : "expired", c, -pos, value);
    return;
  }
  if (value <= 0) {
    book("expired", c, -pos, 0);
    return;
  }
  book(pos > 0 ? "exercised" : "assigned", c, -pos, 0);
  // Two long calls at strike 450 with multiplier 100 buy 200 shares at 450; one short put gives
  // units of -100, negated below into 100 shares bought. A futures option delivers one future
  // each.
  const double units = pos * (terms.deliverable->kind == K::Stock ? c.multiplierValue() : 1);
  book(pos > 0 ? "exercised" : "assigned", *terms.deliverable, c.isCall() ? units : -units, c.strike);
}

}  // namespace quorvane
