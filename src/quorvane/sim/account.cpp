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

namespace {

// The figures of `positions`, each read through `at` (a position, or null when it is flat
// after all): futures by their unrealized P&L, everything else by its market value.
template <class At>
AccountFigures figuresOf(std::size_t count, At at, double cash) {
  AccountFigures f;
  f.cash = cash;
  f.netLiquidation = cash;
  std::vector<MarginLine> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Position* p = at(i);
    if (!p || p->line.quantity == 0) continue;
    const MarginLine& l = p->line;
    const double value = l.quantity * l.price * l.multiplier;
    f.unrealized += value - p->cost;
    lines.push_back(l);
    if (isFuture(l.kind)) {
      f.netLiquidation += value - p->cost;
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

}  // namespace

AccountFigures accountOf(const std::vector<Position>& positions, double cash) {
  return figuresOf(positions.size(), [&](std::size_t i) { return &positions[i]; }, cash);
}

// The held positions are read in place: only those the trades touch are copied.
AccountFigures accountAfter(const std::vector<Position>& positions, double cash, const std::vector<Position>& trades) {
  std::vector<Position> changed;  // each touched held position after the trades, and each new one
  std::vector<std::ptrdiff_t> held(positions.size(), -1);  // a held position's entry in `changed`
  std::vector<bool> fresh;                                  // an entry of `changed` that is held nowhere
  for (const auto& t : trades) {
    if (!isFuture(t.line.kind)) cash -= t.cost;
    std::ptrdiff_t at = -1;
    auto same = [&](const Position& p) { return p.line.conId == t.line.conId; };
    if (auto h = std::find_if(positions.begin(), positions.end(), same); h != positions.end()) {
      std::ptrdiff_t& entry = held[h - positions.begin()];
      if (entry < 0) {
        entry = static_cast<std::ptrdiff_t>(changed.size());
        changed.push_back(*h);
        fresh.push_back(false);
      }
      at = entry;
    } else if (auto c = std::find_if(changed.begin(), changed.end(), same); c != changed.end() && fresh[c - changed.begin()]) {
      at = c - changed.begin();
    } else {
      changed.push_back(t);
      fresh.push_back(true);
      continue;
    }
    Position& p = changed[at];
    p.line.quantity += t.line.quantity;
    p.cost += t.cost;
    if (std::fabs(p.line.quantity) < 1e-12) {
      // A closed future leaves what it realized in the cash.
      if (isFuture(p.line.kind)) cash -= p.cost;
      p.line.quantity = 0;
      p.cost = 0;
    }
  }
  // The held positions in their order, each touched one as it is after the trades; then the new.
  std::vector<const Position*> added;
  for (std::size_t i = 0; i < changed.size(); ++i)
    if (fresh[i]) added.push_back(&changed[i]);
  return figuresOf(
      positions.size() + added.size(),
      [&](std::size_t i) -> const Position* {
        if (i >= positions.size()) return added[i - positions.size()];
        return held[i] < 0 ? &positions[i] : &changed[held[i]];
      },
      cash);
}

}  // namespace quorvane::sim
