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
  std::snprintf(line, sizeof line, "line %06d %88s\n", i, "");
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

// Past its limit the oldest text waiting goes, from a line's start, and one line in its place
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
  std::smatch note;
  ASSERT_TRUE(std::regex_search(shown, note, std::regex(R"(\[(\d+) bytes of output dropped while the terminal took none\]\n)")))
      << shown.substr(0, 2000);
  std::string before = note.prefix().str(), after = note.suffix().str();
  EXPECT_EQ(after.find("dropped"), std::string::npos);  // one line only
  // Before the line, the text from the start (and a line break when it stopped inside a line);
  // after it, the text to the end from a line's start; between them, as many bytes as it says.
  if (all.compare(0, before.size(), before) != 0 && before.ends_with("\n")) before.pop_back();
  EXPECT_EQ(all.substr(0, before.size()), before);
  ASSERT_LE(after.size(), all.size());
  EXPECT_EQ(all.substr(all.size() - after.size()), after);
  EXPECT_TRUE(after.starts_with("line ")) << after.substr(0, 200);
  EXPECT_EQ(std::stoul(note[1].str()), all.size() - before.size() - after.size());
  EXPECT_GT(before.size(), 0u);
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

}  // namespace
