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

OptionValue blackScholes(bool call, double s, double k, double t, double r, double q, double vol) {
  OptionValue v;
  if (t <= 0 || vol <= 0 || s <= 0 || k <= 0) {
    double intrinsic = call ? std::max(0.0, s - k) : std::max(0.0, k - s);
    v.price = intrinsic;
    v.delta = intrinsic > 0 ? (call ? 1.0 : -1.0) : 0.0;
    return v;
  }
  double sq = std::sqrt(t);
  double d1 = (std::log(s / k) + (r - q + 0.5 * vol * vol) * t) / (vol * sq);
  double d2 = d1 - vol * sq;
  double dq = std::exp(-q * t), dr = std::exp(-r * t);
  double pdf = normPdf(d1);
  if (call) {
    v.price = s * dq * normCdf(d1) - k * dr * normCdf(d2);
    v.delta = dq * normCdf(d1);
    v.theta = -s * dq * pdf * vol / (2 * sq) - r * k * dr * normCdf(d2) + q * s * dq * normCdf(d1);
  } else {
    v.price = k * dr * normCdf(-d2) - s * dq * normCdf(-d1);
    v.delta = -dq * normCdf(-d1);
    v.theta = -s * dq * pdf * vol / (2 * sq) + r * k * dr * normCdf(-d2) - q * s * dq * normCdf(-d1);
  }
  v.gamma = dq * pdf / (s * vol * sq);
  v.vega = s * dq * pdf * sq / 100.0;
  v.theta /= 365.0;
  v.price = std::max(v.price, 0.0);
  return v;
}

namespace {
// The double nearest to the decimal value, so 232.2 does not print as 232.20000000000002.
double clean(double x) { return std::round(x * 1e8) / 1e8; }
}  // namespace

// A small nudge keeps values that are already on the grid from moving by a float error.
double floorTick(double x, double tick) { return clean(std::floor(x / tick + 1e-9) * tick); }
double ceilTick(double x, double tick) { return clean(std::ceil(x / tick - 1e-9) * tick); }
double roundTick(double x, double tick) { return clean(std::round(x / tick) * tick); }

}  // namespace quorvane::sim
