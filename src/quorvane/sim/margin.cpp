#include "quorvane/sim/margin.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

namespace quorvane::sim {

using K = ContractKind;

namespace {

// Dollars a contract; the maintenance is the exchange's figure, the initial 110% of it.
const std::vector<FuturesMargin> kFuturesMargins = {
    // symbol  future: initial, maintenance   short option: initial, maintenance
    {"ES", 24'200, 22'000, 12'100, 11'000},
    {"NQ", 36'300, 33'000, 18'150, 16'500},
    {"RTY", 9'900, 9'000, 4'950, 4'500},
    {"CL", 6'600, 6'000, 3'300, 3'000},
    {"GC", 16'500, 15'000, 8'250, 7'500},
};

constexpr double kLongMaintenance = 0.25, kShortMaintenance = 0.3;
constexpr double kNakedShare = 0.2, kBroadNakedShare = 0.15, kNakedMinimumShare = 0.1;

Margin least(const Margin& a, const Margin& b) {
  return {std::min(a.initial, b.initial), std::min(a.maintenance, b.maintenance)};
}

// The requirement of a short option left uncovered, per contract.
Margin uncoveredMargin(const MarginLine& o) {
  if (o.kind == K::FuturesOption) {
    const FuturesMargin* m = futuresMargin(o.product);
    return m ? Margin{m->shortOptionInitial, m->shortOptionMaintenance} : Margin{};
  }
  double naked = nakedOptionMargin(o);
  return {naked, naked};
}

// A short option's requirement paired with a long one of the same series and right, per
// contract: the spread's maximum loss, the naked requirement where that is less.
Margin spreadMargin(const MarginLine& shortLeg, const MarginLine& longLeg) {
  double width = shortLeg.call ? longLeg.strike - shortLeg.strike : shortLeg.strike - longLeg.strike;
  double maxLoss = std::max(0.0, width) * shortLeg.multiplier;
  return least({maxLoss, maxLoss}, uncoveredMargin(shortLeg));
}

// A call and a put sold together, per pair: the greater side's requirement plus the other
// side's premium, never more than the two apart.
Margin straddleMargin(const MarginLine& call, const MarginLine& put) {
  const Margin c = uncoveredMargin(call), p = uncoveredMargin(put);
  const double callPremium = std::fabs(call.price) * call.multiplier;
  const double putPremium = std::fabs(put.price) * put.multiplier;
  auto paired = [&](double rc, double rp) { return std::min(rc + rp, rc >= rp ? rc + putPremium : rp + callPremium); };
  return {paired(c.initial, p.initial), paired(c.maintenance, p.maintenance)};
}

// Short contracts of one line not yet paired or covered.
struct Open {
  MarginLine line;
  double count = 0;
};

// Shorts paired with longs of one series and right: calls with the lowest strikes bought, puts
// with the highest, each short taking the best long left. Adds the spreads' requirement to
// `total` and answers the shorts left over.
std::vector<Open> pairSpreads(std::vector<MarginLine> shorts, std::vector<MarginLine> longs, Margin& total) {
  std::vector<Open> left;
  if (shorts.empty()) return left;
  const bool call = shorts.front().call;
  auto better = [call](const MarginLine& a, const MarginLine& b) { return call ? a.strike < b.strike : a.strike > b.strike; };
  std::sort(shorts.begin(), shorts.end(), better);
  std::sort(longs.begin(), longs.end(), better);
  std::size_t li = 0;
  double longLeft = longs.empty() ? 0 : longs[0].quantity;
  for (const auto& s : shorts) {
    double open = -s.quantity;
    while (open > 0 && li < longs.size()) {
      double n = std::min(open, longLeft);
      Margin each = spreadMargin(s, longs[li]);
      total += {each.initial * n, each.maintenance * n};
      open -= n;
      longLeft -= n;
      if (longLeft <= 0 && ++li < longs.size()) longLeft = longs[li].quantity;
    }
    if (open > 0) left.push_back({s, open});
  }
  return left;
}

// What a position delivers or is delivered: a stock option's shares, a futures option's future.
using CoverKey = std::tuple<std::string, long long, bool>;  // product, future (0 for shares), long
CoverKey coverOf(const MarginLine& l, bool held) {
  const long long what = l.kind == K::FuturesOption ? l.deliverable : l.kind == K::Future ? l.conId : 0;
  return {std::string(l.product), what, held};
}

// Covers the open shorts by the units held of their deliverable, which the covered contracts
// use up: a call by it held long, a put by it held short. An index's options find nothing held.
void cover(std::vector<Open>& open, std::map<CoverKey, double>& units) {
  for (auto& o : open) {
    auto it = units.find(coverOf(o.line, o.line.call));
    if (it == units.end() || o.line.multiplier <= 0) continue;
    const double covered = std::min(o.count, std::floor(it->second / o.line.multiplier + 1e-9));
    o.count -= covered;
    it->second -= covered * o.line.multiplier;
  }
}

// Pairs the naked calls with the naked puts of one class and expiration, the greatest
// requirements first, and adds what every short costs to `total`.
void chargeNaked(std::vector<Open> calls, std::vector<Open> puts, Margin& total) {
  auto greater = [](const Open& a, const Open& b) { return uncoveredMargin(a.line).initial > uncoveredMargin(b.line).initial; };
  std::sort(calls.begin(), calls.end(), greater);
  std::sort(puts.begin(), puts.end(), greater);
  std::size_t pi = 0;
  for (auto& c : calls) {
    while (c.count > 0 && pi < puts.size()) {
      const double n = std::min(c.count, puts[pi].count);
      const Margin each = straddleMargin(c.line, puts[pi].line);
      total += {each.initial * n, each.maintenance * n};
      c.count -= n;
      puts[pi].count -= n;
      if (puts[pi].count <= 0) ++pi;
    }
  }
  for (const auto* side : {&calls, &puts})
    for (const auto& o : *side) {
      if (o.count <= 0) continue;
      const Margin each = uncoveredMargin(o.line);
      total += {each.initial * o.count, each.maintenance * o.count};
    }
}

}  // namespace

const FuturesMargin* futuresMargin(std::string_view symbol) {
  for (const auto& m : kFuturesMargins)
    if (symbol == m.symbol) return &m;
  return nullptr;
}

bool broadBasedIndex(std::string_view symbol) { return symbol == "SPX" || symbol == "NDX" || symbol == "RUT"; }

double nakedOptionMargin(const MarginLine& o) {
  const double u = o.underlying;
  const double outOfMoney = std::max(0.0, o.call ? o.strike - u : u - o.strike);
  const double share = o.kind == K::Option && broadBasedIndex(o.product) ? kBroadNakedShare : kNakedShare;
  const double least = kNakedMinimumShare * (o.call ? u : o.strike);
  return (std::fabs(o.price) + std::max(share * u - outOfMoney, least)) * o.multiplier;
}

Margin marginOf(const std::vector<MarginLine>& lines) {
  Margin total;
  using Series = std::tuple<std::string, std::string, std::string, double, bool>;
  std::map<Series, std::pair<std::vector<MarginLine>, std::vector<MarginLine>>> series;  // shorts, longs
  std::map<CoverKey, double> units;  // of each deliverable, held long (true) or short
  for (const auto& l : lines) {
    if (l.quantity == 0) continue;
    const double value = std::fabs(l.quantity * l.price * l.multiplier);
    switch (l.kind) {
      case K::Stock:
        total += {kRegTInitial * value, (l.quantity > 0 ? kLongMaintenance : kShortMaintenance) * value};
        units[coverOf(l, l.quantity > 0)] += std::fabs(l.quantity);
        break;
      case K::Future:
      case K::ContFuture:
        if (const FuturesMargin* m = futuresMargin(l.product))
          total += {m->initial * std::fabs(l.quantity), m->maintenance * std::fabs(l.quantity)};
        units[coverOf(l, l.quantity > 0)] += std::fabs(l.quantity) * l.multiplier;
        break;
      case K::Option:
      case K::FuturesOption: {
        auto& [shorts, longs] = series[{std::string(l.product), l.tradingClass, l.expiry, l.multiplier, l.call}];
        (l.quantity < 0 ? shorts : longs).push_back(l);
        break;
      }
      default:
        break;
    }
  }
  using Expiration = std::tuple<std::string, std::string, std::string, double>;
  std::map<Expiration, std::pair<std::vector<Open>, std::vector<Open>>> naked;  // calls, puts
  for (auto& [key, legs] : series) {
    auto open = pairSpreads(std::move(legs.first), std::move(legs.second), total);
    cover(open, units);
    const auto& [product, tradingClass, expiry, multiplier, call] = key;
    auto& [calls, puts] = naked[{product, tradingClass, expiry, multiplier}];
    (call ? calls : puts).insert((call ? calls : puts).end(), open.begin(), open.end());
  }
  for (auto& [key, sides] : naked) chargeNaked(std::move(sides.first), std::move(sides.second), total);
  return total;
}

}  // namespace quorvane::sim
