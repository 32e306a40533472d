#pragma once
// Rounding to n decimals, half to even, by arithmetic alone where the scaled value lies clearly
// away from a half. The templates take doubles and vectors of doubles alike, so loops over
// arrays keep one rule with the scalar code.
//
// Why a clear value needs no decimal text. Let s = 10^n be exact (n <= kExactPow10Max), P = x * s
// exactly, y = P rounded to a double, m = |y|, w = m rounded to a whole number (half to even) and
// d = |m - w|, at most a half. m - w is exact (both are multiples of y's last place, or Sterbenz's
// lemma when m < 1), and so is 1/2 - d once d >= 1/4; below that it exceeds 1/4. Clear means
// 1/2 - d > m * 2^-51, so m < 2^50 and the shift in roundToWhole is exact. 1/2 - d is m's distance
// to the nearest half (or more than 1/4 when that is further).
//  - On the exact binary value: |P - y| <= 2^-53 m. P therefore lies strictly on
//    y's side of every half, and its half-even whole number is +-w. The double nearest to
//    +-w / 10^n is both the quotient w / s (division rounds correctly, w and s are exact) and
//    what the text of the rounded decimal reads back as; its sign is x's, zero included.
//  - On the shortest decimal text T of x: T reads back as x, so |T - x| is at most half of x's
//    last place, 2^-53 |x|, and |T * s - y| <= 2^-53 |P| + 2^-53 m <= 2^-52 (1 + 2^-54) m, still
//    below 2^-51 m. T * s lies strictly on the same side of every half as y: T's half-even
//    rounding at n decimals is +-w / 10^n as well.
// Where x or y is below the normal range these errors are at most 2^-1075 * s instead, while m
// is then far below one and nearly a half away from any half.
// Everything assumes the default rounding mode and that each operation rounds on its own (no
// fused multiply-add across the product and the shift): half_even.cpp, which runs these steps
// over spans on vector units, is compiled with contraction off.
#include <cmath>
#include <cstddef>
#include <span>

namespace velkit {

// 10^n for n = 0 .. kExactPow10Max: the powers of ten a double holds exactly.
inline constexpr int kExactPow10Max = 22;
inline constexpr double kExactPow10[kExactPow10Max + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Adding and taking away 1.5 * 2^52 rounds a double of magnitude below 2^51 to a whole number,
// half to even: the sum's last place is one.
inline constexpr double kWholeShift = 0x1.8p52;

// The distance from a half a clear value keeps, relative to its magnitude.
inline constexpr double kHalfMargin = 0x1p-51;

// Both templates answer through a reference: vectors returned by value would be passed
// differently depending on the target.

// `whole` = a magnitude m (below 2^51) rounded to a whole number, half to even.
template <class D>
inline void roundToWhole(const D& m, D& whole) {
  whole = (m + kWholeShift) - kWholeShift;
}

// `clear` = whether a magnitude m, d = |m - whole| away from its whole number, is clear of every
// half; false for NaN and infinities (d is NaN). For vectors, a lane mask.
template <class D, class Mask>
inline void testClearOfHalf(const D& d, const D& m, Mask& clear) {
  clear = 0.5 - d > m * kHalfMargin;
}

// Whether x * scale (scale one of kExactPow10) is clear of a half; `whole` = |x * scale| rounded
// to a whole number.
inline bool clearOfHalf(double x, double scale, double& whole) {
  const double m = std::fabs(x * scale);
  roundToWhole(m, whole);
  bool clear = false;
  testClearOfHalf(std::fabs(m - whole), m, clear);
  return clear;
}

// x rounded at the decimals of `scale`, half to even, into `rounded`; true when x * scale is
// clear of a half, and only then is `rounded` the rounding.
inline bool roundClearOfHalf(double x, double scale, double& rounded) {
  double whole = 0;
  const bool clear = clearOfHalf(x, scale, whole);
  rounded = std::copysign(whole / scale, x);
  return clear;
}

// roundClearOfHalf at `digits` decimals; false as well for digits outside 0 .. kExactPow10Max.
inline bool roundClearAtDigits(double x, int digits, double& rounded) {
  return digits >= 0 && digits <= kExactPow10Max && roundClearOfHalf(x, kExactPow10[digits], rounded);
}

// The value whose halves are broken to even.
enum class HalfEvenOn {
  BinaryValue,   // the exact binary value, as pyRound
  ShortestText,  // the decimal value of the shortest text, as roundHalfEvenShortest
};

// out[i] = in[i] rounded at `digits` decimals, half to even on `on`'s value: bit for bit what
// the scalar rounding of each entry gives, vector units doing the entries clear of a half. `in`
// and `out` have the same length (else AssertionFailure) and are the same span or do not
// overlap. Gives the number of NaN entries written. Digits outside 0 .. kExactPow10Max go one
// entry at a time and throw where pyRound throws.
std::size_t roundHalfEven(std::span<const double> in, std::span<double> out, int digits,
                          HalfEvenOn on = HalfEvenOn::BinaryValue);

// x rounded at `digits` decimals, half to even on the decimal value of x's shortest text: 6498.575
// gives 6498.58 although its double lies just below the half. pyRound's answer for non-finite x
// and digits outside 0 .. 15.
double roundHalfEvenShortest(double x, int digits);

}  // namespace velkit
