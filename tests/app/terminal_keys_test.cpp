// The keys read from the terminal without waiting, and a bracketed paste's text up to its end
// marker, wherever the reads cut it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/terminal_keys.hpp"
#include "support/hang_guard.hpp"

namespace {

using quorvane::app::TerminalKeys;

// A pipe whose read end is non-blocking, as the terminal's own key descriptor is, unless
// `blocking`, as standard input shared with others is.
struct Pipe {
  int fds[2] = {-1, -1};
  explicit Pipe(bool blocking = false) {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    if (!blocking) ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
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
      {"every control character is text", {std::string("\x00\x03\x07\x1a\x1c\x7f" "a\r", 8), "\x07\x1b[201~d"},
       std::string("\x00\x03\x07\x1a\x1c\x7f" "a\r\x07", 9), "d"},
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
      text += keys.takePasted(ended, '\x07', std::chrono::hours(1));
    }
    EXPECT_TRUE(ended) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    std::string after;
    for (int k; (k = keys.next()) >= 0;) after += static_cast<char>(k);
    EXPECT_EQ(after, c.after) << c.name;
  }
}

// A blocking descriptor (standard input shared with others) is read only while it holds
// something, and is waited on through a descriptor of its own: its flags never change.
TEST(TerminalKeys, ABlockingDescriptorIsNeverWaitedFor) {
  Pipe p(true);
  int ready = TerminalKeys::readinessOf(p.fds[0]);
  ASSERT_GE(ready, 0);
  auto readable = [ready] {
    pollfd w{ready, POLLIN, 0};
    return ::poll(&w, 1, 0) == 1;
  };
  TerminalKeys keys(p.fds[0]);
  EXPECT_FALSE(readable());
  p.write("ab");
  EXPECT_TRUE(readable());
  // Run aside: a read that waits would hold the test until a byte came.
  auto read = std::async(std::launch::async, [&] { return keys.readWaiting(); });
  if (read.wait_for(testsupport::hangGuard()) != std::future_status::ready) {
    p.close();  // the end of input lets it go
    FAIL() << "the read waited for more keys";
  }
  EXPECT_TRUE(read.get());
  EXPECT_EQ(keys.next(), 'a');
  EXPECT_EQ(keys.next(), 'b');
  EXPECT_FALSE(readable());
  EXPECT_EQ(::fcntl(p.fds[0], F_GETFL) & O_NONBLOCK, 0);
  p.close();
  EXPECT_TRUE(readable());  // the end, too
  keys.readWaiting();
  EXPECT_TRUE(keys.ended());
  ::close(ready);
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

// A Ctrl-G ends a paste only as a key pressed: alone in the first read after the keys stopped
// coming for the pause given. One among the paste's bytes, one that came with others, or one
// that came sooner, is left to be text.
TEST(TerminalKeys, ACtrlGIsTakenOnlyAloneAfterAPause) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::string first;                // read and handed over, or not (firstTaken)
    std::vector<std::string> later;   // reads after it
    bool firstTaken;
    std::size_t skipped;        // bytes handed over before the Ctrl-G is asked for
    std::chrono::milliseconds pause;
    bool taken;
  } cases[] = {
      {"alone, after the pause", "ab", {"\x07"}, true, 0, 0ms, true},
      {"alone, more read after it", "ab", {"\x07", "cd"}, true, 0, 0ms, true},
      {"first of a read, keys after it", "ab", {"\x07" "cd"}, true, 0, 0ms, false},
      {"alone, sooner than the pause", "ab", {"\x07"}, true, 0, 1h, false},
      {"inside a read", "ab", {"cd\x07"}, true, 2, 0ms, false},
      {"after bytes not yet handed over", "ab", {"\x07"}, false, 0, 0ms, false},
      // Keys typed while a line runs wait for the prompt: the read is what tells a key.
      {"alone, the bytes before it handed over later", "ab", {"\x07"}, false, 2, 0ms, true},
      {"alone, sooner than the pause, handed over later", "ab", {"\x07"}, false, 2, 1h, false},
  };
  for (const auto& c : cases) {
    Pipe p;
    TerminalKeys keys(p.fds[0]);
    p.write(c.first);
    keys.readWaiting();
    while (c.firstTaken && keys.buffered()) keys.next();
    for (const auto& read : c.later) {
      p.write(read);
      keys.readWaiting();
    }
    for (std::size_t i = 0; i < c.skipped; ++i) keys.next();
    EXPECT_EQ(keys.takeAfterPause('\x07', c.pause), c.taken) << c.name;
    if (c.taken) {
      EXPECT_EQ(keys.peek(), c.later.size() > 1 ? 'c' : -1) << c.name;
    }
  }
}

