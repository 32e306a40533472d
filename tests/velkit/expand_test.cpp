#include <gtest/gtest.h>

#include "velkit/errors.hpp"
#include "velkit/expand.hpp"

using velkit::expand_string_curly_braces;

TEST(ExpandCurlyBraces, AlternativesInWrittenOrder) {
  using List = std::vector<std::string>;
  struct Case {
    const char* word;
    List out;
  } cases[] = {
      {"AAPL", {"AAPL"}},
      {"", {""}},
      {"{AAPL,MSFT}", {"AAPL", "MSFT"}},
      {"$5_000", {"$5_000"}},
      {"{$5_000,$9_000}", {"$5_000", "$9_000"}},
      {"SPY{240,250}C", {"SPY240C", "SPY250C"}},
      {"{a,b}{1,2}", {"a1", "a2", "b1", "b2"}},
      {"{a,b{1,2}}", {"a", "b1", "b2"}},
      {"{a,}", {"a", ""}},
      {"{,}", {"", ""}},
      {"{hello world,bye}", {"hello world", "bye"}},
      // no comma at the group's own level, or unbalanced: literal
      {"{a}", {"{a}"}},
      {"{}", {"{}"}},
      {"{a,b", {"{a,b"}},
      {"a,b}", {"a,b}"}},
      {"{{a,b}", {"{a", "{b"}},
      {"{a}{b,c}", {"{a}b", "{a}c"}},
      {"{{x,w}y}", {"{xy}", "{wy}"}},
      {"{{x,w}y,z}", {"xy", "wy", "z"}},
      {"x{a,b}y{c,d}z", {"xaycz", "xaydz", "xbycz", "xbydz"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_string_curly_braces(c.word), c.out) << c.word;
}

TEST(ExpandCurlyBraces, RefusesAnExplosiveWord) {
  std::string word;
  for (int i = 0; i < 14; ++i) word += "{a,b}";  // 16384 alternatives
  EXPECT_THROW(expand_string_curly_braces(word), velkit::ValueError);
  std::string fine;
  for (int i = 0; i < 13; ++i) fine += "{a,b}";
  EXPECT_EQ(expand_string_curly_braces(fine).size(), 8192u);
}
