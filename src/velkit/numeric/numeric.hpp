#pragma once
// Price texts and price-step rounding.
#include <string>

namespace velkit {

// Display text of a price:
//   - |price| >= 1, and 0: two decimals with thousands separators ("1,234.50", "-12.00", "0.00");
//   - 0 < |price| < 1: four significant digits, at least two and at most eight decimals,
//     trailing zeros past the second decimal dropped ("0.50", "0.05", "0.1234", "0.001235",
//     "0.00001234"; anything below 0.000000005 shows as "0.00" with its sign);
//   - NaN as "nan", infinities as "inf" and "-inf".
// Rounding is half-even on the exact binary value, as in Python's format().
std::string fmtPrice(double price);

// Decimals of the shortest text of a finite positive number (0.05 -> 2, 5 -> 0, 1e-7 -> 7).
int decimalsOf(double x);

// `value` rounded to the nearest multiple of `increment` (halfway rounds away from zero), or
// with `up` to the next multiple at or above it. Results are tidied to the increment's
// decimals, so roundnear(0.05, 1.149) is exactly 1.15. A value within a billionth of a
// step of a multiple counts as that multiple (float noise never bumps `up` a whole step).
// NaN comes back as NaN; an increment that is not a positive finite number throws ValueError.
double roundnear(double increment, double value, bool up = false);

}  // namespace velkit
