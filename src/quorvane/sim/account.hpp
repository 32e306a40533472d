#pragma once
// The simulated account's figures as one function of what it holds and its cash: an order is
// checked by computing them for the account as it is and as it would be after the fill.
#include <vector>

#include "quorvane/sim/margin.hpp"

namespace quorvane::sim {

// One position: its margin line (signed quantity, price now, terms) and what it cost.
struct Position {
  MarginLine line;
  double cost = 0;  // signed quantity times its average cost, multiplier and commissions included
};

struct AccountFigures {
  double cash = 0, netLiquidation = 0, gross = 0, unrealized = 0;
  double initialMargin = 0, maintenanceMargin = 0;
  // Option values lend nothing: a long option is paid in full, a short one's proceeds stand in
  // its requirement. Only a short futures option is held against the account's equity.
  double withoutLoanValue = 0;
  double equityWithLoanValue() const { return netLiquidation - withoutLoanValue; }
  double availableFunds() const { return equityWithLoanValue() - initialMargin; }
  double buyingPower() const;
};

// Futures count by their unrealized P&L (their cash moves only as they realize), everything
// else by its market value.
AccountFigures accountOf(const std::vector<Position>& positions, double cash);

// The account after trading `trades` (signed quantities, each at the cost it would be booked
// at): a position of the same contract grows by a trade, and the cash pays for every trade but
// a future's.
AccountFigures accountAfter(const std::vector<Position>& positions, double cash, const std::vector<Position>& trades);

}  // namespace quorvane::sim
