#include "quorvane/cmds/bar_indicators.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quorvane/cmds/bar_kernels.hpp"
#include "velkit/pyfmt/half_even.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

using velkit::HalfEvenOn;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A column of reals in which the `nans` NaN entries of s are missing cells. A few are marked
// one by one rather than through a pass over every number.
velkit::Column columnMissingNaNs(Series s, std::size_t nans) {
  if (nans > s.size() / 16) return velkit::Column::fromReals(std::move(s), velkit::Column::NaNs::Missing);
  std::vector<std::size_t> at;
  for (std::size_t i = 0; at.size() < nans; ++i)
    if (std::isnan(s[i])) at.push_back(i);
  velkit::Column column = velkit::Column::fromReals(std::move(s));
  for (std::size_t i : at) column.set(i, velkit::Cell{});
  return column;
}

// Missing numbers become missing cells.
velkit::Column toColumn(Series s) {
  const std::size_t nans = bars::countNaNs(s.data(), s.size());
  return columnMissingNaNs(std::move(s), nans);
}

// s rounded half to even at `digits`, halves decided on `on`'s value; missing numbers become
// missing cells.
velkit::Column roundedColumn(Series s, int digits, HalfEvenOn on) {
  const std::size_t nans = velkit::roundHalfEven(s, s, digits, on);
  return columnMissingNaNs(std::move(s), nans);
}

// The window mean and standard deviation of each row, or NaN where the window is not full.
struct WindowStats {
  Series mean, sd;
};

