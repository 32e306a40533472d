// Reals in dump's text: short decimals put together in registers, the rest through dump's own
// digit search and layout.
#include "velkit/json/real_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace velkit {
namespace {

// 5^j for the decimals a short decimal may have (each below 2^52).
constexpr std::uint64_t kPow5[] = {1ull,
                                   5ull,
                                   25ull,
                                   125ull,
                                   625ull,
                                   3125ull,
                                   15625ull,
                                   78125ull,
                                   390625ull,
                                   1953125ull,
                                   9765625ull,
                                   48828125ull,
                                   244140625ull,
                                   1220703125ull,
                                   6103515625ull,
                                   30517578125ull,
                                   152587890625ull,
                                   762939453125ull,
                                   3814697265625ull,
                                   19073486328125ull,
                                   95367431640625ull,
                                   476837158203125ull,
                                   2384185791015625ull};
constexpr int kMaxDecimals = static_cast<int>(std::size(kPow5)) - 1;

// The significant digits of a short decimal and where its point goes.
struct ShortDecimal {
  std::uint64_t digits;  // N of them: 10^(N-1) <= digits < 10^N
  int decimals;          // the value is digits / 10^decimals
};

constexpr std::uint64_t pow10(int n) { return n == 0 ? 1 : 10 * pow10(n - 1); }

// dump's digits for a positive finite `v` in [lowest, highest) that is the double nearest a
// decimal of at most N <= 15 significant digits (what most numbers read from text are): that
// decimal, found directly, as N digits. Answers false when `v` is not one, or lies too near the
// edge of its rounding interval to be sure; the caller then tries more digits, or takes dump's
// own digit search. Why these are dump's digits: real_text.hpp.
//
// The arithmetic is exact: with v = m * 2^e, v * 10^j = m * 5^j / 2^t for t = -(e + j), so in
// units of 2^-t the scaled value is the integer m * 5^j and half a step between doubles is
// 5^j / 2 (5^j / 4 below a power of two). Over the ranges taken t lies from 2 to 63.
template <int N>
bool shortDecimal(double v, double lowest, double highest, ShortDecimal& out) {
  static_assert(N >= 1 && N <= 15);
  constexpr std::uint64_t kLow = pow10(N - 1), kHigh = pow10(N);
  if (!(v >= lowest && v < highest)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  const int biased = static_cast<int>(bits >> 52);  // v is positive and normal
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1), m = fraction | (std::uint64_t{1} << 52);
  const int e = biased - 1075;
  // j decimals give N significant digits: 10^(N-1) <= v * 10^j < 10^N.
  int j = N - 1 - (((biased - 1023) * 78913) >> 18);  // 78913 / 2^18 is just under log10(2)
  unsigned __int128 scaled = 0;
  int t = 0;
  std::uint64_t d = 0;
  for (int tries = 0;; ++tries) {
    if (j < 0 || j > kMaxDecimals || tries == 3) return false;
    scaled = static_cast<unsigned __int128>(m) * kPow5[j];
    t = -(e + j);
    d = static_cast<std::uint64_t>((scaled + (static_cast<unsigned __int128>(1) << (t - 1))) >> t);
    if (d >= kHigh) --j;
    else if (d < kLow) ++j;
    else break;
  }
  // r = v * 10^j - d in units of 2^-t; d lies inside the interval, 1/32 of the half-width clear
  // of its edges, when -r < 31/32 * 5^j / 2 and r < 31/32 of the half-width below. |r| is at
  // most 2^(t-1), so it fits 64 bits, and for whole r, r < x/64 is r < ceil(x/64).
  const auto r = static_cast<std::int64_t>(scaled - (static_cast<unsigned __int128>(d) << t));
  const auto clear = static_cast<std::int64_t>(31 * kPow5[j]);  // below 2^57
  const bool narrowBelow = fraction == 0 && biased > 1;
  if (!(-r < (clear + 63) >> 6 && r < (narrowBelow ? (clear + 127) >> 7 : (clear + 63) >> 6))) return false;
  out = {d, j};
  return true;
}

// "00" to "99", two characters each.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The 8 digits of `x` (below 10^8) as characters, leading zeros included, the first in the
// lowest byte: four pairs of digits, looked up side by side.
inline std::uint64_t eightDigits(std::uint32_t x) {
  auto pair = [](std::uint32_t i) {
    std::uint16_t two;
    std::memcpy(&two, &kDigitPairs[2 * i], 2);
    return std::uint64_t{two};
  };
  const std::uint32_t high = x / 10000, low = x % 10000;
  return pair(high / 100) | pair(high % 100) << 16 | pair(low / 100) << 32 | pair(low % 100) << 48;
}

constexpr std::uint64_t kZeroChars = 0x3030303030303030ull;

// The layouts below are dump's for a number from 10^-4 up to below 10^15: fixed (digits, a point
// and at least one digit after it, no trailing zero beyond that one). The digits are put
// together in registers and stored whole; `p` has kRealTextRoom bytes.

// The 7 significant digits of a short decimal as characters, the first in the lowest byte and a
// zero byte above them, and how many of them are trailing zeros (at most 6: the first digit is
// not one).
struct SevenDigits {
  std::uint64_t chars;
  int zeros;
};
inline SevenDigits sevenDigits(std::uint64_t digits) {
  const std::uint64_t chars = eightDigits(static_cast<std::uint32_t>(digits)) >> 8;
  return {chars, __builtin_clzll(chars ^ (kZeroChars >> 8)) / 8 - 1};  // the zero byte counts 8 bits more
}

// A decimal of 7 digits in dump's layout when the point lies among them or up to 3 zeros before
// them (from 10^-4 up to below 10^7); answers null otherwise.
inline char* putSevenDigits(char* p, SevenDigits seven, int point) {
  if (point > 0 && point <= 7) {
    // The point among the digits: one word.
    const int shift = 8 * point;
    const std::uint64_t below = (std::uint64_t{1} << shift) - 1;
    const std::uint64_t text = (seven.chars & below) | (std::uint64_t{'.'} << shift) | ((seven.chars & ~below) << 8);
    std::memcpy(p, &text, 8);
    p[8] = '0';  // the one digit after the point of a whole number of 7 digits
    return p + point + 1 + std::max(1, 7 - point - seven.zeros);
  }
  if (point <= 0 && point > -4) {
    // Below one: "0.", zeros, then the 7.
    std::memcpy(p, "0.000000", 8);
    p += 2 - point;
    std::memcpy(p, &seven.chars, 8);
    return p + 7 - seven.zeros;
  }
  return nullptr;
}

// The `len` digits at `p`, times 10^exponent, laid out by dump's own code: fixed from 10^-4 up
// to below 10^15, else with an exponent.
char* putInDumpLayout(char* p, int len, int exponent) {
  constexpr int kMinExp = -4, kMaxExp = std::numeric_limits<double>::digits10;
  return nlohmann::detail::dtoa_impl::format_buffer(p, len, exponent, kMinExp, kMaxExp);
}

// A short decimal of 15 digits in dump's layout; below 10^-4, left to dump's formatting.
char* putShortDecimal(char* p, ShortDecimal s) {
  const int point = 15 - s.decimals;  // digits before the point, from 15 down to -6
  const SevenDigits seven = sevenDigits(s.digits / 100'000'000);
  const auto lowDigits = static_cast<std::uint32_t>(s.digits % 100'000'000);
  if (lowDigits == 0)
    if (char* done = putSevenDigits(p, seven, point)) return done;
  const std::uint64_t low = eightDigits(lowDigits);
  // The 15 digits, the first in the lowest byte, and a zero byte above them.
  const unsigned __int128 digits = (static_cast<unsigned __int128>(low >> 8) << 64) | seven.chars | (low << 56);
  // Trailing zeros of the 15 (at most 14: the first digit is not one).
  const int zeros = low != kZeroChars ? __builtin_clzll(low ^ kZeroChars) / 8 : 8 + seven.zeros;
  if (point > 0) {
    // The point goes in between: the digits above it move up one byte.
    const int shift = 8 * point;
    const unsigned __int128 below = (static_cast<unsigned __int128>(1) << shift) - 1;
    const unsigned __int128 text =
        (digits & below) | (static_cast<unsigned __int128>('.') << shift) | ((digits & ~below) << 8);
    std::memcpy(p, &text, 16);
    p[16] = '0';  // the one digit after the point of a whole number of 15 digits
    return p + point + 1 + std::max(1, 15 - point - zeros);
  }
  if (point > -4) {
    std::memcpy(p, "0.000000", 8);
    p += 2 - point;
    std::memcpy(p, &digits, 16);
    return p + 15 - zeros;
  }
  std::memcpy(p, &digits, 16);
  return putInDumpLayout(p, 15 - zeros, point - 15 + zeros);
}

}  // namespace

char* putRealText(char* p, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // Most numbers have few digits (prices, for one): 7 digits are tried first, then 15.
  ShortDecimal s;
  if (shortDecimal<7>(v, 1e-4, 1e7, s)) return putSevenDigits(p, sevenDigits(s.digits), 7 - s.decimals);
  if (shortDecimal<15>(v, 1e-7, 1e15, s)) return putShortDecimal(p, s);
  int len = 0, exponent = 0;
  nlohmann::detail::dtoa_impl::grisu2(p, len, exponent, v);
  return putInDumpLayout(p, len, exponent);
}

}  // namespace velkit
