#include "quorvane/cmds/bar_indicators.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Rounds each entry to `digits` decimals as `exact` does.
void roundEach(Series& xs, int digits, double (*exact)(double, int)) {
  for (double& x : xs) x = exact(x, digits);
}

// Missing numbers become missing cells; the others are rounded to `digits` when given.
velkit::Column toColumn(Series s, std::optional<int> digits = std::nullopt) {
  if (digits) roundEach(s, *digits, roundDigits);
  return velkit::Column::fromReals(std::move(s), velkit::Column::NaNs::Missing);
}

// x * 10^digits rounded half to even and scaled back, when that product lies clearly away
// from a half: the double then sits on the same side of every half as its exact value and its
// shortest text, so every rounding rule here agrees. Nothing near a half or out of range.
std::optional<double> roundClearOfHalf(double x, int digits) {
  if (digits < 0 || digits > 9) return std::nullopt;
  double y = x * kPow10[digits];
  if (!(std::fabs(y) < 1e9)) return std::nullopt;
  // floor(y) through a whole number: |y| < 1e9 fits, and it needs no library call.
  double whole = static_cast<double>(static_cast<std::int64_t>(y));
  if (whole > y) whole -= 1;
  double f = y - whole;
  if (std::fabs(f - 0.5) <= 1e-6) return std::nullopt;
  return (whole + (f > 0.5 ? 1 : 0)) / kPow10[digits];
}

// The window mean and standard deviation of each row, or NaN where the window is not full.
struct WindowStats {
  Series mean, sd;
};

WindowStats windowStats(const Series& v, int n) {
  WindowStats w{rollingMean(v, n), Series(v.size(), kNaN)};
  // Each row's squares are summed in window order; kRows rows at a time run side by side so
  // that their dependent additions overlap.
  constexpr std::size_t kRows = 4;
  const auto width = static_cast<std::size_t>(std::max(n, 0));
  auto full = [&](std::size_t i) { return !std::isnan(w.mean[i]); };
  auto allFull = [&](std::size_t i) {
    for (std::size_t r = 0; r < kRows; ++r)
      if (!full(i + r)) return false;
    return true;
  };
  for (std::size_t i = 0; i < v.size();) {
    if (i + kRows <= v.size() && allFull(i)) {
      double ss[kRows] = {};
      const double* first = v.data() + (i + 1 - width);
      for (std::size_t t = 0; t < width; ++t)
        for (std::size_t r = 0; r < kRows; ++r) {
          double d = first[r + t] - w.mean[i + r];
          ss[r] += d * d;
        }
      for (std::size_t r = 0; r < kRows; ++r) w.sd[i + r] = std::sqrt(ss[r] / n);
      i += kRows;
      continue;
    }
    if (full(i)) {
      double ss = 0;
      for (std::size_t j = i + 1 - width; j <= i; ++j) ss += (v[j] - w.mean[i]) * (v[j] - w.mean[i]);
      w.sd[i] = std::sqrt(ss / n);
    }
    ++i;
  }
  return w;
}

// Bands of the window statistics: one column per multiplier k, mean + k * deviation.
// With `digits`, each band is rounded as roundShortestDecimal does.
velkit::Table bandsOf(const WindowStats& w, const std::vector<double>& num_stds, const std::string& prefix,
                      std::optional<int> digits = std::nullopt) {
  velkit::Table out;
  for (double k : num_stds) {
    Series band(w.mean.size());
    for (std::size_t i = 0; i < band.size(); ++i) band[i] = w.mean[i] + k * w.sd[i];
    if (digits) roundEach(band, *digits, roundShortestDecimal);
    out.setColumn(prefix + fmt::format("{}", k), toColumn(std::move(band)));
  }
  return out;
}

// (value - mean) / deviation where the window is full (a zero deviation gives an infinity or
// NaN, as real division does); NaN elsewhere.
Series zscoreOf(const Series& v, const WindowStats& w) {
  Series z(v.size(), kNaN);
  for (std::size_t i = 0; i < z.size(); ++i)
    if (!std::isnan(w.mean[i])) z[i] = (v[i] - w.mean[i]) / w.sd[i];
  return z;
}

// The mark of a close against its average, as a code into kMarks.
const std::vector<std::string> kMarks = {"+", "-", "="};
std::uint8_t markOf(double close, double average) {
  // Without branches: the sides come in no predictable order.
  return static_cast<std::uint8_t>(2 - 2 * (close > average) - (close < average));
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

// A compensated running sum.
struct RunningSum {
  double sum = 0, carry = 0;
  void add(double x) {
    double y = x - carry, t = sum + y;
    carry = (t - sum) - y;
    sum = t;
  }
};

bool anyMissing(const Series& values) {
  return std::any_of(values.begin(), values.end(), [](double x) { return std::isnan(x); });
}

// The means of M windows (each at least 1) over values without a missing one, into out[0..M):
// each window's sum takes the same steps as alone, the M sums side by side so that their
// dependent additions overlap.
template <std::size_t M>
void fullWindowMeans(const Series& values, const int* windows, Series* out) {
  RunningSum s[M];
  std::size_t w[M];
  for (std::size_t k = 0; k < M; ++k) w[k] = static_cast<std::size_t>(windows[k]);
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t k = 0; k < M; ++k) {
      s[k].add(values[i]);
      if (i >= w[k]) s[k].add(-values[i - w[k]]);
      if (i + 1 >= w[k]) out[k][i] = s[k].sum / windows[k];
    }
  }
}

