#include "quorvane/sim/pricing.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::sim {

std::uint64_t hashText(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001B3ULL;
  }
  return h;
}

double gaussian(std::uint64_t key) {
  double u1 = uniform01(key), u2 = uniform01(key ^ 0xA5A5A5A5A5A5A5A5ULL);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

double normCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double normPdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

namespace {
double intrinsicOf(bool call, double s, double k) { return call ? std::max(0.0, s - k) : std::max(0.0, k - s); }
bool pricedAtIntrinsic(double s, double k, double t, double vol) { return t <= 0 || vol <= 0 || s <= 0 || k <= 0; }

// The terms of a price before the expiry: d1, d2, their probabilities (of a call's side), and
// the discounts of the yield and the rate.
struct Terms {
  double sq, d1, d2, n1, n2, dq, dr;
  Terms(bool call, double s, double k, double t, double r, double q, double vol)
      : sq(std::sqrt(t)),
        d1((std::log(s / k) + (r - q + 0.5 * vol * vol) * t) / (vol * sq)),
        d2(d1 - vol * sq),
        n1(normCdf(call ? d1 : -d1)),
        n2(normCdf(call ? d2 : -d2)),
        dq(std::exp(-q * t)),
        dr(std::exp(-r * t)) {}
  double price(bool call, double s, double k) const {
    return std::max(call ? s * dq * n1 - k * dr * n2 : k * dr * n2 - s * dq * n1, 0.0);
  }
};
}  // namespace

double blackScholesPrice(bool call, double s, double k, double t, double r, double q, double vol) {
  if (pricedAtIntrinsic(s, k, t, vol)) return intrinsicOf(call, s, k);
  return Terms(call, s, k, t, r, q, vol).price(call, s, k);
}

OptionValue blackScholes(bool call, double s, double k, double t, double r, double q, double vol) {
  OptionValue v;
  if (pricedAtIntrinsic(s, k, t, vol)) {
    double intrinsic = intrinsicOf(call, s, k);
    v.price = intrinsic;
    v.delta = intrinsic > 0 ? (call ? 1.0 : -1.0) : 0.0;
    return v;
  }
  const Terms x(call, s, k, t, r, q, vol);
  const double pdf = normPdf(x.d1), side = call ? 1.0 : -1.0;
  v.price = x.price(call, s, k);
  v.delta = side * x.dq * x.n1;
  v.theta = -s * x.dq * pdf * vol / (2 * x.sq) - side * (r * k * x.dr * x.n2 - q * s * x.dq * x.n1);
  v.gamma = x.dq * pdf / (s * vol * x.sq);
  v.vega = s * x.dq * pdf * x.sq / 100.0;
  v.theta /= 365.0;
  return v;
}

namespace {
// The double nearest to the decimal value, so 232.2 does not print as 232.20000000000002.
double clean(double x) { return roundHalfAway(x * 1e8) / 1e8; }
}  // namespace

// A small nudge keeps values that are already on the grid from moving by a float error.
double floorTick(double x, double tick) { return clean(std::floor(x / tick + 1e-9) * tick); }
double ceilTick(double x, double tick) { return clean(std::ceil(x / tick - 1e-9) * tick); }
double roundTick(double x, double tick) { return clean(roundHalfAway(x / tick) * tick); }

}  // namespace quorvane::sim
