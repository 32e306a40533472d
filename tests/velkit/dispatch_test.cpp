// Converters and refusals of the dispatcher's argument descriptors.
#include "velkit/dispatch.hpp"
#include "velkit/words.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace {

using velkit::toWhole;

// The message a refused reading gives, or "accepted".
template <class F>
std::string refusal(F read) {
  try {
    read();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "accepted";
}

TEST(ToWhole, ReadsWholeNumbersInTheTargetsRange) {
  EXPECT_EQ(toWhole<long long>(" -42 "), -42);
  EXPECT_EQ(toWhole<long long>("+1_000_000"), 1'000'000);
  EXPECT_EQ(toWhole<long long>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(toWhole<long long>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(toWhole<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(toWhole<int>("-0"), 0);
  EXPECT_EQ(toWhole<std::int8_t>("-128"), -128);
  EXPECT_EQ(toWhole<int>("299", 1, 299), 299);
}

// Every refusal names the accepted range, whether the word is no number or one out of range;
// nothing is cast past its type.
TEST(ToWhole, RefusesWithTheAcceptedRange) {
  for (const char* word : {"99999999999999999999", "9223372036854775808", "-9223372036854775809", "12x", "1__0",
                           "_1", "1_", "- 1", "", "1.0"}) {
    EXPECT_EQ(refusal([word] { toWhole<long long>(word); }),
              "expected a whole number from -9223372036854775808 to 9223372036854775807")
        << word;
  }
  struct Case {
    std::function<void()> read;
    std::string message;
  } cases[] = {
      {[] { toWhole<int>("2147483648"); }, "expected a whole number from -2147483648 to 2147483647"},
      {[] { toWhole<std::int8_t>("-129"); }, "expected a whole number from -128 to 127"},
      {[] { toWhole<std::uint64_t>("-1"); }, "expected a whole number from 0 to 18446744073709551615"},
      {[] { toWhole<std::uint64_t>("18446744073709551616"); }, "expected a whole number from 0 to 18446744073709551615"},
      {[] { toWhole<int>("300", 1, 299); }, "expected a whole number from 1 to 299"},
      {[] { toWhole<int>("0", 1, 299); }, "expected a whole number from 1 to 299"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.read), c.message);
}

// Counts where any number past every real size means the same are held at the 64-bit bounds;
// the shape test says whether a word is a whole number at all, whatever its size.
TEST(ToWhole, HeldCountsAndTheShapeOfAWholeNumber) {
  struct Case {
    const char* word;
    std::optional<long long> held;
  } cases[] = {
      {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN}, {"9223372036854775808", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"-9223372036854775809", INT64_MIN}, {" 12 ", 12},
      {"-3", -3},                          {"1_000", 1000},                     {"1__0", std::nullopt},
      {"12x", std::nullopt},               {"", std::nullopt},                  {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(velkit::wholeHeld(c.word), c.held);
    EXPECT_EQ(velkit::looksWhole(c.word), c.held.has_value());
  }
}

// Digit fields of a fixed layout: digits alone, read only when the value fits under the bound.
TEST(DigitsValue, ReadsPlainDigitsUpToTheBound) {
  constexpr auto kAll = std::numeric_limits<unsigned long long>::max();
  struct Case {
    const char* text;
    unsigned long long hi;
    std::optional<unsigned long long> value;
    bool plain;
  } cases[] = {
      {"0", kAll, 0, true},
      {"000123", kAll, 123, true},
      {"18446744073709551615", kAll, kAll, true},
      {"18446744073709551616", kAll, std::nullopt, true},     // one past 64 bits
      {"99999999999999999999999", kAll, std::nullopt, true},  // far past 64 bits
      {"0000000000000000000000001", kAll, 1, true},           // leading zeros are no size
      {"9999999999", 9999999999, 9999999999, true},           // at the bound
      {"10000000000", 9999999999, std::nullopt, true},        // one past it
      {"7", 5, std::nullopt, true},                           // a single digit past a bound under 10
      {"", kAll, std::nullopt, false},
      {"+1", kAll, std::nullopt, false},
      {"-1", kAll, std::nullopt, false},
      {" 1", kAll, std::nullopt, false},
      {"1_000", kAll, std::nullopt, false},
      {"12a", kAll, std::nullopt, false},
      {"\xd9\xa3", kAll, std::nullopt, false},  // a digit of another script
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(velkit::digitsValue(c.text, c.hi), c.value);
    EXPECT_EQ(velkit::plainDigits(c.text), c.plain);
  }
}

// A real meant as a whole number is cut toward zero only when the result fits 64 bits.
TEST(WholeOfReal, CutsTowardZeroWithinSixtyFourBits) {
  struct Case {
    double x;
    std::optional<long long> whole;
  } cases[] = {
      {7.9, 7},
      {-7.9, -7},
      {-0.5, 0},
      {9.2e18, 9'200'000'000'000'000'000},
      {-0x1p63, INT64_MIN},
      {0x1p63, std::nullopt},  // one past the largest
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(velkit::wholeOfReal(c.x), c.whole) << c.x;
}

// A user variable read as a whole number: integers and reals are range-checked before any cast.
TEST(WholeValue, ReadsNumbersAndTextsWithinTheRange) {
  using velkit::Value;
  EXPECT_EQ(velkit::wholeValue("dte", Value(7), -10, 10), 7);
  EXPECT_EQ(velkit::wholeValue("dte", Value(-7.9), -10, 10), -7);
  EXPECT_EQ(velkit::wholeValue("dte", Value("3"), -10, 10), 3);
  EXPECT_EQ(velkit::wholeValue("n", Value(-0x1p63), INT64_MIN, INT64_MAX), INT64_MIN);
  struct Case {
    Value v;
    const char* message;
  } cases[] = {
      {Value(1e300), "invalid value for dte: '1e+300' (expected a whole number from -10 to 10)"},
      {Value(-1e300), "invalid value for dte: '-1e+300' (expected a whole number from -10 to 10)"},
      {Value(9.3e18), "invalid value for dte: '9.3e+18' (expected a whole number from -10 to 10)"},
      {Value(11.0), "invalid value for dte: '11.0' (expected a whole number from -10 to 10)"},
      {Value(std::numeric_limits<double>::infinity()), "invalid value for dte: 'null' (expected a whole number"},
      {Value(9223372036854775807LL), "invalid value for dte: '9223372036854775807' (expected a whole number from -10"},
      {Value(18446744073709551615ULL), "invalid value for dte: '18446744073709551615' (expected a whole number"},
      {Value("9223372036854775807"), "invalid value for dte: '9223372036854775807' (expected a whole number"},
      {Value("x"), "invalid value for dte: 'x' (expected a whole number from -10 to 10)"},
      {Value(true), "invalid value for dte: 'true' (expected a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.dump());
    EXPECT_EQ(refusal([&] { velkit::wholeValue("dte", c.v, -10, 10); }).rfind(c.message, 0), 0u)
        << refusal([&] { velkit::wholeValue("dte", c.v, -10, 10); });
  }
}

// Reals read as a decimal number: subnormals read, misplaced underscores and overflow refused.
TEST(ToFloat, ReadsDecimalRealsAndRefusesOverflowWithTheRange) {
  EXPECT_EQ(velkit::toFloat("1e-320"), 1e-320);
  EXPECT_EQ(velkit::toFloat(" -2.5e3 "), -2500.0);
  EXPECT_EQ(velkit::toFloat("1e-400"), 0.0);
  EXPECT_EQ(velkit::toFloat("1.7976931348623157e308"), 1.7976931348623157e308);
  for (const char* word : {"_1_", "0x10", "1.2.3", "e5", "", "1e"})
    EXPECT_EQ(refusal([word] { velkit::toFloat(word); }).rfind("not a number: ", 0), 0u) << word;
  for (const char* word : {"1e309", "-1e400"})
    EXPECT_EQ(refusal([word] { velkit::toFloat(word); }),
              std::string("number out of range: ") + word +
                  " (the range is -1.7976931348623157e+308 to 1.7976931348623157e+308)");
}

// Whole and real words follow one underscore rule: single underscores between digits only.
TEST(NumberWords, UnderscoresStandBetweenDigitsInEveryReader) {
  struct Case {
    const char* word;
    std::optional<long long> whole;  // none: toInt refuses it
    std::optional<double> real;      // none: toFloat refuses it
  } cases[] = {
      {"1_000", 1000, 1000.0},       {"-1_0", -10, -10.0},         {"1_000.5", std::nullopt, 1000.5},
      {"2_5e3", std::nullopt, 25000.0}, {"1e1_0", std::nullopt, 1e10}, {"1_0.2_5", std::nullopt, 10.25},
      {"_1", std::nullopt, std::nullopt},   {"1_", std::nullopt, std::nullopt},  {"1__0", std::nullopt, std::nullopt},
      {"1_.5", std::nullopt, std::nullopt}, {"1._5", std::nullopt, std::nullopt}, {"1e_5", std::nullopt, std::nullopt},
      {"1_e5", std::nullopt, std::nullopt}, {"-_1", std::nullopt, std::nullopt},  {"in_f", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    if (c.whole) EXPECT_EQ(velkit::toInt(c.word), *c.whole);
    else EXPECT_THROW(velkit::toInt(c.word), velkit::ValueError);
    if (c.real) EXPECT_EQ(velkit::toFloat(c.word), *c.real);
    else EXPECT_THROW(velkit::toFloat(c.word), velkit::ValueError);
    EXPECT_EQ(velkit::digitUnderscoresRemoved(c.word).has_value(), c.real.has_value());
  }
}

// A command's words are refused naming the argument, the word and what was expected.
TEST(ArgumentRefusals, NameTheArgumentAndWhatWasExpected) {
  long long id = 0;
  std::string action;
  auto idArg = velkit::arg("id", id, velkit::toInt);
  auto actionArg = velkit::arg("action", action, {.verify = [](const std::string& a) { return a == "start"; },
                                                  .expected = "one of start"});
  auto bareArg = velkit::arg("action", action, {.verify = [](const std::string& a) { return a == "start"; }});
  struct Case {
    std::function<void()> bind;
    std::string message;
  } cases[] = {
      {[&] { idArg.fromWord("99999999999999999999"); },
       "invalid value for id: '99999999999999999999' (expected a whole number from -9223372036854775808 to "
       "9223372036854775807)"},
      {[&] { actionArg.fromWord("go"); }, "invalid value for action: 'go' (expected one of start)"},
      {[&] { bareArg.fromWord("go"); }, "invalid value for action: 'go' (not accepted)"},
  };
  for (const auto& c : cases) {
    try {
      c.bind();
      ADD_FAILURE() << "accepted; wanted " << c.message;
    } catch (const velkit::ArgumentError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try {
    velkit::wholeArgument<long long>("order id", "1e99", 0);
    ADD_FAILURE() << "accepted";
  } catch (const velkit::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "invalid value for order id: '1e99' (expected a whole number from 0 to 9223372036854775807)");
  }
  actionArg.fromWord("start");
  EXPECT_EQ(action, "start");
}

}  // namespace
