// The keys read from the terminal without waiting, and a bracketed paste's text up to its end
// marker, wherever the reads cut it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/terminal_keys.hpp"

namespace {

using quorvane::app::TerminalKeys;

// A pipe whose read end is non-blocking, as the terminal's key descriptor is.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void write(const std::string& bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void close() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST(TerminalKeys, HandsOverWhatCameAndNeverWaits) {
  Pipe p;
  TerminalKeys keys(p.fds[0]);
  EXPECT_FALSE(keys.readWaiting());
  EXPECT_EQ(keys.next(), -1);
  p.write("a\xc3");
  EXPECT_TRUE(keys.readWaiting());
  EXPECT_EQ(keys.next(), 'a');
  EXPECT_EQ(keys.next(), 0xc3);
  EXPECT_EQ(keys.next(), -1);
  EXPECT_FALSE(keys.ended());
  p.write("b");
  p.close();
  keys.readWaiting();
  EXPECT_TRUE(keys.ended());  // after what came before it
  EXPECT_EQ(keys.next(), 'b');
  EXPECT_FALSE(keys.buffered());
}

TEST(TerminalKeys, APasteEndsAtItsMarkerWhereverTheReadsCutIt) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // as the reads take them
    std::string text;                 // the paste's
    std::string after;                // the keys after it
  } cases[] = {
      {"in one piece", {"set a 1\rset b 2\x1b[201~x"}, "set a 1\rset b 2", "x"},
      {"the marker cut", {"ab\x1b[2", "01~cd"}, "ab", "cd"},
      {"the marker's first byte last", {"ab\x1b", "[201~"}, "ab", ""},
      {"a marker's start that is text", {"a\x1b[20", "x~b\x1b[201~"}, "a\x1b[20x~b", ""},
      {"a pause with no byte", {"a", "", "b\x1b[201~"}, "ab", ""},
      {"a Ctrl-G", {"ab", "c\x07" "d"}, "abc", "d"},
  };
  for (const auto& c : cases) {
    Pipe p;
    TerminalKeys keys(p.fds[0]);
    std::string text;
    bool ended = false;
    for (const auto& piece : c.pieces) {
      EXPECT_FALSE(ended) << c.name;
      p.write(piece);
      keys.readWaiting();
      text += keys.takePasted(ended);
    }
    EXPECT_TRUE(ended) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    std::string after;
    for (int k; (k = keys.next()) >= 0;) after += static_cast<char>(k);
    EXPECT_EQ(after, c.after) << c.name;
  }
}

// A key sequence whose rest may still come is told apart from whole keys; a paste's start marker
// is taken only whole.
TEST(TerminalKeys, AnUnfinishedSequenceIsToldApart) {
  struct Case {
    std::string bytes;
    bool unfinished;
    bool pasteStarts;
  } cases[] = {
      {"\x1b", true, false},          {"\x1b[", true, false},         {"\x1b[20", true, false},
      {"\x1b[1;5", true, false},      {"\x1bO", true, false},         {"\x1b[A", false, false},
      {"\x1bOA", false, false},       {"\x1b" "b", false, false},     {"\x1b\x1b", false, false},
      {"a\x1b", false, false},        {"\x1b[200~", false, true},     {"\x1b[200~x", false, true},
  };
  for (const auto& c : cases) {
    Pipe p;
    TerminalKeys keys(p.fds[0]);
    p.write(c.bytes);
    keys.readWaiting();
    EXPECT_EQ(keys.sequenceUnfinished(), c.unfinished) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(keys.takePasteStart(), c.pasteStarts) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(keys.next(), c.pasteStarts ? (c.bytes.size() > 6 ? 'x' : -1) : static_cast<unsigned char>(c.bytes[0]))
        << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
