/*
 * Calculates gamma exposure, delta or gamma load, and the strike of least option payout from data
 * the caller already holds. The functions keep no state between calls and fetch nothing.
 * gammaExposure works directly on chain records and splits them into a call and a put side, while
 * loadExposure and maxPain take one entry per strike, the form that interestByStrike produces.
 * Full results are computed first, and then a ranked selection is cut to a fixed number of rows.
 */
#include "quorvane/cmds/indicators/exposure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane::indicators {

namespace {

constexpr std::size_t kGammaTop = 10;
constexpr std::size_t kLoadTop = 20;
constexpr std::size_t kPainTop = 5;

// Completes a side once all its records are in. It adds to the total, so it must run only once per
// side. The wall is the strike of largest exposure, the earliest one on a tie, and stays unset
// when there are no strikes. The ranking works on a copy, which leaves byStrike in chain order.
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
  // Below 9e15, which is under 2 to the power 53, a double holds every whole number exactly, so
  // the conversion loses nothing: 1200.0 becomes 1200 and 1200.5 stays real. NaN and infinity fail
  // the test and stay real too.
  if (std::trunc(v) == v && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
  return v;
}

double bsmGamma(double spot, double strike, double iv, double tYears, double rate) {
  // These inputs would put a zero or a negative number into the divisions, the root or the
  // logarithm. The strike is not tested, so the caller has to pass a positive one.
  if (tYears <= 0 || iv <= 0 || spot <= 0) return 0.0;
  double sqrtT = std::sqrt(tYears);
  // With spot and strike 100, iv 0.2, a quarter year and rate 0.05, d1 is 0.0175 / 0.1 = 0.175 and
  // the gamma about 0.0393.
  double d1 = (std::log(spot / strike) + (rate + 0.5 * iv * iv) * tYears) / (iv * sqrtT);
  double phi = std::exp(-0.5 * d1 * d1) / std::sqrt(2 * std::numbers::pi);
  return phi / (spot * iv * sqrtT);
}

namespace {

// Strike to position in a side's list. Chains come sorted by strike, so a strike above every
// one seen is new without a lookup; the index is built only when a chain is out of order.
class StrikeIndex {
 public:
  // On an empty answer the caller must append this strike to the list, since highest_ already
  // counts it. For strikes 100, 105, 100 the first two are new at once; the third is not above
  // 105, so both entries are indexed and position 0 is found.
  std::optional<std::size_t> find(const std::vector<StrikeExposure>& list, double strike) {
    if (list.empty() || strike > highest_) {
      highest_ = strike;
      return std::nullopt;
    }
    // Strikes added since the last lookup are not indexed yet; the list only grows at its end, so
    // the index catches up from its own size.
    if (index_.size() != list.size())
      for (std::size_t i = index_.size(); i < list.size(); ++i) index_.emplace(list[i].strike, i);
    auto it = index_.find(strike);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

 private:
  double highest_ = 0;
  std::unordered_map<double, std::size_t> index_;
};

}  // namespace

GammaExposure gammaExposure(const std::vector<clients::ChainRecord>& records, double spot, double iv, double tYears) {
  GammaExposure out;
  StrikeIndex callAt, putAt;
  // bsmGamma with its per-chain terms taken out of the loop.
  const bool flat = tYears <= 0 || iv <= 0 || spot <= 0;
  // Time, volatility and the 0.05 rate are the same for the whole chain, so only the logarithm and
  // the exponential remain per record. When flat is set, these values are not read.
  const double volT = iv * std::sqrt(tYears), drift = (0.05 + 0.5 * iv * iv) * tYears;
  const double scale = 1 / (std::sqrt(2 * std::numbers::pi) * spot * volT) * spot * kContractSize;
  for (const auto& r : records) {
    // Records without a strike, type or open interest are dropped before the next check, so a
    // strike that is not a number fails the chain only if its record would have counted.
    if ((r.strike == 0 && !r.strikeNotNumber) || r.type.empty() || r.openInterest == 0) continue;
    if (r.strikeNotNumber) throw velkit::ValueError("option-chain strike is not a number");
    double exposure = 0;
    if (!flat) {
      double d1 = (std::log(spot / r.strike) + drift) / volT;
      exposure = std::exp(-0.5 * d1 * d1) * scale * r.openInterest;
    }
    // Every type other than "call" is counted as a put.
    bool call = r.type == "call";
    GammaSide& side = call ? out.call : out.put;
    // Several records of one strike add up in a single entry. Each side has its own index, because
    // positions refer to that side's list.
    if (auto at = (call ? callAt : putAt).find(side.byStrike, r.strike)) side.byStrike[*at].exposure += exposure;
    else side.byStrike.push_back({r.strike, exposure});
    side.openInterest += r.openInterest;
  }
  finishSide(out.call);
  finishSide(out.put);
  return out;
}

std::vector<StrikeInterest> interestByStrike(const clients::OpenInterestMap& oi) {
  std::vector<StrikeInterest> out;
  out.reserve(oi.size());
  // Each entry fills one side and leaves the other at zero; the merge below brings the two sides
  // of a strike together.
  for (const auto& e : oi) out.push_back({e.strike, e.call ? e.openInterest : 0, e.call ? 0 : e.openInterest});
  auto byStrike = [](const StrikeInterest& a, const StrikeInterest& b) { return a.strike < b.strike; };
  if (!std::is_sorted(out.begin(), out.end(), byStrike)) std::stable_sort(out.begin(), out.end(), byStrike);
  // Merges in place and relies on equal strikes being neighbours after the sort. The write
  // position never passes the read position, so no unread entry is lost. A 100 call of 5, a 100
  // put of 7 and a 105 call of 2 become (100, 5, 7) and (105, 2, 0).
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (kept && out[kept - 1].strike == out[i].strike) {
      out[kept - 1].callOI += out[i].callOI;
      out[kept - 1].putOI += out[i].putOI;
    } else {
      out[kept++] = out[i];
    }
  }
  out.resize(kept);
  return out;
}

double greekEstimate(Greek g, bool call, double strike) {
  if (g == Greek::Gamma) return 0.01;
  if (call) return strike >= 300 ? 0.5 : 0.3;
  return strike <= 300 ? -0.5 : -0.3;
}

// Both greek lists must run parallel to strikes, as one index reads all three. If anything is
// missing, the result has no rows and its sums cover only the strikes that were complete, so
// callers must look at `missing` before using them.
LoadResult loadExposure(Greek g, const std::vector<StrikeInterest>& strikes,
                        const std::vector<std::optional<double>>& callGreek,
                        const std::vector<std::optional<double>>& putGreek, double spot, bool estimates) {
  LoadResult out;
  std::vector<LoadRow> rows;
  rows.reserve(strikes.size());
  // Delta load is the money value of the shares. Gamma load takes spot twice and 0.01, which makes
  // it the change of that value for a one percent move.
  double scale = g == Greek::Gamma ? kContractSize * spot * spot * 0.01 : kContractSize * spot;
  double netSum = 0, callSum = 0, putSum = 0;  // locals: the loop stores nothing it reads back
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    const auto& s = strikes[i];
    std::optional<double> cg = callGreek[i], pg = putGreek[i];
    // A missing greek matters only on a side with open interest; elsewhere its product is zero
    // anyway.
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
    // Gamma is positive for calls and puts, so puts are subtracted, while put deltas already carry
    // their minus sign and are added. Call delta 0.5 on 100 contracts and put delta -0.5 on 40
    // give 50 - 20 = 30 times the scale.
    double net = g == Greek::Gamma ? callExp - putExp : callExp + putExp;
    netSum += net;
    callSum += callExp;
    putSum += putExp;
    if (s.callOI > 0 || s.putOI > 0) {
      // NaN marks a greek that was not available, which a zero would hide.
      constexpr double absent = std::numeric_limits<double>::quiet_NaN();
      rows.push_back({s.strike, s.callOI, s.putOI, cg ? *cg : absent, pg ? *pg : absent, net});
    }
  }
  out.net = netSum;
  out.call = callSum;
  out.put = putSum;
  if (!out.missing.empty()) return out;
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(rows.size());
  // Ranking by the rounded size makes 1200.4 and 1199.6 a tie at 1200, which the lower strike then
  // wins.
  for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(std::fabs(std::nearbyint(rows[i].net)), i);  // half-even, as the rows show it
  std::size_t keep = std::min(kLoadTop, order.size());
  // Rows are in ascending strike order, so the index breaks ties as a stable sort would.
  std::partial_sort(order.begin(), order.begin() + keep, order.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
  out.rows.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.rows.push_back(rows[order[i].second]);
  return out;
}

std::string optionQuoteKey(const std::string& root, const std::string& optionDate, bool call, double strike) {
  // The strike is written in thousandsths, padded to eight digits: 187.5 gives 00187500. Rounding
  // keeps a product that falls just below a whole number from losing one.
  return fmt::format("{}{}{}{:08d}", root, optionDate, call ? 'C' : 'P', std::llround(strike * 1000));
}

// Tries each strike as the closing price and sums what the options in the money would pay. With 10
// calls at 100 and 20 puts at 110, a close at 100 costs 20 × 10 = 200 and one at 110 costs 10 × 10
// = 100, each times the contract size, so 110 is best.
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
    // The strict comparison keeps the earlier strike on a tie, in line with the stable sort below.
    // `best` is a position in `rows`, not in `top`.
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
