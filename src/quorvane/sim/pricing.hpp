#pragma once
// Seeded randomness and option pricing for the simulated broker.
#include <cmath>
#include <cstdint>
#include <string_view>

namespace quorvane::sim {

// Counter-based randomness: the same key always gives the same number, so every random
// quantity of the simulation is a pure function of (seed, identity, step). Inline: the price
// path draws several numbers for every minute it lays out.
constexpr std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}
constexpr std::uint64_t mix(std::uint64_t a, std::uint64_t b) { return mix(a ^ mix(b)); }
std::uint64_t hashText(std::string_view s);  // FNV-1a, stable across runs and platforms
// In (0, 1).
inline double uniform01(std::uint64_t key) {
  return (static_cast<double>(mix(key) >> 11) + 0.5) / 9007199254740992.0;
}
double gaussian(std::uint64_t key);  // standard normal

double normCdf(double x);
double normPdf(double x);

struct OptionValue {
  double price = 0;
  double delta = 0;
  double gamma = 0;
  double theta = 0;  // per calendar day
  double vega = 0;   // per volatility point (0.01)
};

// Black-Scholes-Merton with a continuous yield `q` (for options on futures pass q = r, which
// gives Black-76). `t` in years; at or after expiry the value is intrinsic.
OptionValue blackScholes(bool call, double spot, double strike, double t, double r, double q, double vol);
// Its price alone, the same figure.
double blackScholesPrice(bool call, double spot, double strike, double t, double r, double q, double vol);

// std::round (half away from zero) without the library call: below 2^52 a number less its whole
// part is exact, and beyond it every number is whole.
inline double roundHalfAway(double x) {
  // A positive number (prices, counts) has no sign to keep.
  if (x > 0 && x < 0x1p52) {
    const double whole = static_cast<double>(static_cast<long long>(x));
    return whole + static_cast<double>(x - whole >= 0.5);
  }
  if (!(std::fabs(x) < 0x1p52)) return std::round(x);
  const double whole = static_cast<double>(static_cast<long long>(x));
  const double rest = x - whole;
  // Without branches: which way a value rounds is as likely one way as the other.
  const double r = whole + static_cast<double>(rest >= 0.5) - static_cast<double>(rest <= -0.5);
  return std::copysign(r, x);
}

// Rounds to a multiple of `tick` (down, up or nearest).
double floorTick(double x, double tick);
double ceilTick(double x, double tick);
double roundTick(double x, double tick);

}  // namespace quorvane::sim
