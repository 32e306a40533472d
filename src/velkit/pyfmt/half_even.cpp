// Half-even rounding of spans: the entries clear of a half on vector units, the rest one at a
// time. Compiled with floating-point contraction off (see the velkit build), so that the product
// and the shift round each on their own in every build of these loops.
#include "velkit/pyfmt/half_even.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "velkit/errors.hpp"
#include "velkit/lanes.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define VELKIT_WIDEST_ROUNDING 1
#endif

namespace velkit {

namespace {

using lanes::Doubles;
using lanes::kLanes;
using lanes::Masks;

inline void keepMagnitude(Doubles& v) {
  constexpr std::int64_t kAllButSign = std::numeric_limits<std::int64_t>::max();
  v = reinterpret_cast<Doubles>(reinterpret_cast<Masks>(v) & kAllButSign);
}

// Lanes of v (signs clear) given the signs of s.
inline void takeSign(Doubles& v, const Doubles& s) {
  constexpr std::int64_t kSignOnly = std::numeric_limits<std::int64_t>::min();
  v = reinterpret_cast<Doubles>(reinterpret_cast<Masks>(v) | (reinterpret_cast<Masks>(s) & kSignOnly));
}

}  // namespace

// The block loops keep external linkage: each is built for several targets.
namespace half_even_lanes {

#if defined(VELKIT_WIDEST_ROUNDING)
using EightMasks = std::int64_t __attribute__((vector_size(64)));

// roundClearOfHalf of x[i] into out[i] over the leading multiple of eight entries, eight at a
// time, on a processor with 512-bit units; `done` is set to how many. True when every one is
// clear of a half.
__attribute__((target("avx512f"))) bool roundClearEights(const double* x, double* out, std::size_t m, double scale,
                                                        std::size_t& done) {
  const __m512d s = _mm512_set1_pd(scale);
  const __m512i signs = _mm512_set1_epi64(std::numeric_limits<std::int64_t>::min());
  __mmask8 all = 0xff;
  std::size_t i = 0;
  for (; i + 8 <= m; i += 8) {
    const __m512d y = _mm512_mul_pd(_mm512_loadu_pd(x + i), s);
    const __m512d mag = _mm512_abs_pd(y);
    __m512d whole;
    roundToWhole(mag, whole);
    const __m512d off = _mm512_abs_pd(_mm512_sub_pd(mag, whole));
    EightMasks clearLanes;
    testClearOfHalf(off, mag, clearLanes);
    const __m512i clear = reinterpret_cast<__m512i>(clearLanes);
    all &= _mm512_test_epi64_mask(clear, clear);
    const __m512i rounded = _mm512_castpd_si512(_mm512_div_pd(whole, s));
    const __m512i sign = _mm512_and_si512(_mm512_castpd_si512(y), signs);
    _mm512_storeu_pd(out + i, _mm512_castsi512_pd(_mm512_or_si512(rounded, sign)));
  }
  done = i;
  return all == 0xff;
}
#endif

// roundClearOfHalf of x[i] into out[i] for i < m, with the widest units the build and the
// processor have short of 512 bits. True when every entry is clear of a half.
VELKIT_LANE_KERNEL bool roundClearQuads(const double* x, double* out, std::size_t m, double scale) {
  std::size_t i = 0;
  Masks all = {-1, -1, -1, -1};
  for (; i + kLanes <= m; i += kLanes) {
    Doubles y;
    lanes::load(y, x + i);
    y *= scale;
    Doubles mag = y;
    keepMagnitude(mag);
    Doubles whole;
    roundToWhole(mag, whole);
    Doubles off = mag - whole, rounded = whole / scale;
    keepMagnitude(off);
    Masks clear;
    testClearOfHalf(off, mag, clear);
    all &= clear;
    takeSign(rounded, y);
    lanes::store(out + i, rounded);
  }
  bool clear = (all[0] & all[1] & all[2] & all[3]) != 0;
  for (; i < m; ++i) clear &= roundClearOfHalf(x[i], scale, out[i]);
  return clear;
}

}  // namespace half_even_lanes

namespace {

// roundClearOfHalf of x[i] into out[i] for i < m on the widest units there are; true when every
// entry is clear of a half.
bool roundClearBlock(const double* x, double* out, std::size_t m, double scale) {
#if defined(VELKIT_WIDEST_ROUNDING)
  static const bool widest = __builtin_cpu_supports("avx512f");
  if (widest) {
    std::size_t done = 0;
    const bool clear = half_even_lanes::roundClearEights(x, out, m, scale, done);
    return half_even_lanes::roundClearQuads(x + done, out + done, m - done, scale) && clear;
  }
#endif
  return half_even_lanes::roundClearQuads(x, out, m, scale);
}

// The rounding of one entry.
using Rounding = double (*)(double, int);

Rounding roundingOn(HalfEvenOn on) {
  if (on == HalfEvenOn::ShortestText) return roundHalfEvenShortest;
  return [](double x, int digits) { return pyRound(x, digits); };
}

}  // namespace

std::size_t roundHalfEven(std::span<const double> in, std::span<double> out, int digits, HalfEvenOn on) {
  check(in.size() == out.size(), "roundHalfEven: spans of different lengths");
  const Rounding exact = roundingOn(on);
  const std::size_t n = in.size();
  std::size_t nans = 0;
  if (digits < 0 || digits > kExactPow10Max) {
    for (std::size_t i = 0; i < n; ++i) nans += std::isnan(out[i] = exact(in[i], digits));
    return nans;
  }
  const double scale = kExactPow10[digits];
  // A block at a time: every entry through the branch-free rounding, then only those near a half
  // (or not finite, or too large) through `exact`. The block is written out last, so that `out`
  // may be `in`.
  constexpr std::size_t kBlock = 256;
  double rounded[kBlock];
  for (std::size_t first = 0; first < n; first += kBlock) {
    const double* x = in.data() + first;
    const std::size_t m = std::min(kBlock, n - first);
    // A clear entry is never NaN.
    if (!roundClearBlock(x, rounded, m, scale))
      for (std::size_t i = 0; i < m; ++i) {
        double whole = 0;
        if (clearOfHalf(x[i], scale, whole)) continue;
        rounded[i] = exact(x[i], digits);
        nans += std::isnan(rounded[i]);
      }
    std::memcpy(out.data() + first, rounded, m * sizeof(double));
  }
  return nans;
}

}  // namespace velkit
