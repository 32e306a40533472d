/*
 * Pins the text formatting, repr, rounding, parsing, slicing and UTF-8 counting helpers to
 * Python's behaviour. The tests run tables of inputs with literal expected results, and failures
 * name the input where the table alone would not show it. Rounding is also checked against a
 * second implementation: pyRound must match pyRoundExact bit for bit, and roundClearOfHalf must
 * match it for values it accepts. The tests share only the two constants for NaN and infinity, so
 * they can run in any order.
 */
#include "velkit/pyfmt/pyfmt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "velkit/errors.hpp"
#include "velkit/pyfmt/half_even.hpp"

using namespace velkit;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// Width counts the whole text, sign and separators included. With 012,.1f the zeros are grouped
// along with the digits: 1234.5 becomes 00,001,234.5, twelve characters, and for -1234.5 the sign
// takes the place of one zero.
TEST(PyFormat, FloatSpecs) {
  struct Case {
    // Negative zero, NaN and the infinities are valid inputs here. The sign of -0.004 survives
    // rounding as -0.00 unless the spec starts with z.
    double x;
    const char* fmtSpec;
    const char* text;
  } cases[] = {
      // rounding happens on the exact binary value, ties to even
      {2.675, ".2f", "2.67"},
      {0.125, ".2f", "0.12"},
      {2.5, ".0f", "2"},
      {3.5, ".0f", "4"},
      {-0.004, ".2f", "-0.00"},
      {-0.004, "z.2f", "0.00"},
      // grouping and percent
      {1234567.891, ",", "1,234,567.891"},
      {1234567.891, ",.2f", "1,234,567.89"},
      {-1234.5, ",.2f", "-1,234.50"},
      {1234.5, ",.0f", "1,234"},
      {2.5, ",.0f", "2"},
      {10000000000.0, ",.0f", "10,000,000,000"},
      {1234.5, "_.1f", "1_234.5"},
      {0.12345, ".2%", "12.35%"},
      {1.0, ".0%", "100%"},
      {-0.5, ",.1%", "-50.0%"},
      // no type: repr-like, or general with a dot kept on whole numbers
      {1e+16, "", "1e+16"},
      {1e-05, "", "1e-05"},
      {0.0001, "", "0.0001"},
      {123456789012345.0, "", "123456789012345.0"},
      {1234567.0, ",", "1,234,567.0"},
      {1e+22, ",", "1e+22"},
      {1.5, ".3", "1.5"},
      {123.0, ".2", "1.2e+02"},
      {12.0, ".3", "12.0"},
      {3.0, ".0", "3e+00"},
      // general and exponent types
      {1234.5, ".10g", "1234.5"},
      {10000000000.0, ",.10g", "1e+10"},
      {1000000000.0, ",.10g", "1,000,000,000"},
      {1e-05, ",.10g", "1e-05"},
      {2.675, ",.10g", "2.675"},
      {0.0, "g", "0"},
      {-0.0, "g", "-0"},
      {1234567.0, "g", "1.23457e+06"},
      {1.0, "#g", "1.00000"},
      {1234.5678, "e", "1.234568e+03"},
      {1234.5678, ".2E", "1.23E+03"},
      {1.0, "#.0e", "1.e+00"},
      {1234.5, "#.0f", "1234."},
      // fill, alignment, sign, zero padding
      {1.5, "10.2f", "      1.50"},
      {1.5, "<10.2f", "1.50      "},
      {1.5, "^10.2f", "   1.50   "},
      {-1.5, "=10.2f", "-     1.50"},
      {-1.5, "010.2f", "-000001.50"},
      {1234.5, "012,.1f", "00,001,234.5"},
      {-1234.5, "012,.1f", "-0,001,234.5"},
      {1.0, "*^9.2f", "**1.00***"},
      {1.0, "+.1f", "+1.0"},
      {1.0, " .1f", " 1.0"},
      // non-finite
      {kNaN, ".2f", "nan"},
      {kInf, ",.2f", "inf"},
      {-kInf, "", "-inf"},
      {kNaN, ".2%", "nan%"},
      {kInf, "F", "INF"},
      {kNaN, "+", "+nan"},
      {kNaN, "08.2f", "00000nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(pyFormat(c.x, c.fmtSpec), c.text) << c.x << " " << c.fmtSpec;
}

// Integers take the float codes as well, so 5 with .2f gives 5.00. Zero padding may exceed the
// width: 1234 with 08, would begin with a comma at eight characters, so one more zero makes it
// 0,001,234, nine characters.
TEST(PyFormat, IntegerAndTextSpecs) {
  struct IntCase {
    // The smallest 64-bit value is in the table because its magnitude does not fit in int64_t;
    // negating it before taking the digits would overflow.
    std::int64_t x;
    const char* fmtSpec;
    const char* text;
  } ints[] = {
      {1234567, ",", "1,234,567"},
      {1234567, ",d", "1,234,567"},
      {-42, "+d", "-42"},
      {42, "06d", "000042"},
      {1234, "08,", "0,001,234"},
      {1234, "_", "1_234"},
      {5, ".2f", "5.00"},
      {1234, ",.2f", "1,234.00"},
      {3, "%", "300.000000%"},
      {-7, "^7", "  -7   "},
      {0, "", "0"},
      {std::numeric_limits<std::int64_t>::min(), ",", "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : ints) EXPECT_EQ(pyFormat(c.x, c.fmtSpec), c.text) << c.x << " " << c.fmtSpec;

  // Text aligns left by default, while numbers align right. Width and precision count code points:
  // é takes two bytes, yet *>3 still adds two fill characters.
  struct TextCase {
    const char* s;
    const char* fmtSpec;
    const char* text;
  } texts[] = {
      {"ab", "5", "ab   "},     {"ab", ">5", "   ab"}, {"ab", "^6", "  ab  "},
      {"abcdef", ".3", "abc"}, {"é", "*>3", "**é"},   {"x", "", "x"},
  };
  // The explicit string_view selects the text overload instead of leaving the choice to
  // conversions from const char*.
  for (const auto& c : texts) EXPECT_EQ(pyFormat(std::string_view(c.s), c.fmtSpec), c.text) << c.s << " " << c.fmtSpec;
}

// A bool prints as True only with an empty spec; with >3 it is formatted as the integer 1. Null
// accepts the empty spec alone and throws for a width.
TEST(PyFormat, ValuesDispatchOnTheirKind) {
  EXPECT_EQ(pyFormat(Value(10), ",.2f"), "10.00");
  EXPECT_EQ(pyFormat(Value(10.0), ""), "10.0");
  EXPECT_EQ(pyFormat(Value("abc"), ">4"), " abc");
  EXPECT_EQ(pyFormat(Value(true), ""), "True");
  EXPECT_EQ(pyFormat(Value(true), ">3"), "  1");
  EXPECT_EQ(pyFormat(Value(nullptr), ""), "None");
  EXPECT_THROW(pyFormat(Value(nullptr), ">5"), ValueError);
}

TEST(PyFormat, InvalidSpecsThrow) {
  struct Case {
    const char* fmtSpec;
    const char* message;
  } cases[] = {
      {"d", "Unknown format code 'd' for object of type 'float'"},
      {".f", "Format specifier missing precision"},
      {",_f", "Cannot specify both ',' and '_'."},
      {"10.2fx", "Invalid format specifier '10.2fx' for object of type 'float'"},
  };
  for (const auto& c : cases) {
    try {
      pyFormat(1.0, c.fmtSpec);
      // Reached only when the call did not throw. The failure is recorded without leaving the
      // loop, so the remaining specs are still tried.
      ADD_FAILURE() << c.fmtSpec;
    } catch (const ValueError& e) {
      // The wording is part of the contract, including the full spec quoted back for trailing
      // characters such as the x in 10.2fx.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A precision needs a float code on an integer: .2f is accepted in the test above, a bare .2 is
  // not.
  EXPECT_THROW(pyFormat(std::int64_t{1}, ".2"), ValueError);
  // Python writes hexadecimal for this code; here it is refused.
  EXPECT_THROW(pyFormat(std::int64_t{1}, "x"), ValueError);
  // Grouping, sign and the = alignment only have a meaning for numbers, so text refuses them.
  EXPECT_THROW(pyFormat(std::string_view("a"), ","), ValueError);
  EXPECT_THROW(pyFormat(std::string_view("a"), "+"), ValueError);
  EXPECT_THROW(pyFormat(std::string_view("a"), "=5"), ValueError);
}

// The rows sit on both sides of the two switches to exponent form: 9999999999999998.0 stays
// positional and 1e+16 does not, 0.0001 stays positional and 1e-05 does not. Digits are the fewest
// that read back as the same double, which for 0.30000000000000004 means all seventeen.
TEST(PyRepr, ShortestRoundTripWithPythonThresholds) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {1e+16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {123456789012345.0, "123456789012345.0"},
      {1.5e+300, "1.5e+300"},
      {5e-324, "5e-324"},
      {1.152921504606847e+18, "1.152921504606847e+18"},
      {0.30000000000000004, "0.30000000000000004"},
      {kNaN, "nan"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(pyRepr(c.x), c.text);
}

// The double nearest 2.675 lies slightly below it, so two decimals give 2.67, while 0.125 is exact
// and goes to the even 0.12. Negative digits round left of the point: 1250 at -2 is a tie between
// 12 and 13 hundreds and gives 1200, but 1250.0001 gives 1300.
TEST(PyRound, HalfEvenOnTheExactBinaryValue) {
  struct Case {
    double x;
    int ndigits;
    double rounded;
  } cases[] = {
      {2.675, 2, 2.67},        {0.125, 2, 0.12},        {0.375, 2, 0.38},          {2.5, 0, 2.0},
      {3.5, 0, 4.0},           {-2.5, 0, -2.0},         {1250.0, -2, 1200.0},      {1350.0, -2, 1400.0},
      {1250.0001, -2, 1300.0}, {-1250.0, -2, -1200.0},  {1.23456789, 5, 1.23457},  {5e-324, 2, 0.0},
      {123.456, -1, 120.0},    {99999.0, -5, 100000.0}, {50000.0, -5, 0.0},        {150000.0, -5, 200000.0},
      {1e+300, -300, 1e+300},  {1.5, 400, 1.5},
  };
  for (const auto& c : cases) EXPECT_EQ(pyRound(c.x, c.ndigits), c.rounded) << c.x << " " << c.ndigits;
  // Equality treats 0.0 and -0.0 as the same, so the kept sign needs its own check.
  EXPECT_TRUE(std::signbit(pyRound(-0.4, 0)));
  EXPECT_TRUE(std::isnan(pyRound(kNaN, 2)));
  // The largest double would round to 2e308, which no double can hold, so the call throws instead
  // of returning infinity.
  EXPECT_THROW(pyRound(1.7976931348623157e308, -308), ValueError);
}

// The arithmetic rounding answers bit for bit what the decimal text answers (or throws where it
// throws): on decimal halves, a few last places either side of them (reaching both sides of the
// margin), random values of every size, zeros, tiny, huge and non-finite values.
TEST(PyRound, ArithmeticAgreesWithTheDecimalText) {
  std::vector<double> xs = {0.0,    -0.0,     5e-324,  -5e-324, 1e-310, 2.2250738585072014e-308, 1e-20, -1e-9,
                            0.3,    -0.3,     0.5,     -0.5,    1.5,    2.675,                   -2.675, 0.125,
                            1e15,   0x1p50,   0x1p51,  0x1p52,  0x1p53, 9007199254740993.0,      1e22,   -1e22,
                            1e300,  -1e300,   1.7976931348623157e308,   -1.7976931348623157e308, kInf,   -kInf,
                            kNaN,   -kNaN};
  for (int n = 0; n <= 20; ++n)
    for (double whole : {0.0, 1.0, 2.0, 7.0, 12345.0, 9999999.0, 123456789012.0, 0x1p49, 0x1p50})
      for (double sign : {1.0, -1.0}) {
        // (whole + 0.5) / 10^n, and the doubles around it.
        double x = sign * (whole + 0.5) / std::pow(10.0, n), up = x, down = x;
        xs.push_back(x);
        // Both variables carry their last result forward, so each pass moves one double further
        // from x on either side, twelve steps in all.
        for (int k = 0; k < 12; ++k) xs.push_back(up = std::nextafter(up, kInf)), xs.push_back(down = std::nextafter(down, -kInf));
      }
  std::mt19937_64 rng(28);
  // Drawing the exponent rather than the value spreads the magnitudes evenly over the decades from
  // 1e-25 to 1e25; a uniform value would nearly always land in the top ones.
  std::uniform_real_distribution<double> exponent(-25, 25);
  for (int k = 0; k < 20000; ++k) xs.push_back(std::pow(10.0, exponent(rng)) * (rng() % 2 ? 1 : -1));

  // Reduces a call to something comparable with ==. Bits keep 0.0 and -0.0 apart, NaNs are first
  // mapped to one pattern because their payloads may differ, and a throw becomes nullopt, which
  // equals only another throw.
  auto outcome = [](double (*round)(double, int), double x, int n) -> std::optional<std::uint64_t> {
    try {
      double r = round(x, n);
      if (std::isnan(r)) r = kNaN;
      std::uint64_t bits = 0;
      std::memcpy(&bits, &r, sizeof r);
      return bits;
    } catch (const ValueError&) {
      return std::nullopt;
    }
  };
  for (double x : xs)
    for (int n = -3; n <= 24; ++n) {
      // An ASSERT stops at the first mismatch; with over 29,000 values at 28 digit counts, a
      // systematic error would otherwise flood the log.
      ASSERT_EQ(outcome(pyRound, x, n), outcome(pyRoundExact, x, n)) << std::setprecision(17) << x << " at " << n;
    }
}

// Which values count as clear of a half: the margin grows with the magnitude (a quarter at 2^49,
// a half at 2^50), and a clear value is rounded with its sign.
TEST(PyRound, MarginSeparatesClearValuesFromNearHalves) {
  struct Case {
    double x;
    // Serves as an index into kExactPow10, so it must not be negative.
    int n;
    // A distance equal to the margin is not clear. At 2^49 the margin is 0.25: adding 0.125 leaves
    // 0.375 to the half and is clear, adding 0.25 leaves exactly 0.25 and is not.
    bool clear;
  } cases[] = {
      {0.5, 0, false},           {0.25, 0, true},           {2.675, 2, false},         {2.6751, 2, true},
      {-2.675, 2, false},        {1e14, 1, true},           {1e15, 1, false},          {0x1p50, 0, false},
      {0x1p49, 1, false},        {0x1p49 + 0.125, 0, true}, {0x1p49 + 0.25, 0, false}, {0x1p49 + 0.375, 0, false},
      {-0.3, 3, true},           {kNaN, 2, false},          {kInf, 2, false},          {1.7976931348623157e308, 1, false},
  };
  for (const auto& c : cases) {
    double rounded = 0;
    EXPECT_EQ(roundClearOfHalf(c.x, kExactPow10[c.n], rounded), c.clear) << std::setprecision(17) << c.x << " at " << c.n;
    // The output is compared only after a true result; for the other rows the test expects nothing
    // of it.
    if (c.clear) {
      EXPECT_EQ(rounded, pyRoundExact(c.x, c.n)) << c.x;
    }
  }
  double rounded = 0;
  EXPECT_TRUE(roundClearOfHalf(-0.3, 1e0, rounded));
  EXPECT_TRUE(std::signbit(rounded));
}

// str and repr differ only for text at the top level. Inside a list or object the elements are
// written as repr in both forms, so 'x' keeps its quotes.
TEST(PyText, ValuesInPythonStyle) {
  Value nested = Value::parse(R"({"a": 1, "b": [1.0, "x", null, true], "c": {"d": false}})");
  struct Case {
    Value v;
    const char* str;
    const char* repr;
  } cases[] = {
      {Value(nullptr), "None", "None"},
      {Value(true), "True", "True"},
      {Value(10), "10", "10"},
      {Value(10.0), "10.0", "10.0"},
      {Value(1e16), "1e+16", "1e+16"},
      {Value("it's"), "it's", R"("it's")"},
      {Value::array(), "[]", "[]"},
      {Value::object(), "{}", "{}"},
      {Value::array({1, 2}), "[1, 2]", "[1, 2]"},
      {nested, "{'a': 1, 'b': [1.0, 'x', None, True], 'c': {'d': False}}",
       "{'a': 1, 'b': [1.0, 'x', None, True], 'c': {'d': False}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pyStr(c.v), c.str);
    EXPECT_EQ(pyRepr(c.v), c.repr);
  }
  EXPECT_EQ(pyTupleRepr({}), "()");
  // The trailing comma is what tells a tuple of one from a parenthesised value.
  EXPECT_EQ(pyTupleRepr({Value(1)}), "(1,)");
  EXPECT_EQ(pyTupleRepr({Value(1), Value("a")}), "(1, 'a')");
  // An empty set cannot be written {} because that is Python's empty dict.
  EXPECT_EQ(pySetRepr({}), "set()");
  EXPECT_EQ(pySetRepr({Value("AAPL"), Value("MSFT")}), "{'AAPL', 'MSFT'}");
}

// Single quotes are used unless the text holds a single quote and no double one; with both
// present, the single quote is escaped. Escapes name code points, not bytes: the no-break space is
// two bytes in UTF-8 but comes out as one \xa0, while é is printable and stays.
TEST(PyText, TextReprQuotesAndEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"it's", R"("it's")"},
      {R"(say "hi")", R"('say "hi"')"},
      {R"(both ' and ")", R"('both \' and "')"},
      {"a\\b\n\t\x01", R"('a\\b\n\t\x01')"},
      {"é\u00a0x", R"('é\xa0x')"},
  };
  for (const auto& c : cases) EXPECT_EQ(pyReprText(c.in), c.out);
}

// Surrounding spaces, a sign, leading zeros and single underscores between digits are accepted.
// The last bad text is one past the largest int64_t and must throw rather than wrap, unlike
// Python's unbounded int.
TEST(PyParse, StrictIntegers) {
  struct Case {
    const char* text;
    std::int64_t value;
  } good[] = {{"1", 1}, {"  -42 ", -42}, {"+7", 7}, {"1_000", 1000}, {"007", 7}, {"0", 0},
              {"9223372036854775807", 9223372036854775807}};
  for (const auto& c : good) EXPECT_EQ(pyInt(c.text), c.value) << c.text;
  for (const char* bad : {"", " ", "1.5", "1__0", "_1", "1_", "0x10", "1e3", "--1", "+", "9223372036854775808"})
    EXPECT_THROW(pyInt(bad), ValueError) << bad;
  try {
    pyInt("abc");
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: 'abc'");
  }
}

// An exponent out of range gives infinity, not an error. Underscores need a digit on both sides,
// in the exponent too, so 1e5_0 is 1e50 while 1._5 is refused. Hexadecimal floats are refused
// although strtod would read them.
TEST(PyParse, StrictFloats) {
  struct Case {
    const char* text;
    double value;
  } good[] = {{"1.5", 1.5},   {" -2.5e3 ", -2500.0}, {"1_000.5", 1000.5}, {".5", 0.5},         {"5.", 5.0},
              {"1e400", kInf}, {"-1e400", -kInf},     {"1E-3", 0.001},     {"+inf", kInf},      {"-Infinity", -kInf},
              {"1e5_0", 1e50}};
  for (const auto& c : good) EXPECT_EQ(pyFloat(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isnan(pyFloat("nAn")));
  for (const char* bad : {"", ".", "e5", "1e", "1._5", "1_.5", "_1.5", "inff", "1.5x", "0x1p3", "in f", "1,5"})
    EXPECT_THROW(pyFloat(bad), ValueError) << bad;
  try {
    pyFloat("1,5");
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: '1,5'");
  }
}

// An empty field stands for an omitted bound or step. Negative bounds count from the end, so -2
// with length 5 starts at 3, and bounds outside the sequence are clamped: start 10 with step -2
// begins at 4 and gives 4, 2, 0.
TEST(PySlices, IndexesLikePython) {
  using V = std::vector<std::size_t>;
  using S = PySlice;
  struct Case {
    S slice;
    std::size_t length;
    V indexes;
  } cases[] = {
      {S{}, 5, {0, 1, 2, 3, 4}},
      {S{1, 3, {}}, 5, {1, 2}},
      {S{-2, {}, {}}, 5, {3, 4}},
      {S{{}, {}, -1}, 5, {4, 3, 2, 1, 0}},
      {S{{}, {}, 2}, 5, {0, 2, 4}},
      {S{10, {}, -2}, 5, {4, 2, 0}},
      {S{-10, 2, {}}, 5, {0, 1}},
      {S{3, 1, {}}, 5, {}},
      {S{{}, -1, {}}, 0, {}},
      {S{4, {}, -3}, 5, {4, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(pySliceIndexes(c.slice, c.length), c.indexes);
  // A step of zero would never advance, so it is refused.
  EXPECT_THROW(pySliceIndexes(S{{}, {}, 0}, 3), ValueError);
  EXPECT_EQ(pySlice(std::vector<int>{1, 2, 3}, S{{}, {}, -1}), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(pySlice(std::string_view("héllo"), S{1, 3, {}}), "él");
  // The four characters take one, two, three and four bytes. Reversing by bytes would break the
  // last three, so text must be sliced by code point.
  EXPECT_EQ(pySlice(std::string_view("aé€😀"), S{{}, {}, -1}), "😀€éa");
}

TEST(Utf8, CountsCodePoints) {
  EXPECT_EQ(utf8Length(""), 0u);
  EXPECT_EQ(utf8Length("abc"), 3u);
  // Ten bytes, four code points.
  EXPECT_EQ(utf8Length("aé€😀"), 4u);
}
