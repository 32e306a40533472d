#include "quorvane/cmds/bar_kernels.hpp"

#include <cstring>
#include <limits>

#include "velkit/pyfmt/half_even.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define BAR_WIDEST_ROUNDING 1
#endif

// Each loop here is built twice, plain and for wider vector units, and the wider build is taken
// where the processor has it. Units that fuse multiply and add are left out of these builds: a
// fused step would round differently (the 512-bit rounding loop below pins the product's
// magnitude instead).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BAR_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define BAR_KERNEL
#endif

namespace quorvane::bars {

namespace {

// Four doubles at a time, and the matching lane masks (all ones where a comparison holds).
using Doubles = double __attribute__((vector_size(32)));
using LaneMasks = std::int64_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Doubles) / sizeof(double);

// Vectors pass by reference only: by value their passing would depend on the target.
inline void load(Doubles& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void store(double* p, const Doubles& v) { std::memcpy(p, &v, sizeof v); }

inline void keepMagnitude(Doubles& v) {
  constexpr std::int64_t kAllButSign = std::numeric_limits<std::int64_t>::max();
  v = reinterpret_cast<Doubles>(reinterpret_cast<LaneMasks>(v) & kAllButSign);
}

// Lanes of v (signs clear) given the signs of s.
inline void takeSign(Doubles& v, const Doubles& s) {
  constexpr std::int64_t kSignOnly = std::numeric_limits<std::int64_t>::min();
  v = reinterpret_cast<Doubles>(reinterpret_cast<LaneMasks>(v) | (reinterpret_cast<LaneMasks>(s) & kSignOnly));
}

// RunningSum::add in each lane.
inline void addLanes(Doubles& sum, Doubles& carry, const Doubles& x) {
  const Doubles y = x - carry, t = sum + y;
  carry = (t - sum) - y;
  sum = t;
}

// The square root of each lane, as std::sqrt gives it (for a non-negative or NaN entry).
inline void takeRoots(Doubles& v) {
#if defined(__SSE2__)
  double lanes[kLanes];
  store(lanes, v);
  _mm_storeu_pd(lanes, _mm_sqrt_pd(_mm_loadu_pd(lanes)));
  _mm_storeu_pd(lanes + 2, _mm_sqrt_pd(_mm_loadu_pd(lanes + 2)));
  load(v, lanes);
#else
  for (std::size_t r = 0; r < kLanes; ++r) v[r] = std::sqrt(v[r]);
#endif
}

}  // namespace

#if defined(BAR_WIDEST_ROUNDING)
// roundClearBlock over the leading multiple of eight entries, eight at a time, on a processor
// with 512-bit units; `done` is set to how many. Such units can fuse a multiplication with the
// addition after it: the magnitude of the product is pinned first, so that every step rounds on
// its own.
using EightMasks = std::int64_t __attribute__((vector_size(64)));

__attribute__((target("avx512f"))) bool roundClearEights(const double* x, double* out, std::size_t m, double scale,
                                                        std::size_t& done) {
  const __m512d s = _mm512_set1_pd(scale);
  const __m512i signs = _mm512_set1_epi64(std::numeric_limits<std::int64_t>::min());
  __mmask8 all = 0xff;
  std::size_t i = 0;
  for (; i + 8 <= m; i += 8) {
    const __m512d y = _mm512_mul_pd(_mm512_loadu_pd(x + i), s);
    __m512d mag = _mm512_abs_pd(y);
    asm("" : "+v"(mag));
    __m512d whole;
    velkit::roundToWhole(mag, whole);
    const __m512d off = _mm512_abs_pd(_mm512_sub_pd(mag, whole));
    EightMasks lanes;
    velkit::testClearOfHalf(off, mag, lanes);
    const __m512i clear = reinterpret_cast<__m512i>(lanes);
    all &= _mm512_test_epi64_mask(clear, clear);
    const __m512i rounded = _mm512_castpd_si512(_mm512_div_pd(whole, s));
    const __m512i sign = _mm512_and_si512(_mm512_castpd_si512(y), signs);
    _mm512_storeu_pd(out + i, _mm512_castsi512_pd(_mm512_or_si512(rounded, sign)));
  }
  done = i;
  return all == 0xff;
}
#endif

// roundClearBlock with the widest units the build and the processor have short of 512 bits.
BAR_KERNEL bool roundClearQuads(const double* x, double* out, std::size_t m, double scale) {
  std::size_t i = 0;
  LaneMasks all = {-1, -1, -1, -1};
  for (; i + kLanes <= m; i += kLanes) {
    Doubles y;
    load(y, x + i);
    y *= scale;
    Doubles mag = y;
    keepMagnitude(mag);
    Doubles whole;
    velkit::roundToWhole(mag, whole);
    Doubles off = mag - whole, rounded = whole / scale;
    keepMagnitude(off);
    LaneMasks clear;
    velkit::testClearOfHalf(off, mag, clear);
    all &= clear;
    takeSign(rounded, y);
    store(out + i, rounded);
  }
  bool clear = (all[0] & all[1] & all[2] & all[3]) != 0;
  for (; i < m; ++i) clear &= velkit::roundClearOfHalf(x[i], scale, out[i]);
  return clear;
}

bool roundClearBlock(const double* x, double* out, std::size_t m, double scale) {
#if defined(BAR_WIDEST_ROUNDING)
  static const bool widest = __builtin_cpu_supports("avx512f");
  if (widest) {
    std::size_t done = 0;
    const bool clear = roundClearEights(x, out, m, scale, done);
    return roundClearQuads(x + done, out + done, m - done, scale) && clear;
  }
#endif
  return roundClearQuads(x, out, m, scale);
}

BAR_KERNEL void advanceWindowMeans(const double* values, std::size_t first, std::size_t last, const int* windows,
                                   std::size_t count, RunningSum* sums, double* const* out) {
  constexpr std::size_t kGroups = kMaxWindows / kLanes;
  // Lanes past `count` run a one-row window and are never written out.
  Doubles sum[kGroups], carry[kGroups], width[kGroups];
  std::size_t back[kMaxWindows];
  for (std::size_t k = 0; k < kMaxWindows; ++k) {
    const bool used = k < count;
    sum[k / kLanes][k % kLanes] = used ? sums[k].sum : 0;
    carry[k / kLanes][k % kLanes] = used ? sums[k].carry : 0;
    width[k / kLanes][k % kLanes] = used ? windows[k] : 1;
    back[k] = used ? static_cast<std::size_t>(windows[k]) : 1;
  }
  double means[kMaxWindows];
  for (std::size_t i = first; i < last; ++i) {
    const double x = values[i];
    for (std::size_t g = 0; g < kGroups; ++g) {
      const std::size_t* b = back + g * kLanes;
      addLanes(sum[g], carry[g], Doubles{x, x, x, x});
      addLanes(sum[g], carry[g], -Doubles{values[i - b[0]], values[i - b[1]], values[i - b[2]], values[i - b[3]]});
      store(means + g * kLanes, sum[g] / width[g]);
    }
    for (std::size_t k = 0; k < count; ++k) out[k][i] = means[k];
  }
  for (std::size_t k = 0; k < count; ++k) sums[k] = {sum[k / kLanes][k % kLanes], carry[k / kLanes][k % kLanes]};
}

BAR_KERNEL void windowDeviationRows(const double* v, const double* mean, std::size_t first, std::size_t last,
                                    std::size_t width, int n, double* sd) {
  // Each row's squares are summed in window order; eight rows run side by side so that their
  // dependent additions overlap.
  constexpr std::size_t kRows = 2 * kLanes;
  std::size_t i = first;
  for (; i + kRows <= last; i += kRows) {
    const double* start = v + (i + 1 - width);
    Doubles m0, m1, ss0 = {}, ss1 = {};
    load(m0, mean + i);
    load(m1, mean + i + kLanes);
    for (std::size_t t = 0; t < width; ++t) {
      Doubles d0, d1;
      load(d0, start + t);
      load(d1, start + t + kLanes);
      d0 -= m0;
      d1 -= m1;
      ss0 += d0 * d0;
      ss1 += d1 * d1;
    }
    ss0 /= static_cast<double>(n);
    ss1 /= static_cast<double>(n);
    takeRoots(ss0);
    takeRoots(ss1);
    store(sd + i, ss0);
    store(sd + i + kLanes, ss1);
  }
  for (; i < last; ++i) {
    double ss = 0;
    for (std::size_t j = i + 1 - width; j <= i; ++j) ss += (v[j] - mean[i]) * (v[j] - mean[i]);
    sd[i] = std::sqrt(ss / n);
  }
}

BAR_KERNEL void markCodes(const double* close, const double* average, std::size_t n, std::uint8_t* codes) {
  // Without branches: the sides come in no predictable order.
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Doubles c, a;
    load(c, close + i);
    load(a, average + i);
    // A comparison that holds is -1 in its lane.
    const LaneMasks code = 2 + 2 * (c > a) + (c < a);
    for (std::size_t r = 0; r < kLanes; ++r) codes[i + r] = static_cast<std::uint8_t>(code[r]);
  }
  for (; i < n; ++i) codes[i] = static_cast<std::uint8_t>(2 - 2 * (close[i] > average[i]) - (close[i] < average[i]));
}

BAR_KERNEL void zscoreRows(const double* v, const double* mean, const double* sd, std::size_t n, double* z) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const Doubles missing = {kNaN, kNaN, kNaN, kNaN};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Doubles x, m, d;
    load(x, v + i);
    load(m, mean + i);
    load(d, sd + i);
    const Doubles q = (x - m) / d;
    store(z + i, m == m ? q : missing);
  }
  for (; i < n; ++i) z[i] = std::isnan(mean[i]) ? kNaN : (v[i] - mean[i]) / sd[i];
}

BAR_KERNEL std::size_t countNaNs(const double* x, std::size_t n) {
  std::size_t i = 0;
  LaneMasks found = {};
  for (; i + kLanes <= n; i += kLanes) {
    Doubles v;
    load(v, x + i);
    found -= (v != v);
  }
  std::size_t count = static_cast<std::size_t>(found[0] + found[1] + found[2] + found[3]);
  for (; i < n; ++i) count += std::isnan(x[i]);
  return count;
}

}  // namespace quorvane::bars
