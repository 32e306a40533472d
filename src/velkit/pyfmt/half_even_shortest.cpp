// Half-even rounding decided on the decimal value of a double's shortest text.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "velkit/pyfmt/half_even.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace velkit {

double roundHalfEvenShortest(double x, int digits) {
  if (!std::isfinite(x) || digits < 0 || digits > 15) return pyRound(x, digits);
  // Clear of a half, the shortest text rounds as the binary value does.
  if (double rounded = 0; roundClearAtDigits(x, digits, rounded)) return rounded;
  // The shortest text "d.ddde±X" that reads back as x: its digits and their decimal places.
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  if (ec != std::errc()) return pyRound(x, digits);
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
  if (places != digits + 1 || mantissa[n - 1] != '5') return pyRound(x, digits);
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

}  // namespace velkit
