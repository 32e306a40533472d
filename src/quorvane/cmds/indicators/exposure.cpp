#include "quorvane/cmds/indicators/exposure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <unordered_map>

#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::indicators {

namespace {

constexpr std::size_t kGammaTop = 10;
constexpr std::size_t kLoadTop = 20;
constexpr std::size_t kPainTop = 5;

void finishSide(GammaSide& side) {
  const StrikeExposure* largest = nullptr;
  for (const auto& e : side.byStrike) {
    side.total += e.exposure;
    if (!largest || e.exposure > largest->exposure) largest = &e;
  }
  if (largest) side.wall = largest->strike;
  side.top = side.byStrike;
  std::stable_sort(side.top.begin(), side.top.end(), [](const StrikeExposure& a, const StrikeExposure& b) {
    return std::fabs(a.exposure) > std::fabs(b.exposure);
  });
  if (side.top.size() > kGammaTop) side.top.resize(kGammaTop);
}

}  // namespace

std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

std::optional<double> nonZeroPrice(std::optional<double> v) {
  if (v && std::isfinite(*v) && *v != 0) return v;
  return std::nullopt;
}

Value wholeOrReal(double v) {
  if (std::trunc(v) == v && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
  return v;
}

double bsmGamma(double spot, double strike, double iv, double tYears, double rate) {
  if (tYears <= 0 || iv <= 0 || spot <= 0) return 0.0;
  double sqrtT = std::sqrt(tYears);
  double d1 = (std::log(spot / strike) + (rate + 0.5 * iv * iv) * tYears) / (iv * sqrtT);
  double phi = std::exp(-0.5 * d1 * d1) / std::sqrt(2 * std::numbers::pi);
  return phi / (spot * iv * sqrtT);
}

GammaExposure gammaExposure(const std::vector<clients::ChainRecord>& records, double spot, double iv, double tYears) {
  GammaExposure out;
  std::unordered_map<double, std::size_t> callAt, putAt;
  callAt.reserve(records.size());
  putAt.reserve(records.size());
  for (const auto& r : records) {
    if ((r.strike == 0 && !r.strikeNotNumber) || r.type.empty() || r.openInterest == 0) continue;
    if (r.strikeNotNumber) throw velkit::ValueError("option-chain strike is not a number");
    double exposure = bsmGamma(spot, r.strike, iv, tYears) * r.openInterest * spot * kContractSize;
    bool call = r.type == "call";
    GammaSide& side = call ? out.call : out.put;
    auto& at = call ? callAt : putAt;
    auto [it, fresh] = at.emplace(r.strike, side.byStrike.size());
    if (fresh) side.byStrike.push_back({r.strike, exposure});
    else side.byStrike[it->second].exposure += exposure;
    side.openInterest += r.openInterest;
  }
  finishSide(out.call);
  finishSide(out.put);
  return out;
}

std::vector<StrikeInterest> interestByStrike(const clients::OpenInterestMap& oi) {
  std::map<double, StrikeInterest> by;
  for (const auto& e : oi) {
    auto& s = by[e.strike];
    s.strike = e.strike;
    (e.type == "call" ? s.callOI : s.putOI) += e.openInterest;
  }
  std::vector<StrikeInterest> out;
  out.reserve(by.size());
  for (auto& [k, s] : by) out.push_back(s);
  return out;
}

double greekEstimate(Greek g, bool call, double strike) {
  if (g == Greek::Gamma) return 0.01;
  if (call) return strike >= 300 ? 0.5 : 0.3;
  return strike <= 300 ? -0.5 : -0.3;
}

LoadResult loadExposure(Greek g, const std::vector<StrikeInterest>& strikes,
                        const std::vector<std::optional<double>>& callGreek,
                        const std::vector<std::optional<double>>& putGreek, double spot, bool estimates) {
  LoadResult out;
  std::vector<LoadRow> rows;
  rows.reserve(strikes.size());
  double scale = g == Greek::Gamma ? kContractSize * spot * spot * 0.01 : kContractSize * spot;
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    const auto& s = strikes[i];
    std::optional<double> cg = callGreek[i], pg = putGreek[i];
    bool callNeeded = s.callOI > 0 && !cg, putNeeded = s.putOI > 0 && !pg;
    if (estimates) {
      if (!cg) cg = greekEstimate(g, true, s.strike);
      if (!pg) pg = greekEstimate(g, false, s.strike);
    } else if (callNeeded || putNeeded) {
      out.missing.emplace_back(s.strike, callNeeded ? "call" : "put");
      continue;
    }
    double callExp = cg.value_or(0) * s.callOI * scale;
    double putExp = pg.value_or(0) * s.putOI * scale;
    double net = g == Greek::Gamma ? callExp - putExp : callExp + putExp;
    out.net += net;
    out.call += callExp;
    out.put += putExp;
    if (s.callOI > 0 || s.putOI > 0) rows.push_back({s.strike, s.callOI, s.putOI, cg, pg, net});
  }
  if (!out.missing.empty()) return out;
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(std::fabs(velkit::pyRound(rows[i].net, 0)), i);
  std::size_t keep = std::min(kLoadTop, order.size());
  // Rows are in ascending strike order, so the index breaks ties as a stable sort would.
  std::partial_sort(order.begin(), order.begin() + keep, order.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
  out.rows.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.rows.push_back(rows[order[i].second]);
  return out;
}

std::string optionQuoteKey(const std::string& root, const std::string& optionDate, bool call, double strike) {
  return fmt::format("{}{}{}{:08d}", root, optionDate, call ? 'C' : 'P', std::llround(strike * 1000));
}

MaxPain maxPain(const std::vector<StrikeInterest>& strikes) {
  MaxPain out;
  out.rows.reserve(strikes.size());
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& at : strikes) {
    PainRow row{at.strike, 0, 0, 0};
    for (const auto& k : strikes) {
      if (k.strike < at.strike) row.callLoss += k.callOI * (at.strike - k.strike) * kContractSize;
      if (k.strike > at.strike) row.putLoss += k.putOI * (k.strike - at.strike) * kContractSize;
    }
    row.total = row.callLoss + row.putLoss;
    if (row.total < smallest) {
      smallest = row.total;
      out.best = out.rows.size();
    }
    out.rows.push_back(row);
  }
  out.top = out.rows;
  std::stable_sort(out.top.begin(), out.top.end(), [](const PainRow& a, const PainRow& b) { return a.total < b.total; });
  if (out.top.size() > kPainTop) out.top.resize(kPainTop);
  return out;
}

}  // namespace quorvane::indicators
