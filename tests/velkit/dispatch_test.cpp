// Converters and refusals of the dispatcher's argument descriptors.
#include "velkit/dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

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
