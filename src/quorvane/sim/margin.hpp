#pragma once
// The margin rules of the simulated account. Published rules a user can look up:
// - stocks and ETFs: Regulation T, 50% of the value to open, long or short; maintenance 25% of
//   a long and 30% of a short;
// - short equity and index options: the exchanges' naked-option rule, the option's value plus
//   20% of the underlying (15% for a broad-based index) less the amount out of the money, at
//   least the option's value plus 10% of the underlying (of the strike for a put);
// - a short option paired with a long one of the same class, right and expiration (a vertical
//   spread): the spread's maximum loss, the distance between the strikes;
// - a short call covered by what it delivers held long (a put by it held short): nothing beyond
//   the deliverable's own requirement;
// - a short call and a short put of the same class and expiration left naked (a straddle or a
//   strangle): the greater side's requirement plus the other side's premium.
// The model's own figures, in the spirit of the exchanges' but not theirs:
// - futures: a fixed amount a contract, from the table in margin.cpp;
// - a short futures option left naked: half its future's amount;
// - every pairing rule applies to stock, index and futures options alike, and never asks more
//   than the legs margined apart.
// Long options and long futures options are paid in full and take no margin.
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/contract.hpp"

namespace quorvane::sim {

// The share of a stock position's value Regulation T asks to open it.
inline constexpr double kRegTInitial = 0.5;

// The initial and maintenance margin a contract of a future, and of a short option on it.
struct FuturesMargin {
  const char* symbol;
  double initial, maintenance;
  double shortOptionInitial, shortOptionMaintenance;
};
// The table's row of a futures product; nothing for a symbol it does not hold.
const FuturesMargin* futuresMargin(std::string_view symbol);

// One position of the account as the rules see it.
struct MarginLine {
  long long conId = 0;
  ContractKind kind = ContractKind::Stock;
  std::string_view product;  // the underlying's symbol (a future's own root), of the product table
  double quantity = 0;       // signed
  double price = 0;          // per unit, without the multiplier
  double multiplier = 1;
  // Options.
  double strike = 0;
  bool call = true;
  std::string expiry;  // lastTradeDateOrContractMonth
  std::string tradingClass;
  double underlying = 0;      // the underlying's price now
  long long deliverable = 0;  // a futures option's future
};

struct Margin {
  double initial = 0, maintenance = 0;
  Margin& operator+=(const Margin& o) {
    initial += o.initial;
    maintenance += o.maintenance;
    return *this;
  }
};

// The account's margin over all its positions: shorts are paired with longs into spreads first,
// then covered by their deliverable, then calls paired with puts; what is left is naked.
Margin marginOf(const std::vector<MarginLine>& lines);

// The naked-option requirement of one short equity or index option contract, multiplier included.
double nakedOptionMargin(const MarginLine& option);
// True for an index whose options take the broad-based share of the underlying.
bool broadBasedIndex(std::string_view symbol);

}  // namespace quorvane::sim
