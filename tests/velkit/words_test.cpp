#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velkit/errors.hpp"
#include "velkit/words.hpp"

using namespace velkit;

TEST(SplitWords, BlanksQuotesAndEscapes) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"add AAPL  MSFT", {"add", "AAPL", "MSFT"}},
      {"  ", {}},
      {"add \"bto 1 A sto 2 B\" X", {"add", "bto 1 A sto 2 B", "X"}},
      {"x \"\"", {"x", ""}},
      {R"(x "a \"q\" \\ b")", {"x", R"(a "q" \ b)"}},
      {"x ab\"c d\"e", {"x", "abc de"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitWords(c.line), c.words) << c.line;
}

TEST(SplitWords, UnterminatedQuoteIsASyntaxError) {
  EXPECT_THROW(splitWords("add \"AAPL"), LineSyntaxError);
}

TEST(QuoteWord, RoundTripsThroughSplit) {
  for (std::string w : {"AAPL", "", "BUY 1 X SELL 2 Y", "a\"b", "c\\d"}) {
    auto words = splitWords(quoteWord(w));
    ASSERT_EQ(words.size(), 1u) << w;
    EXPECT_EQ(words[0], w);
  }
  EXPECT_EQ(quoteWord("AAPL"), "AAPL");
  EXPECT_EQ(quoteWord("a b"), "\"a b\"");
}

TEST(JoinWords, RoundTripsThroughSplit) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {""}, {"", "AAPL"}, {"AAPL", "", "MSFT"}, {"BUY 1 X SELL 2 Y", "a\"b", "c\\d"}};
  for (const auto& words : lists) EXPECT_EQ(splitWords(joinWords(words)), words) << joinWords(words);
  EXPECT_EQ(joinWords({"AAPL", "a b"}), "AAPL \"a b\"");
}

TEST(SplitCommand, FirstWordAndRest) {
  EXPECT_EQ(splitCommand("  add  AAPL MSFT  "), (std::pair<std::string, std::string>{"add", "AAPL MSFT"}));
  EXPECT_EQ(splitCommand("grpfreeze"), (std::pair<std::string, std::string>{"grpfreeze", ""}));
}

// Text echoed to a terminal carries no control sequences and stays short.
TEST(Printable, EscapesControlsAndCutsLongTexts) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"add AAPL", "add AAPL"},
      {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
      {"a\tb\nc\rd\x7f", "a\\tb\\nc\\rd\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // letters beyond ASCII stay
      {"x\xc2\x9b" "31m", "x\\x9b31m"},                            // an 8-bit CSI written in UTF-8
      {std::string(1'000'000, 'a'), fmt::format("{:a>300}... (999700 more bytes)", "")},
      {fmt::format("{:a>299}\xc3\xa9" "b", ""), fmt::format("{:a>299}... (3 more bytes)", "")},
  };
  for (const auto& c : cases) EXPECT_EQ(velkit::printable(c.text), c.shown) << c.text.substr(0, 20);
}

// A log message keeps its line breaks and its length; every other control is escaped alike.
TEST(Printable, LinesKeepTheirBreaksAndAreNotCut) {
  EXPECT_EQ(velkit::printableLines("a\n\x1b[31mb\r\tc\xc2\x9b"), "a\n\\x1b[31mb\\r\\tc\\x9b");
  std::string longText(1000, 'a');
  EXPECT_EQ(velkit::printableLines(longText), longText);
}