// While the keys wait for the prompt, those acted on are taken out outside the pastes only; the
// rest stays in order, pastes whole, and a marker cut by the reads is waited for.
TEST(TerminalKeys, KeysActedOnAreTakenOutsidePastesOnly) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // the keys taken out after each
    std::string acted;               // in order
    std::string left;
    std::chrono::milliseconds stall = 0ms;  // before a lone Ctrl-G ends a paste
  } cases[] = {
      {"alone", {"\x03"}, "\x03", ""},
      {"among keys", {"ab\x13" "cd\x11"}, "\x13\x11", "abcd"},
      {"inside a paste", {"\x1b[200~a\x03\x13" "b\x1b[201~\x03"}, "\x03",
       "\x1b[200~a\x03\x13" "b\x1b[201~"},
      {"a paste not ended", {"\x1b[200~\x03", "\x13"}, "", "\x1b[200~\x03\x13"},
      {"a start marker cut", {"x\x1b[20", "0~\x03\x1b[201~\x13"}, "\x13", "x\x1b[200~\x03\x1b[201~"},
      {"an end marker cut", {"\x1b[200~a\x1b[2", "01~\x03"}, "\x03", "\x1b[200~a\x1b[201~"},
      {"a marker's start that is a key", {"\x1b", "\x03"}, "\x03", "\x1b"},
      {"a stalled paste ended by a lone Ctrl-G", {"\x1b[200~a\x03", "\x07", "\x13"}, "\x13", "\x1b[200~a\x03\x07"},
      {"a Ctrl-G read with other keys", {"\x1b[200~a", "\x07\x13"}, "", "\x1b[200~a\x07\x13"},
      {"a lone Ctrl-G sooner than the stall", {"\x1b[200~a", "\x07", "\x13"}, "", "\x1b[200~a\x07\x13", 1h},
      {"a lone Ctrl-G outside a paste", {"\x07", "\x13"}, "\x13", "\x07"},
  };
  for (const auto& c : cases) {
    Pipe p;
    TerminalKeys keys(p.fds[0]);
    std::string acted;
    for (const auto& read : c.reads) {
      p.write(read);
      keys.readWaiting();
      keys.takeOutsidePastes(
          [&acted](unsigned char key) {
            if (key != 0x03 && key != 0x11 && key != 0x13) return false;
            acted += static_cast<char>(key);
            return true;
          },
          '\x07', c.stall);
    }
    EXPECT_EQ(acted, c.acted) << c.name;
    std::string left;
    for (int k; (k = keys.next()) >= 0;) left += static_cast<char>(k);
    EXPECT_EQ(left, c.left) << c.name;
  }
}

// The rest of a paste's start marker starts a paste after its first bytes were handed over as
// keys (the terminal sent them apart), however long after; other keys do not.
TEST(TerminalKeys, AStartMarkerSentApartStillStartsAPaste) {
  struct Case {
    std::string handed;  // read and handed over first
    std::string rest;    // read later
    bool unfinished;     // the rest may still go on to the marker
    bool pasteStarts;
  } cases[] = {
      {"\x1b", "[200~x", false, true},   {"\x1b[", "200~x", false, true},  {"\x1b[20", "0~", false, true},
      {"\x1b", "[20", true, false},      {"\x1b", "[A", false, false},      {"\x1b" "b", "[200~", false, false},
      {"\x1b[2", "~", false, false},     {"a", "[200~", false, false},       {"\x1b\x1b", "[200~", false, true},
  };
  for (const auto& c : cases) {
    Pipe p;
    TerminalKeys keys(p.fds[0]);
    p.write(c.handed);
    keys.readWaiting();
    while (keys.buffered()) keys.next();
    p.write(c.rest);
    keys.readWaiting();
    EXPECT_EQ(keys.sequenceUnfinished(), c.unfinished) << ::testing::PrintToString(c.handed + c.rest);
    EXPECT_EQ(keys.takePasteStart(), c.pasteStarts) << ::testing::PrintToString(c.handed + c.rest);
  }
}

}  // namespace
