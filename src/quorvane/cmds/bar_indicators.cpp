#include "quorvane/cmds/bar_indicators.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Missing numbers become missing cells; the others are rounded to `digits` when given.
velkit::Column toColumn(Series s, std::optional<int> digits = std::nullopt) {
  if (digits)
    for (double& x : s) x = roundDigits(x, *digits);
  return velkit::Column::fromReals(std::move(s), velkit::Column::NaNs::Missing);
}

// x * 10^digits rounded half to even and scaled back, when that product lies clearly away
// from a half: the double then sits on the same side of every half as its exact value and its
// shortest text, so every rounding rule here agrees. Nothing near a half or out of range.
std::optional<double> roundClearOfHalf(double x, int digits) {
  static constexpr double p10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (digits < 0 || digits > 9) return std::nullopt;
  double y = x * p10[digits];
  if (!(std::fabs(y) < 1e9)) return std::nullopt;
  double f = y - std::floor(y);
  if (std::fabs(f - 0.5) <= 1e-6) return std::nullopt;
  return (std::floor(y) + (f > 0.5 ? 1 : 0)) / p10[digits];
}

// The window mean and standard deviation of each row, or NaN where the window is not full.
struct WindowStats {
  Series mean, sd;
};

WindowStats windowStats(const Series& v, int n) {
  WindowStats w{rollingMean(v, n), Series(v.size(), kNaN)};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(w.mean[i])) continue;
    double ss = 0;
    for (std::size_t j = i + 1 - n; j <= i; ++j) ss += (v[j] - w.mean[i]) * (v[j] - w.mean[i]);
    w.sd[i] = std::sqrt(ss / n);
  }
  return w;
}

// Bands of the window statistics: one column per multiplier k, mean + k * deviation.
velkit::Table bandsOf(const WindowStats& w, const std::vector<double>& num_stds, const std::string& prefix) {
  velkit::Table out;
  Series band(w.mean.size());
  for (double k : num_stds) {
    for (std::size_t i = 0; i < band.size(); ++i) band[i] = w.mean[i] + k * w.sd[i];
    out.setColumn(prefix + fmt::format("{}", k), toColumn(band));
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

const char* mark(double close, double average) {
  if (close > average) return "+";
  if (close < average) return "-";
  return "=";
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

Series rollingMean(const Series& values, int n) {
  Series out(values.size(), kNaN);
  if (n < 1) return out;
  // Compensated running sum over the window; a missing value keeps the window undefined.
  double sum = 0, carry = 0;
  int missing = 0;
  auto add = [&](double x) {
    double y = x - carry, t = sum + y;
    carry = (t - sum) - y;
    sum = t;
  };
  if (std::none_of(values.begin(), values.end(), [](double x) { return std::isnan(x); })) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      add(values[i]);
      if (i >= static_cast<std::size_t>(n)) add(-values[i - n]);
      if (i + 1 >= static_cast<std::size_t>(n)) out[i] = sum / n;
    }
    return out;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) ++missing;
    else add(values[i]);
    if (i >= static_cast<std::size_t>(n)) {
      double old = values[i - n];
      if (std::isnan(old)) --missing;
      else add(-old);
    }
    if (i + 1 >= static_cast<std::size_t>(n) && missing == 0) out[i] = sum / n;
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

  for (int n : kSmaWindows) {
    Series sma = rollingMean(close, n);
    velkit::Column marks;
    marks.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      if (!std::isnan(sma[i])) sma[i] = roundShortestDecimal(sma[i], d);
      marks.emplace_back(std::string(mark(close[i], sma[i])));
    }
    bars.setColumn(fmt::format("sma_{}", n), toColumn(std::move(sma)));
    bars.setColumn(fmt::format("{}±", n), std::move(marks));
  }

  // Bands and z-score share one pass of 20-row window statistics.
  // The bands are averages: a decimal half of one is decided on its decimal value.
  const WindowStats w20 = windowStats(close, 20);
  auto bands = bandsOf(w20, {2, 0, -2}, "bb_");
  for (const auto& name : bands.columns()) {
    bands[name].updateReals([d](double x) { return roundShortestDecimal(x, d); });
    bars.setColumn(name, std::move(bands[name]));
  }

  // The z-score keeps a real NaN where the deviation is zero; only rows before a full window
  // are missing.
  Series z = zscoreOf(close, w20);
  for (double& x : z) x = roundDigits(x, d);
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