// fullWindowMeans for up to eight windows.
void fullWindowMeans(const Series& values, std::size_t count, const int* windows, Series* out) {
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

Series atrOf(const Series& high, const Series& low, const Series& close, int n) {
  Series tr(high.size(), kNaN);
  for (std::size_t i = 0; i < tr.size(); ++i) {
    double prev = i == 0 ? kNaN : close[i - 1];
    for (double part : {std::fabs(high[i] - low[i]), std::fabs(high[i] - prev), std::fabs(low[i] - prev)})
      if (!std::isnan(part) && (std::isnan(tr[i]) || part > tr[i])) tr[i] = part;
  }
  return wwma(tr, n);
}

}  // namespace

Series atr(const velkit::Table& df, int n) {
  return atrOf(seriesOf(df["high"]), seriesOf(df["low"]), seriesOf(df["close"]), n);
}

velkit::Table bollinger_bands(const Series& series, int length, const std::vector<double>& num_stds,
                              const std::string& prefix) {
  return bandsOf(windowStats(series, length), num_stds, prefix);
}

Series bollinger_zscore(const Series& series, int length) { return zscoreOf(series, windowStats(series, length)); }

double roundDigits(double x, int digits) {
  if (!std::isfinite(x)) return x;
  if (auto r = roundClearOfHalf(x, digits)) return *r;
  return velkit::pyRound(x, digits);
}

double roundShortestDecimal(double x, int digits) {
  if (!std::isfinite(x) || digits < 0 || digits > 15) return roundDigits(x, digits);
  // Within an ulp of a decimal half x * 10^digits stays within 1e-6 of it (|x * 10^digits| <
  // 1e9): clear of a half, no text is an exact half.
  if (auto r = roundClearOfHalf(x, digits)) return *r;
  // The shortest text "d.ddde±X" that reads back as x: its digits and their decimal places.
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  if (ec != std::errc()) return roundDigits(x, digits);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  // The significant digits in a fixed array (at most 17, from a double's shortest text): built in
  // a std::string, GCC 12 at -O3 misjudges the length of the one-digit case below and warns.
  char mantissa[24];
  std::size_t n = 0;
  for (char c : text.substr(0, e))
    if (c != '.' && n < sizeof mantissa - 2) mantissa[n++] = c;
  const int places = static_cast<int>(n) - 1 - exponent;
  // Only an exact decimal half needs the decimal value; elsewhere the binary value lies on the
  // same side of every half as its shortest text.
  if (places != digits + 1 || mantissa[n - 1] != '5') return roundDigits(x, digits);
  if (--n == 0) mantissa[n++] = '0';
  if ((mantissa[n - 1] - '0') % 2 == 1) {
    std::size_t i = n;
    while (i > 0 && mantissa[i - 1] == '9') mantissa[--i] = '0';
    if (i == 0) {
      std::memmove(mantissa + 1, mantissa, n++);
      mantissa[0] = '1';
    } else {
      ++mantissa[i - 1];
    }
  }
  double out = 0;
  std::string kept = std::string(mantissa, n) + "e-" + std::to_string(digits);
  std::from_chars(kept.data(), kept.data() + kept.size(), out);
  return std::signbit(x) ? -out : out;
}

void addBarIndicators(velkit::Table& bars, std::optional<int> digits) {
  const int d = digits.value_or(kDefaultPriceDigits);
  const std::vector<std::string> given = bars.columns();
  const Series close = seriesOf(bars["close"]);
  const std::size_t rows = close.size();

  Series diff(rows, kNaN);
  for (std::size_t i = 1; i < rows; ++i) diff[i] = close[i] - close[i - 1];
  bars.setColumn("diff", toColumn(diff, d));

  std::vector<Series> smas = rollingMeans(close, kSmaWindows);
  for (std::size_t k = 0; k < kSmaWindows.size(); ++k) {
    const int n = kSmaWindows[k];
    Series& sma = smas[k];
    roundEach(sma, d, roundShortestDecimal);
    std::vector<std::uint8_t> marks(rows);
    for (std::size_t i = 0; i < rows; ++i) marks[i] = markOf(close[i], sma[i]);
    bars.setColumn(fmt::format("sma_{}", n), toColumn(std::move(sma)));
    bars.setColumn(fmt::format("{}±", n), velkit::Column::fromTextCodes(std::move(marks), kMarks));
  }

  // Bands and z-score share one pass of 20-row window statistics.
  // The bands are averages: a decimal half of one is decided on its decimal value.
  const WindowStats w20 = windowStats(close, 20);
  auto bands = bandsOf(w20, {2, 0, -2}, "bb_", d);
  for (const auto& name : bands.columns()) bars.setColumn(name, std::move(bands[name]));

  // The z-score keeps a real NaN where the deviation is zero; only rows before a full window
  // are missing.
  Series z = zscoreOf(close, w20);
  roundEach(z, d, roundDigits);
  velkit::Column zcol = velkit::Column::fromReals(std::move(z));
  for (std::size_t i = 0; i < rows; ++i)
    if (std::isnan(w20.mean[i])) zcol.set(i, velkit::Cell{});
  bars.setColumn("bb_zscore", std::move(zcol));

  Series high = seriesOf(bars["high"]), low = seriesOf(bars["low"]);
  Series range(rows);
  for (std::size_t i = 0; i < rows; ++i) range[i] = high[i] - low[i];
  bars.setColumn("range", toColumn(std::move(range), d));
  bars.setColumn("atr", toColumn(atrOf(high, low, close, 6), d));

  // The pass's own columns are rounded as made; the bar record's reals are rounded here.
  for (const auto& name : given) bars[name].updateReals([d](double x) { return roundDigits(x, d); });
}

}  // namespace quorvane
