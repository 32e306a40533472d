/*
 * Runs the numeric passes over bar columns four doubles at a time. The window means put a
 * different window in each lane, because a running sum depends on the row before it; the other
 * passes put neighbouring rows in the lanes and finish the last few rows one by one. Lane code and
 * scalar tail must keep the same operations in the same order, or a row's result would depend on
 * where it falls in the array. No state lasts between calls except the running sums, which the
 * caller owns.
 */
#include "quorvane/cmds/bar_kernels.hpp"

#include <limits>

#include "velkit/lanes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::bars {

namespace {

using velkit::lanes::Doubles;
using velkit::lanes::kLanes;
using velkit::lanes::load;
using velkit::lanes::store;
using LaneMasks = velkit::lanes::Masks;

// RunningSum::add in each lane.
inline void addLanes(Doubles& sum, Doubles& carry, const Doubles& x) {
  // The carry holds the rounding error of the last addition. Regrouping this algebra, as relaxed
  // floating-point maths may, would cancel it to zero.
  const Doubles y = x - carry, t = sum + y;
  carry = (t - sum) - y;
  sum = t;
}

// The square root of each lane, as std::sqrt gives it (for a non-negative or NaN entry).
inline void takeRoots(Doubles& v) {
#if defined(__SSE2__)
  // The four lanes go through memory as two pairs, since an SSE2 root takes two doubles.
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

// Each loop below is built plain and for wider vector units.
VELKIT_LANE_KERNEL
void advanceWindowMeans(const double* values, std::size_t first, std::size_t last, const int* windows,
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
    // An unused lane still reads values[i - 1], which exists because `first` is at least every
    // window and so at least 1.
    back[k] = used ? static_cast<std::size_t>(windows[k]) : 1;
  }
  double means[kMaxWindows];
  for (std::size_t i = first; i < last; ++i) {
    const double x = values[i];
    for (std::size_t g = 0; g < kGroups; ++g) {
      const std::size_t* b = back + g * kLanes;
      // The new value enters before the old one leaves, as in the scalar filling loop; swapping
      // the two could change the rounding.
      addLanes(sum[g], carry[g], Doubles{x, x, x, x});
      addLanes(sum[g], carry[g], -Doubles{values[i - b[0]], values[i - b[1]], values[i - b[2]], values[i - b[3]]});
      store(means + g * kLanes, sum[g] / width[g]);
    }
    for (std::size_t k = 0; k < count; ++k) out[k][i] = means[k];
  }
  for (std::size_t k = 0; k < count; ++k) sums[k] = {sum[k / kLanes][k % kLanes], carry[k / kLanes][k % kLanes]};
}

VELKIT_LANE_KERNEL
void windowDeviationRows(const double* v, const double* mean, std::size_t first, std::size_t last,
                         std::size_t width, int n, double* sd) {
  // Each row's squares are summed in window order; eight rows run side by side so that their
  // dependent additions overlap.
  constexpr std::size_t kRows = 2 * kLanes;
  std::size_t i = first;
  for (; i + kRows <= last; i += kRows) {
    // Lane r belongs to row i + r, whose window starts r values later, so one load per step serves
    // four windows. With width 20 and i = 19, step 0 loads v[0] to v[7] for rows 19 to 26.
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
    // The unsigned start cannot wrap because first + 1 >= width.
    for (std::size_t j = i + 1 - width; j <= i; ++j) ss += (v[j] - mean[i]) * (v[j] - mean[i]);
    sd[i] = std::sqrt(ss / n);
  }
}

VELKIT_LANE_KERNEL
void markCodes(const double* close, const double* average, std::size_t n, std::uint8_t* codes) {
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
  // A scalar comparison counts +1, not -1, hence the subtractions: above gives 2 - 2 = 0, below 2
  // - 1 = 1, and equal or NaN stays 2.
  for (; i < n; ++i) codes[i] = static_cast<std::uint8_t>(2 - 2 * (close[i] > average[i]) - (close[i] < average[i]));
}

VELKIT_LANE_KERNEL
void zscoreRows(const double* v, const double* mean, const double* sd, std::size_t n, double* z) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const Doubles missing = {kNaN, kNaN, kNaN, kNaN};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Doubles x, m, d;
    load(x, v + i);
    load(m, mean + i);
    load(d, sd + i);
    const Doubles q = (x - m) / d;
    // m == m fails only for NaN. A flat window can still give 0 / 0 = NaN here, so a NaN score
    // alone does not show that the mean was missing.
    store(z + i, m == m ? q : missing);
  }
  for (; i < n; ++i) z[i] = std::isnan(mean[i]) ? kNaN : (v[i] - mean[i]) / sd[i];
}

VELKIT_LANE_KERNEL
std::size_t countNaNs(const double* x, std::size_t n) {
  std::size_t i = 0;
  LaneMasks found = {};
  for (; i + kLanes <= n; i += kLanes) {
    Doubles v;
    load(v, x + i);
    // Subtracting a mask of -1 adds one to that lane's count.
    found -= (v != v);
  }
  std::size_t count = static_cast<std::size_t>(found[0] + found[1] + found[2] + found[3]);
  for (; i < n; ++i) count += std::isnan(x[i]);
  return count;
}

}  // namespace quorvane::bars
