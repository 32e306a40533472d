// Output to a terminal that takes nothing for a while: the writes never wait, the newest text is
// kept, and an ending may give up on the terminal.
#include "app/terminal_output.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <string>

#include "app/full_write.hpp"
#include "support/hang_guard.hpp"

namespace {

using quorvane::app::TerminalOutput;
using quorvane::app::writeInFull;
using namespace std::chrono_literals;

// A pseudo-terminal in raw mode whose other side nobody reads until the test does.
struct UnreadTerminal {
  UnreadTerminal() {
    termios raw{};
    cfmakeraw(&raw);
    ok = ::openpty(&controller, &terminal, nullptr, &raw, nullptr) == 0;
  }
  ~UnreadTerminal() {
    closeController();
    if (terminal >= 0) ::close(terminal);
  }
  void closeController() {
    if (controller >= 0) ::close(controller);
    controller = -1;
  }
  // Reads what the terminal shows until `last` ends it, or nothing comes for a while.
  std::string readUntil(const std::string& last) {
    std::string shown;
    char buf[1 << 16];
    pollfd p{controller, POLLIN, 0};
    while (shown.find(last) == std::string::npos && ::poll(&p, 1, static_cast<int>(testsupport::hangGuard().count())) > 0) {
      ssize_t n = ::read(controller, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<std::size_t>(n));
    }
    return shown;
  }

  bool ok = false;
  int controller = -1, terminal = -1;
};

// Line `i` of what the tests write: 100 bytes.
std::string lineOf(int i) {
  char line[101];
  std::snprintf(line, sizeof line, "line %06d %86s\n", i, "");
  return line;
}

// Writes lines 0 to `lines` - 1 to `fd` on a thread of its own; answers whether all the writes
// returned (none waited on the terminal) within the hang guard.
bool writeLines(int fd, int lines, std::size_t& written) {
  auto done = std::async(std::launch::async, [fd, lines] {
    std::size_t bytes = 0;
    for (int i = 0; i < lines && writeInFull(fd, lineOf(i)); ++i) bytes += 100;
    return bytes;
  });
  if (done.wait_for(testsupport::hangGuard()) != std::future_status::ready) return false;
  written = done.get();
  return true;
}

// Past its limit the oldest text waiting goes, up to a line's start, and one line in its place
// says how many bytes went: what shows and what went add up to what was written.
TEST(TerminalOutput, PastItsLimitTheOldestTextGoesWithOneLineSayingHowMuch) {
  UnreadTerminal t;
  if (!t.ok) GTEST_SKIP() << "no pseudo-terminal on this machine";
  constexpr int kLines = 8000;  // 800 kB: many times the terminal's buffer and the limit
  std::string shown;
  std::size_t written = 0;
  {
    TerminalOutput out(t.terminal, std::size_t{1} << 16);
    std::future<std::string> reading;
    ASSERT_TRUE(writeLines(t.terminal, kLines, written));
    EXPECT_EQ(written, std::size_t{kLines} * 100);
    EXPECT_TRUE(TerminalOutput::waiting());
    reading = std::async(std::launch::async, [&t] { return t.readUntil(lineOf(kLines - 1)); });
    EXPECT_TRUE(out.end());
    shown = reading.get();
  }
  std::string all;
  for (int i = 0; i < kLines; ++i) all += lineOf(i);
  // Between the lines telling of dropped text, the text in order (and a line break where a
  // write stopped inside a line); each line tells how many bytes went, from a line's start on.
  const std::regex told(R"(\[(\d+) bytes of output dropped while the terminal took none\]\n)");
  std::size_t at = 0, notes = 0;
  std::string rest = shown;
  for (std::smatch note; std::regex_search(rest, note, told); rest = note.suffix().str()) {
    std::string before = note.prefix().str();
    if (all.compare(at, before.size(), before) != 0 && before.ends_with("\n")) before.pop_back();
    ASSERT_EQ(all.substr(at, before.size()), before);
    at += before.size() + std::stoul(note[1].str());
    ASSERT_LE(at, all.size());
    EXPECT_TRUE(std::string_view(all).substr(at).starts_with("line ")) << at;
    ++notes;
  }
  EXPECT_GT(notes, 0u);
  EXPECT_EQ(all.substr(at), rest);
}

// An ending with a limit gives up on a terminal that takes nothing: it answers false once the
// limit passed, and what is written afterwards is dropped at once, never waited for.
TEST(TerminalOutput, AnEndingWithALimitDropsWhatTheTerminalDoesNotTake) {
  UnreadTerminal t;
  if (!t.ok) GTEST_SKIP() << "no pseudo-terminal on this machine";
  TerminalOutput out(t.terminal, std::size_t{1} << 20);
  std::size_t written = 0;
  ASSERT_TRUE(writeLines(t.terminal, 4000, written));
  EXPECT_FALSE(out.end(50ms));
  EXPECT_FALSE(TerminalOutput::waiting());
  ASSERT_TRUE(writeLines(t.terminal, 4000, written));
  EXPECT_EQ(written, 0u);
  t.closeController();  // the writer held in its write lets go
}

// A paused display takes nothing of what is written; it shows all of it once it goes on, or at
// an ending with no limit (nothing could let it go on after it). An ending with a limit drops it.
TEST(TerminalOutput, APausedDisplayTakesNothingUntilItGoesOn) {
  enum class Then { goOn, endWithNoLimit, endWithALimit };
  for (Then then : {Then::goOn, Then::endWithNoLimit, Then::endWithALimit}) {
    SCOPED_TRACE(static_cast<int>(then));
    UnreadTerminal t;
    if (!t.ok) GTEST_SKIP() << "no pseudo-terminal on this machine";
    TerminalOutput out(t.terminal);
    TerminalOutput::pauseDisplay(true);
    EXPECT_TRUE(TerminalOutput::displayPaused());
    ASSERT_TRUE(writeInFull(t.terminal, "held\n"));
    EXPECT_TRUE(TerminalOutput::waiting());
    // Only the notice that says so is shown meanwhile.
    std::string notice(TerminalOutput::kPausedText);
    EXPECT_EQ(t.readUntil(notice), notice);
    pollfd p{t.controller, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0);
    if (then == Then::endWithALimit) {
      EXPECT_FALSE(out.end(50ms));
      EXPECT_EQ(::poll(&p, 1, 0), 0);
      continue;
    }
    auto reading = std::async(std::launch::async, [&t] { return t.readUntil("held\n"); });
    if (then == Then::goOn) TerminalOutput::pauseDisplay(false);
    EXPECT_TRUE(out.end());
    EXPECT_FALSE(TerminalOutput::displayPaused());
    // The notice is blanked out first.
    EXPECT_EQ(reading.get(), "\r" + std::string(notice.size(), ' ') + "\rheld\n");
  }
}

}  // namespace
