#pragma once
// How a contract of the simulated account settles once it has stopped trading: an option of a
// cash-settled index pays its intrinsic value at the settlement price (the close, or for an
// AM-settled series the expiration day's opening print); a stock or ETF option in the money by
// a cent or more is exercised or assigned into its shares at the strike; a futures option in
// the money into its future at the strike; any other option expires worthless; a future
// settles in cash at its final settlement price.
#include <optional>

#include "quorvane/core/broker.hpp"
#include "quorvane/sim/market.hpp"
#include "quorvane/sim/universe.hpp"

namespace quorvane::sim {

struct SettlementTerms {
  TimePoint at;       // the account settles from here: trading over and the settlement price known
  TimePoint printAt;  // the moment of the underlying's print that sets the settlement price
  const Product* product = nullptr;
  std::optional<FutureDef> future;  // the future whose price settles (a future, a futures option's underlying)
  std::optional<Contract> deliverable;  // what an exercise delivers; nothing when settled in cash
  double tick = 0.01;                  // of the settlement price
};

// An AM-settled option: a monthly index option whose class differs from the weekly one.
bool amSettled(const Product& s, const Contract& c);

// How `c`, a contract of `u`, settles; nothing for one that never expires.
std::optional<SettlementTerms> settlementTerms(const Universe& u, const BrokerCalendar& cal, const Contract& c);
// How a future of the table settles.
SettlementTerms futureSettlement(const BrokerCalendar& cal, const FutureDef& f);

// The settlement price: the print of the underlying (or the future) at `printAt`, on its tick.
double settlementPrice(const Market& m, const SettlementTerms& t);

// An option's value at expiry at settlement price `price`; worthless when in the money by less
// than a cent.
double intrinsicValue(const Contract& option, double price);

}  // namespace quorvane::sim
