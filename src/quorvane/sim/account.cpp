#include "quorvane/sim/account.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::sim {

using K = ContractKind;

namespace {

bool isFuture(ContractKind kind) { return kind == K::Future || kind == K::ContFuture; }

// A position whose value is no loan value: every option of a security, a long futures option.
bool lendsNothing(ContractKind kind, double quantity) {
  return kind == K::Option || (kind == K::FuturesOption && quantity > 0);
}

}  // namespace

double AccountFigures::buyingPower() const { return std::max(0.0, availableFunds() / kRegTInitial); }

AccountFigures accountOf(const std::vector<Position>& positions, double cash) {
  AccountFigures f;
  f.cash = cash;
  f.netLiquidation = cash;
  std::vector<MarginLine> lines;
  lines.reserve(positions.size());
  for (const auto& p : positions) {
    const MarginLine& l = p.line;
    if (l.quantity == 0) continue;
    const double value = l.quantity * l.price * l.multiplier;
    f.unrealized += value - p.cost;
    lines.push_back(l);
    if (isFuture(l.kind)) {
      f.netLiquidation += value - p.cost;
      continue;
    }
    f.netLiquidation += value;
    f.gross += std::fabs(value);
    if (lendsNothing(l.kind, l.quantity)) f.withoutLoanValue += value;
  }
  const Margin margin = marginOf(lines);
  f.initialMargin = margin.initial;
  f.maintenanceMargin = margin.maintenance;
  return f;
}

AccountFigures accountAfter(std::vector<Position> positions, double cash, const std::vector<Position>& trades) {
  for (const auto& t : trades) {
    if (!isFuture(t.line.kind)) cash -= t.cost;
    auto held = std::find_if(positions.begin(), positions.end(),
                             [&](const Position& p) { return p.line.conId == t.line.conId; });
    if (held == positions.end()) {
      positions.push_back(t);
      continue;
    }
    held->line.quantity += t.line.quantity;
    held->cost += t.cost;
    if (std::fabs(held->line.quantity) < 1e-12) {
      // A closed future leaves what it realized in the cash.
      if (isFuture(held->line.kind)) cash -= held->cost;
      held->line.quantity = 0;
      held->cost = 0;
    }
  }
  return accountOf(positions, cash);
}

}  // namespace quorvane::sim
