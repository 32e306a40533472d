/*
 * Turns prices into display text and rounds values to a step, using the step's own shortest
 * decimal text to clear float noise from the result.
 */
#include "velkit/numeric/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <locale>

#include "velkit/errors.hpp"

namespace velkit {

namespace {

// Commas every three digits, a point for decimals, whatever the process locale.
struct Thousands : std::numpunct<char> {
  char do_decimal_point() const override { return '.'; }
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

const std::locale& groupingLocale() {
  static const std::locale loc(std::locale::classic(), new Thousands);
  return loc;
}

}  // namespace

int decimalsOf(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = sci.find('e');
  // 12.5 is "1.25e+01": two mantissa decimals less exponent 1 gives 1. Without a point, as in
  // "5e-02", there are none, and 0 + 2 gives 2.
  int mantissaDecimals = e > 1 ? static_cast<int>(e) - 2 : 0;
  int exp = 0;
  // from_chars accepts no leading '+', so it is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  return std::max(0, mantissaDecimals - exp);
}

std::string fmtPrice(double price) {
  if (std::isnan(price)) return "nan";
  if (std::isinf(price)) return price > 0 ? "inf" : "-inf";
  double a = std::fabs(price);
  int decimals = 2;
  // For 0.05 the floor of log10 is -2, giving 5 decimals: "0.05000", cut below to "0.05".
  if (a > 0 && a < 1) decimals = std::clamp(3 - static_cast<int>(std::floor(std::log10(a))), 2, 8);
  std::string text = fmt::format(groupingLocale(), "{:.{}Lf}", price, decimals);
  std::size_t point = text.find('.');
  std::size_t keep = text.find_last_not_of('0');
  // At least two decimals were printed, so point + 3 never passes the end of the text.
  text.erase(std::max(keep + 1, point + 3));
  return text;
}

double roundnear(double increment, double value, bool up) {
  if (!(increment > 0) || !std::isfinite(increment))
    throw ValueError(fmt::format("roundnear: increment must be a positive number, got {}", increment));
  if (!std::isfinite(value)) return value;
  double steps = value / increment;
  double nearest = std::round(steps);
  if (std::fabs(steps - nearest) <= 1e-9 * std::max(1.0, std::fabs(steps)))
    steps = nearest;
  else
    steps = up ? std::ceil(steps) : nearest;
  double result = steps * increment;
  int decimals = decimalsOf(increment);
  if (decimals > 0 && decimals < 17) {
    // 23 * 0.05 may miss the double nearest 1.15; printing and reparsing it as "1.15" lands on it.
    std::string tidy = fmt::format("{:.{}f}", result, decimals);
    std::from_chars(tidy.data(), tidy.data() + tidy.size(), result);
  }
  // Negative zero equals 0 as well, so it comes back as plain 0.0.
  return result == 0 ? 0.0 : result;
}

}  // namespace velkit
