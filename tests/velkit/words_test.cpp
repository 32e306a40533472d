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

// Raw bytes that are no UTF-8 (a lone 8-bit CSI, a cut or overlong sequence, a surrogate) are
// escaped byte by byte, C1 controls whichever way they arrive; well-formed characters stay.
TEST(Printable, BytesThatAreNoUtf8AreEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"say \x9b" "31mred", "say \\x9b31mred"},                // a raw 8-bit CSI
      {"\xff\xfe add", "\\xff\\xfe add"},                     // no UTF-8 lead byte
      {"\x85\x90\x9f", "\\x85\\x90\\x9f"},                 // raw C1 bytes
      {"\xc2\x85 \xc2\x9f", "\\x85 \\x9f"},                 // C1 code points in UTF-8
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},             // just past the C1 range: kept
      {"\xc3", "\\xc3"},                                      // a cut sequence at the end
      {"\xe6\x97x", "\\xe6\\x97x"},                          // a cut sequence before ASCII
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},  // overlong forms
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                  // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},          // past U+10FFFF
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(velkit::printable(c.text), c.shown) << velkit::printableLines(c.text).substr(0, 40);
  EXPECT_EQ(velkit::printableLines("a\x9b\nb\xff"), "a\\x9b\nb\\xff");
  // A long run of stray bytes is cut by the byte count, not emptied.
  std::string escapes;
  for (int i = 0; i < 300; ++i) escapes += "\\x9b";
  EXPECT_EQ(velkit::printable(std::string(400, '\x9b')), escapes + "... (100 more bytes)");
}

// A log message keeps its line breaks and its length; every other control is escaped alike.
TEST(Printable, LinesKeepTheirBreaksAndAreNotCut) {
  EXPECT_EQ(velkit::printableLines("a\n\x1b[31mb\r\tc\xc2\x9b"), "a\n\\x1b[31mb\\r\\tc\\x9b");
  std::string longText(1000, 'a');
  EXPECT_EQ(velkit::printableLines(longText), longText);
}

// A byte that needs a look at every offset around the 16-byte steps the escaping scans in, in a
// text all ASCII before it or with a character beyond ASCII first; a text cut inside a
// character, whether the text before it held one or not.
TEST(Printable, EscapesAtEveryOffset) {
  struct Special {
    std::string text, shown, line;  // line: as printableLines shows it
  };
  const std::vector<Special> specials = {
      {"\x1b", "\\x1b", "\\x1b"},
      {"\n", "\\n", "\n"},
      {"\x7f", "\\x7f", "\\x7f"},
      {"\xc2\x9b", "\\x9b", "\\x9b"},
      {"\xc2\xa9", "\xc2\xa9", "\xc2\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xff", "\\xff", "\\xff"},
      {"\xc3", "\\xc3", "\\xc3"},
      {"\xc2\x9b\xc2\x85", "\\x9b\\x85", "\\x9b\\x85"},
  };
  for (std::string first : {"", "\xc3\xa9"}) {
    for (std::size_t before = 0; before < 40; ++before) {
      for (const auto& s : specials) {
        const std::string a(before, 'a'), b(before % 17, 'b');
        const std::string text = first + a + s.text + b + s.text + "c";
        SCOPED_TRACE(printable(text));
        EXPECT_EQ(printable(text), first + a + s.shown + b + s.shown + "c");
        EXPECT_EQ(printableLines(text), first + a + s.line + b + s.line + "c");
      }
    }
  }
  for (std::string first : {"", "\xc3\xa9"}) {
    const std::string a(299 - first.size(), 'a');
    EXPECT_EQ(printable(first + a + "\xe2\x82\xac" "b"), first + a + "... (4 more bytes)");
    EXPECT_EQ(printable(first + a + "\xc2\x9b" "b"), first + a + "... (3 more bytes)");
    EXPECT_EQ(printable(first + a + "z\xe2\x82\xac"), first + a + "z... (3 more bytes)");
  }
}