// The population deviation over the n values ending at each row whose window mean is present
// in `mean`; NaN elsewhere.
Series windowDeviations(const Series& v, const Series& mean, int n) {
  Series sd(v.size(), kNaN);
  const auto width = static_cast<std::size_t>(std::max(n, 0));
  // Runs of rows with a full window at a time.
  for (std::size_t i = 0; i < v.size();) {
    if (std::isnan(mean[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < v.size() && !std::isnan(mean[end])) ++end;
    bars::windowDeviationRows(v.data(), mean.data(), i, end, width, n, sd.data());
    i = end;
  }
  return sd;
}

WindowStats windowStats(const Series& v, int n) {
  WindowStats w{rollingMean(v, n), {}};
  w.sd = windowDeviations(v, w.mean, n);
  return w;
}

// mean + k * deviation for each row.
Series bandOf(const Series& mean, const Series& sd, double k) {
  Series band(mean.size());
  for (std::size_t i = 0; i < band.size(); ++i) band[i] = mean[i] + k * sd[i];
  return band;
}

// Bands of the window statistics: one column per multiplier k, mean + k * deviation.
velkit::Table bandsOf(const WindowStats& w, const std::vector<double>& num_stds, const std::string& prefix) {
  velkit::Table out;
  for (double k : num_stds) out.setColumn(prefix + fmt::format("{}", k), toColumn(bandOf(w.mean, w.sd, k)));
  return out;
}

// (value - mean) / deviation where the window is full (a zero deviation gives an infinity or
// NaN, as real division does); NaN elsewhere.
Series zscoreOf(const Series& v, const Series& mean, const Series& sd) {
  Series z(v.size());
  bars::zscoreRows(v.data(), mean.data(), sd.data(), z.size(), z.data());
  return z;
}

// The band multipliers of the bar indicators, in column order.
constexpr double kBandWidths[] = {2, 0, -2};

// The mark of each close against its average, as codes into kMarks.
const std::vector<std::string> kMarks = {"+", "-", "="};
std::vector<std::uint8_t> marksOf(const Series& close, std::span<const double> average) {
  std::vector<std::uint8_t> marks(close.size());
  bars::markCodes(close.data(), average.data(), marks.size(), marks.data());
  return marks;
}

}  // namespace

Series seriesOf(const velkit::Column& cells) {
  if (auto reals = cells.realsOrNaN()) return Series(reals->begin(), reals->end());
  Series s;
  s.reserve(cells.size());
  for (const auto& c : cells) {
    if (auto* x = std::get_if<double>(&c)) {
      s.push_back(*x);
      continue;
    }
    auto x = velkit::asNumber(c);
    s.push_back(x ? *x : kNaN);
  }
  return s;
}

namespace {

using bars::RunningSum;

bool anyMissing(const Series& values) {
  return std::any_of(values.begin(), values.end(), [](double x) { return std::isnan(x); });
}

// The means of M windows (each at least 1) over values without a missing one, into out[0..M):
// each window's sum takes the same steps as alone. Once every window is full the windows go
// side by side, so that their dependent additions overlap.
template <std::size_t M>
void fullWindowMeans(const Series& values, const int* windows, Series* out) {
  RunningSum s[M];
  std::size_t w[M];
  for (std::size_t k = 0; k < M; ++k) w[k] = static_cast<std::size_t>(windows[k]);
  const std::size_t filling = M == 1 ? values.size() : std::min(values.size(), *std::max_element(w, w + M));
  for (std::size_t i = 0; i < filling; ++i) {
    for (std::size_t k = 0; k < M; ++k) {
      s[k].add(values[i]);
      if (i >= w[k]) s[k].add(-values[i - w[k]]);
      if (i + 1 >= w[k]) out[k][i] = s[k].sum / windows[k];
    }
  }
  if (filling == values.size()) return;
  double* rows[M];
  for (std::size_t k = 0; k < M; ++k) rows[k] = out[k].data();
  bars::advanceWindowMeans(values.data(), filling, values.size(), windows, M, s, rows);
}

// fullWindowMeans for up to eight windows.
void fullWindowMeans(const Series& values, std::size_t count, const int* windows, Series* out) {
  static_assert(bars::kMaxWindows == 8);
  switch (count) {
    case 1: return fullWindowMeans<1>(values, windows, out);
    case 2: return fullWindowMeans<2>(values, windows, out);
    case 3: return fullWindowMeans<3>(values, windows, out);
    case 4: return fullWindowMeans<4>(values, windows, out);
    case 5: return fullWindowMeans<5>(values, windows, out);
    case 6: return fullWindowMeans<6>(values, windows, out);
    case 7: return fullWindowMeans<7>(values, windows, out);
    case 8: return fullWindowMeans<8>(values, windows, out);
    default: return;
  }
}

// rollingMean of each window, in order.
std::vector<Series> rollingMeans(const Series& values, const std::vector<int>& windows) {
  std::vector<Series> out;
  out.reserve(windows.size());
  const bool full = std::all_of(windows.begin(), windows.end(), [](int n) { return n >= 1; }) && !anyMissing(values);
  for (int n : windows) out.push_back(full ? Series(values.size(), kNaN) : rollingMean(values, n));
  if (!full) return out;
  for (std::size_t first = 0; first < windows.size(); first += 8)
    fullWindowMeans(values, std::min<std::size_t>(8, windows.size() - first), windows.data() + first, out.data() + first);
  return out;
}

}  // namespace

Series rollingMean(const Series& values, int n) {
  Series out(values.size(), kNaN);
  if (n < 1) return out;
  if (!anyMissing(values)) {
    fullWindowMeans<1>(values, &n, &out);
    return out;
  }
  // Compensated running sum over the window; a missing value keeps the window undefined.
  RunningSum s;
  int missing = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) ++missing;
    else s.add(values[i]);
    if (i >= static_cast<std::size_t>(n)) {
      double old = values[i - n];
      if (std::isnan(old)) --missing;
      else s.add(-old);
    }
    if (i + 1 >= static_cast<std::size_t>(n) && missing == 0) out[i] = s.sum / n;
  }
  return out;
}

Series rollingStd(const Series& values, int n) { return windowStats(values, n).sd; }

Series wwma(const Series& values, int n) {
  Series out(values.size(), kNaN);
  const double alpha = 1.0 / n;
  double avg = 0;
  long long seen = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    double x = values[i];
    if (!std::isnan(x)) {
      avg = seen == 0 ? x : (1 - alpha) * avg + alpha * x;
      ++seen;
    }
    if (seen >= n) out[i] = avg;
  }
  return out;
}

namespace {

// The larger of t and part, skipping either when it is NaN.
inline double largerPresent(double t, double part) { return (part == part) & ((t != t) | (part > t)) ? part : t; }

Series atrOf(const Series& high, const Series& low, const Series& close, int n) {
  Series tr(high.size());
  for (std::size_t i = 0; i < tr.size(); ++i) {
    const double prev = i == 0 ? kNaN : close[i - 1];
    double t = std::fabs(high[i] - low[i]);
    t = largerPresent(t, std::fabs(high[i] - prev));
    tr[i] = largerPresent(t, std::fabs(low[i] - prev));
  }
  return wwma(tr, n);
}

// Each value less the one before; NaN first.
Series changesOf(const Series& v) {
  Series diff(v.size(), kNaN);
  for (std::size_t i = 1; i < v.size(); ++i) diff[i] = v[i] - v[i - 1];
  return diff;
}

}  // namespace

