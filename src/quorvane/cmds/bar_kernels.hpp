#pragma once
// The loops that carry the bar indicator work, over plain arrays of doubles. Each gives exactly
// what the one-value-at-a-time steps described with it give.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quorvane::bars {

// A compensated running sum.
struct RunningSum {
  double sum = 0, carry = 0;
  void add(double x) {
    double y = x - carry, t = sum + y;
    carry = (t - sum) - y;
    sum = t;
  }
};

// The largest number of windows advanceWindowMeans takes.
inline constexpr std::size_t kMaxWindows = 8;

// For each row i in [first, last) and each of `count` windows k (first >= every window): adds
// values[i] to sums[k], then -values[i - windows[k]], and writes sums[k].sum / windows[k] to
// out[k][i].
void advanceWindowMeans(const double* values, std::size_t first, std::size_t last, const int* windows,
                        std::size_t count, RunningSum* sums, double* const* out);

// For each row i in [first, last): sd[i] = sqrt(ss / n), ss the sum in window order of
// (v[j] - mean[i])^2 over the `width` values ending at row i (first + 1 >= width).
void windowDeviationRows(const double* v, const double* mean, std::size_t first, std::size_t last,
                         std::size_t width, int n, double* sd);

// codes[i] = 0 where close[i] > average[i], 1 where below, else 2.
void markCodes(const double* close, const double* average, std::size_t n, std::uint8_t* codes);

// z[i] = (v[i] - mean[i]) / sd[i] where mean[i] is present (a zero deviation gives an infinity
// or NaN, as real division does); NaN where it is NaN.
void zscoreRows(const double* v, const double* mean, const double* sd, std::size_t n, double* z);

// The number of NaN entries in x[0..n).
std::size_t countNaNs(const double* x, std::size_t n);

}  // namespace quorvane::bars
