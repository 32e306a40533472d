// The interactive console on a pseudo-terminal, typed at as a person would: Tab completes
// command words.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;

// The console started on a pseudo-terminal; whatever it writes (standard output and error) is
// read from one end.
class Terminal {
 public:
  explicit Terminal(const std::string& dataDir) {
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm", 1);
      ::execl(QUORVANE_CONSOLE, QUORVANE_CONSOLE, "--data-dir", dataDir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  bool started() const { return pid_ > 0; }
  void type(const std::string& keys) { ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Reads until `text` appears in what the terminal showed since the last match (cursor and
  // colour codes left out); answers whether it did within the time limit. skipped() then holds
  // what came before it.
  bool waitFor(const std::string& text, std::chrono::seconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      std::string shown = withoutCodes(raw_);
      if (auto at = shown.find(text, matched_); at != std::string::npos) {
        skipped_ = shown.substr(matched_, at - matched_);
        matched_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      raw_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The exit status once the console ends (-1 when it does not within the limit).
  int status(std::chrono::seconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      char buf[4096];
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::read(fd_, buf, sizeof buf) < 0) {
      }  // keep the terminal drained
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      }
    }
    return -1;
  }

  std::string rest() const { return withoutCodes(raw_).substr(matched_); }
  const std::string& skipped() const { return skipped_; }

 private:
  // The text with its escape sequences (ESC [ ... final byte, or ESC and one byte) removed.
  static std::string withoutCodes(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\x1b') {
        out += raw[i];
        continue;
      }
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        i += 2;
        while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
      } else {
        ++i;
      }
    }
    return out;
  }

  int fd_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string raw_;
  std::size_t matched_ = 0;  // the shown text before it was matched already
  std::string skipped_;
};

TEST(Interactive, TabCompletesCommandWords) {
  testsupport::ScratchDir dir;
  Terminal t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();

  // One Tab fills in what the words share ("grp"), a second lists them; the line goes on from "grp".
  t.type("gr\t\t");
  ASSERT_TRUE(t.waitFor("quorvane> grp")) << ::testing::PrintToString(t.rest());
  for (const char* word : {"grpdrop", "grperase", "grpfreeze", "grpjoin", "grpstash"})
    EXPECT_NE(t.skipped().find(word), std::string::npos) << word << " in " << ::testing::PrintToString(t.skipped());
  t.type("drop\r");
  EXPECT_TRUE(t.waitFor("error: grpdrop: missing argument: group")) << ::testing::PrintToString(t.rest());

  // A single match is completed with a blank after it, and the line runs as typed.
  t.type("straddl\t\r");
  EXPECT_TRUE(t.waitFor("usage: straddle <symbol> <widths...>")) << t.rest();

  // The word after help completes too.
  t.type("help rem\t\r");
  EXPECT_TRUE(t.waitFor("Aliases of remove: rm")) << t.rest();

  t.type("\x04");  // end of input
  EXPECT_EQ(t.status(), 0);
}

}  // namespace