Series atr(const velkit::Table& df, int n) {
  return atrOf(seriesOf(df["high"]), seriesOf(df["low"]), seriesOf(df["close"]), n);
}

velkit::Table bollinger_bands(const Series& series, int length, const std::vector<double>& num_stds,
                              const std::string& prefix) {
  return bandsOf(windowStats(series, length), num_stds, prefix);
}

Series bollinger_zscore(const Series& series, int length) {
  const WindowStats w = windowStats(series, length);
  return zscoreOf(series, w.mean, w.sd);
}

double roundDigits(double x, int digits) { return velkit::pyRound(x, digits); }

void addBarIndicators(velkit::Table& bars, std::optional<int> digits) {
  const int d = digits.value_or(kDefaultPriceDigits);
  const std::vector<std::string> given = bars.columns();
  const Series close = seriesOf(bars["close"]);
  const Series high = seriesOf(bars["high"]), low = seriesOf(bars["low"]);

  bars.setColumn("diff", roundedColumn(changesOf(close), d, HalfEvenOn::BinaryValue));

  // Bands and z-score share the 20-row window statistics; the mean is the 20-row average's
  // when that is one of the windows, taken before it is rounded.
  std::vector<Series> smas = rollingMeans(close, kSmaWindows);
  const auto at20 = std::find(kSmaWindows.begin(), kSmaWindows.end(), 20);
  const Series own20 = at20 == kSmaWindows.end() ? rollingMean(close, 20) : Series();
  const Series& mean20 = at20 == kSmaWindows.end() ? own20 : smas[static_cast<std::size_t>(at20 - kSmaWindows.begin())];
  const Series sd20 = windowDeviations(close, mean20, 20);
  std::vector<Series> bands;
  for (double k : kBandWidths) bands.push_back(bandOf(mean20, sd20, k));
  Series z = zscoreOf(close, mean20, sd20);
  // The z-score keeps a real NaN where the deviation is zero; only rows before a full window
  // are missing.
  std::vector<std::size_t> noWindow;
  for (std::size_t i = 0; i < mean20.size(); ++i)
    if (std::isnan(mean20[i])) noWindow.push_back(i);

  for (std::size_t k = 0; k < kSmaWindows.size(); ++k) {
    Series& sma = smas[k];
    velkit::Column rounded = roundedColumn(std::move(sma), d, HalfEvenOn::ShortestText);
    // A missing average reads as NaN: no side.
    auto marks = marksOf(close, *rounded.realsOrNaN());
    const int n = kSmaWindows[k];
    bars.setColumn(fmt::format("sma_{}", n), std::move(rounded));
    bars.setColumn(fmt::format("{}±", n), velkit::Column::fromTextCodes(std::move(marks), kMarks));
  }

  // The bands are averages: a decimal half of one is decided on its decimal value.
  for (std::size_t k = 0; k < bands.size(); ++k) {
    bars.setColumn(fmt::format("bb_{}", kBandWidths[k]), roundedColumn(std::move(bands[k]), d, HalfEvenOn::ShortestText));
  }

  velkit::roundHalfEven(z, z, d);
  velkit::Column zcol = velkit::Column::fromReals(std::move(z));
  for (std::size_t i : noWindow) zcol.set(i, velkit::Cell{});
  bars.setColumn("bb_zscore", std::move(zcol));

  Series range(close.size());
  for (std::size_t i = 0; i < range.size(); ++i) range[i] = high[i] - low[i];
  bars.setColumn("range", roundedColumn(std::move(range), d, HalfEvenOn::BinaryValue));
  bars.setColumn("atr", roundedColumn(atrOf(high, low, close, 6), d, HalfEvenOn::BinaryValue));

  // The pass's own columns are rounded as made; the bar record's reals are rounded here.
  for (const auto& name : given) {
    velkit::Column& column = bars[name];
    if (!column.updateRealSpan([d](std::span<double> reals) { velkit::roundHalfEven(reals, reals, d); }))
      column.updateReals([d](double x) { return roundDigits(x, d); });
  }
}

}  // namespace quorvane
