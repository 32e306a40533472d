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

// A short option's requirement paired with a long one of the same series and right, per contract:
// the spread's maximum loss, the naked requirement where that is less.
double spreadMargin(const MarginLine& shortLeg, const MarginLine& longLeg) {
  double width = shortLeg.call ? longLeg.strike - shortLeg.strike : shortLeg.strike - longLeg.strike;
  double maxLoss = std::max(0.0, width) * shortLeg.multiplier;
  if (shortLeg.kind == K::FuturesOption) return maxLoss;
  return std::min(maxLoss, nakedOptionMargin(shortLeg));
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

// Shorts paired with longs of one series and right: calls with the lowest strikes bought, puts
// with the highest, each short taking the best long left; then covered by `coverShares` (the
// shares held long for calls, short for puts), which the covered contracts use up.
Margin optionsMargin(std::vector<MarginLine> shorts, std::vector<MarginLine> longs, double& coverShares) {
  if (shorts.empty()) return {};
  const bool call = shorts.front().call;
  auto better = [call](const MarginLine& a, const MarginLine& b) { return call ? a.strike < b.strike : a.strike > b.strike; };
  std::sort(shorts.begin(), shorts.end(), better);
  std::sort(longs.begin(), longs.end(), better);
  Margin total;
  std::size_t li = 0;
  double longLeft = longs.empty() ? 0 : longs[0].quantity;
  for (const auto& s : shorts) {
    double left = -s.quantity;
    while (left > 0 && li < longs.size()) {
      double n = std::min(left, longLeft);
      double m = spreadMargin(s, longs[li]) * n;
      total += {m, m};
      left -= n;
      longLeft -= n;
      if (longLeft <= 0 && ++li < longs.size()) longLeft = longs[li].quantity;
    }
    if (left > 0 && s.kind == K::Option && s.multiplier > 0) {
      double covered = std::min(left, std::floor(coverShares / s.multiplier));
      left -= covered;
      coverShares -= covered * s.multiplier;
    }
    if (left > 0) {
      Margin each = uncoveredMargin(s);
      total += {each.initial * left, each.maintenance * left};
    }
  }
  return total;
}

}  // namespace

const std::vector<FuturesMargin>& futuresMargins() { return kFuturesMargins; }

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
  std::map<std::pair<std::string, bool>, double> cover;  // shares that cover short calls (true), puts (false)
  for (const auto& l : lines) {
    if (l.quantity == 0) continue;
    const double value = std::fabs(l.quantity * l.price * l.multiplier);
    switch (l.kind) {
      case K::Stock:
        total += {kRegTInitial * value, (l.quantity > 0 ? kLongMaintenance : kShortMaintenance) * value};
        cover[{std::string(l.product), l.quantity > 0}] += std::fabs(l.quantity);
        break;
      case K::Future:
      case K::ContFuture:
        if (const FuturesMargin* m = futuresMargin(l.product))
          total += {m->initial * std::fabs(l.quantity), m->maintenance * std::fabs(l.quantity)};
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
  for (auto& [key, legs] : series)
    total += optionsMargin(std::move(legs.first), std::move(legs.second), cover[{std::get<0>(key), std::get<4>(key)}]);
  return total;
}

}  // namespace quorvane::sim
