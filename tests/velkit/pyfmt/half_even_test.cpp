#include "velkit/pyfmt/half_even.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

using namespace velkit;

namespace {

constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Clear values of every size first, then decimal halves at 0 to 22 decimals with the doubles
// around them (both sides of the margin), then zeros, tiny, huge and non-finite values. Its
// length is no multiple of any vector width.
std::vector<double> valueTable() {
  std::vector<double> xs;
  std::mt19937_64 rng(38);
  std::uniform_real_distribution<double> exponent(-25, 25);
  for (int k = 0; k < 3000; ++k) xs.push_back(std::pow(10.0, exponent(rng)) * (rng() % 2 ? 1 : -1));
  for (int n = 0; n <= kExactPow10Max; ++n)
    for (double whole : {0.0, 1.0, 2.0, 7.0, 12345.0, 9999999.0, 123456789012.0, 0x1p49, 0x1p50})
      for (double sign : {1.0, -1.0}) {
        double x = sign * (whole + 0.5) / std::pow(10.0, n), up = x, down = x;
        xs.push_back(x);
        for (int k = 0; k < 6; ++k) {
          xs.push_back(up = std::nextafter(up, kInfinity));
          xs.push_back(down = std::nextafter(down, -kInfinity));
        }
      }
  for (double x : {0.0, -0.0, 5e-324, -5e-324, 1e-310, 2.2250738585072014e-308, 0.3, -0.3, 2.675, -2.675, 6498.575,
                   1e15, 0x1p50, 0x1p51, 0x1p52, 0x1p53, 9007199254740993.0, 1e22, -1e22, 1e300, -1e300,
                   1.7976931348623157e308, -1.7976931348623157e308, kInfinity, -kInfinity, kQuietNaN, -kQuietNaN})
    xs.push_back(x);
  if (xs.size() % 8 == 0) xs.push_back(1.25);
  return xs;
}

// The bits of a rounding, every NaN alike; nothing where it throws.
std::optional<std::uint64_t> bitsOf(double r) {
  if (std::isnan(r)) r = kQuietNaN;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &r, sizeof r);
  return bits;
}

double (*scalarOf(HalfEvenOn on))(double, int) {
  if (on == HalfEvenOn::ShortestText) return roundHalfEvenShortest;
  return [](double x, int digits) { return pyRound(x, digits); };
}

// Rounds xs[first .. first + length) as a span and checks every entry, and the NaN count,
// against the scalar rounding.
void expectSpanAgrees(const std::vector<double>& xs, std::size_t first, std::size_t length, int digits, HalfEvenOn on) {
  const std::span<const double> in(xs.data() + first, length);
  std::vector<std::optional<std::uint64_t>> want;
  std::size_t nans = 0;
  bool throws = false;
  for (double x : in) {
    try {
      const double r = scalarOf(on)(x, digits);
      nans += std::isnan(r);
      want.push_back(bitsOf(r));
    } catch (const ValueError&) {
      throws = true;
    }
  }
  std::vector<double> out(length, -1.0);
  if (throws) {
    EXPECT_THROW(roundHalfEven(in, out, digits, on), ValueError) << "at " << digits << " from " << first;
    return;
  }
  EXPECT_EQ(roundHalfEven(in, out, digits, on), nans) << "NaN count at " << digits << " from " << first;
  for (std::size_t i = 0; i < length; ++i)
    ASSERT_EQ(bitsOf(out[i]), want[i]) << std::setprecision(17) << in[i] << " at " << digits << " decimals, entry "
                                       << first + i << " of a span of " << length;
}

constexpr int kDigits[] = {-3, -1, 0, 1, 2, 3, 4, 6, 8, 10, 15, 16, 22, 23, 30};

// Spans starting at several offsets (shifting which entries fall in vector lanes and which in
// the tails) with lengths around the vector widths and the block length.
constexpr std::size_t kStarts[] = {0, 1, 3, 2998, 3005};
constexpr std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 17, 255, 256, 257, 601};

}  // namespace

TEST(RoundHalfEvenSpan, AgreesBitForBitWithScalarRounding) {
  const std::vector<double> xs = valueTable();
  for (HalfEvenOn on : {HalfEvenOn::BinaryValue, HalfEvenOn::ShortestText})
    for (int digits : kDigits) {
      SCOPED_TRACE(on == HalfEvenOn::ShortestText ? "shortest text" : "binary value");
      expectSpanAgrees(xs, 0, xs.size(), digits, on);
      for (std::size_t first : kStarts)
        for (std::size_t length : kLengths)
          if (first + length <= xs.size()) expectSpanAgrees(xs, first, length, digits, on);
    }
}

TEST(RoundHalfEvenSpan, RoundsInPlace) {
  const std::vector<double> xs = valueTable();
  for (int digits : {0, 2, 7, -2}) {
    std::vector<double> apart(xs.size()), inPlace = xs;
    const std::size_t nans = roundHalfEven(xs, apart, digits);
    EXPECT_EQ(roundHalfEven(inPlace, inPlace, digits), nans);
    EXPECT_EQ(std::memcmp(apart.data(), inPlace.data(), xs.size() * sizeof(double)), 0) << "at " << digits;
  }
}

TEST(RoundHalfEvenSpan, RefusesSpansOfDifferentLengths) {
  std::vector<double> in(5, 1.5), out(4);
  EXPECT_THROW(roundHalfEven(in, out, 2), AssertionFailure);
}

// A decimal half of the shortest text goes to the even digit, whichever side of it the double
// lies; elsewhere the answer is the binary value's.
TEST(RoundHalfEvenShortest, DecidesHalvesOnTheShortestText) {
  struct Case {
    double x;
    int digits;
    double want;
  } cases[] = {
      {6498.575, 2, 6498.58}, {2.675, 2, 2.68},  {-2.675, 2, -2.68}, {0.125, 2, 0.12}, {0.375, 2, 0.38},
      {9.995, 2, 10.0},       {0.5, 0, 0.0},     {2.5, 0, 2.0},      {-1.5, 0, -2.0},  {0.05, 1, 0.0},
      {2.6751, 2, 2.68},      {1.0005, 3, 1.0},  {1250.0, -2, 1200}, {2.675, 16, 2.675},
  };
  for (const auto& c : cases)
    EXPECT_EQ(roundHalfEvenShortest(c.x, c.digits), c.want) << std::setprecision(17) << c.x << " at " << c.digits;
  EXPECT_EQ(pyRound(6498.575, 2), 6498.57);
  EXPECT_TRUE(std::signbit(roundHalfEvenShortest(-0.05, 1)));
  EXPECT_TRUE(std::isnan(roundHalfEvenShortest(kQuietNaN, 2)));
  EXPECT_EQ(roundHalfEvenShortest(-kInfinity, 2), -kInfinity);
}
