/*
 * Checks the expansion of curly-brace groups into lists of words, and the limits that keep a short
 * word from growing into a huge list. The first table fixes order, nesting and the cases where
 * braces stay literal. The later tests feed words whose result count or depth is extreme and
 * expect either the exact count or a ValueError.
 */
#include <gtest/gtest.h>

#include "velkit/errors.hpp"
#include "velkit/expand.hpp"

using velkit::expand_string_curly_braces;

// The leftmost group varies slowest: "{a,b}{1,2}" gives a1, a2, b1, b2. A group without its own
// comma keeps its braces while a group inside it still expands, as "{{x,w}y}" shows.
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
  // Thirteen pairs give 2^13 = 8192 words, which must still be accepted; one more pair doubles
  // that and is refused.
  for (int i = 0; i < 13; ++i) fine += "{a,b}";
  EXPECT_EQ(expand_string_curly_braces(fine).size(), 8192u);
}

// Long and deeply nested words are read without deep recursion: each case answers, or is
// refused, without exhausting the stack (how their time grows is measured by bench_expand).
TEST(ExpandCurlyBraces, LongAndNestedWordsAreReadWithoutDeepRecursion) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string deepText = repeat("{", 100'000) + "x" + repeat("}", 100'000);
  struct Case {
    std::string word;
    // Each level of "{a," adds one alternative to the innermost two, so 500 levels give 501. The
    // last row makes 10,000 words of 8,001 bytes, about 80 MB.
    std::size_t results;  // 0: refused
  } cases[] = {
      {repeat("{A,B}", 40'000), 0},
      {repeat("{a,b}", 14) + repeat("{", 4000), 0},
      {repeat("{a,b}", 13) + repeat("{", 4000), 8192},
      {repeat("{a,", 100'000) + repeat("}", 100'000), 0},  // 100,001 alternatives
      {repeat("{a,", 500) + repeat("}", 500), 501},
      {deepText, 1},
      {repeat("x", 8000) + "{" + repeat("y,", 9'999) + "y}", 0},  // 10,000 results of 8 KB: too many bytes
  };
  for (const auto& c : cases) {
    // Words here run to hundreds of thousands of characters, so only the start goes into the
    // trace.
    SCOPED_TRACE(c.word.substr(0, 40));
    if (c.results == 0) {
      EXPECT_THROW(expand_string_curly_braces(c.word), velkit::ValueError);
    } else {
      EXPECT_EQ(expand_string_curly_braces(c.word).size(), c.results);
    }
  }
  // No group here holds a comma, so the single result must be the input unchanged.
  EXPECT_EQ(expand_string_curly_braces(deepText).front(), deepText);
  EXPECT_EQ(expand_string_curly_braces(repeat("{a,", 3) + repeat("}", 3)),
            (std::vector<std::string>{"a", "a", "a", ""}));
}
