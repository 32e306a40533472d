// The console run by another user than its terminal's, which it cannot open again by name (as
// after `su` without a new terminal): it reads its keys from standard input itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/open_flags.hpp"
#include "support/pty_console.hpp"
#include "support/scratch_dir.hpp"
#include "support/silent_service.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::PtyConsole;

// Sets an environment variable until it goes, then puts back what it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (was_) ::setenv(name_, was_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// The terminal is made its owner's alone; run as root, the console then runs as nobody, whom
// the terminal's modes keep out, else its owner is kept out too.
constexpr const char* kStranger = R"sh(#!/bin/sh
if [ "$(id -u)" = 0 ]; then
  chmod 600 "$(tty)" && exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
fi
chmod 000 "$(tty)" && exec "$@"
)sh";

// A folder the console run as a stranger writes its data to, and the wrapper that runs it so.
class StrangerRun {
 public:
  StrangerRun() {
    fs::create_directories(data());
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(data(), fs::perms(0777));
    const fs::path stranger = dir_ / "stranger";
    std::ofstream(stranger) << kStranger;
    fs::permissions(stranger, fs::perms(0755));
    const char* wrapper = std::getenv("QUORVANE_TEST_CONSOLE_WRAPPER");
    wrapped_.emplace("QUORVANE_TEST_CONSOLE_WRAPPER", stranger.string() + " " + (wrapper ? wrapper : ""));
  }

  static bool possible() {
    return ::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0 || ::access("/bin/setpriv", X_OK) == 0;
  }
  fs::path data() const { return dir_ / "data"; }

 private:
  testsupport::ScratchDir dir_;
  std::optional<ScopedEnv> wrapped_;
};

TEST(BorrowedTerminal, KeysAreReadFromStandardInputItself) {
  if (!StrangerRun::possible()) GTEST_SKIP() << "no setpriv to run the console as another user";
  StrangerRun run;
  const fs::path data = run.data();
  PtyConsole t(data.string(), {"--sim-time", "2026-12-15 11:00"}, {"HOME=" + data.string()});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  // It runs where its terminal keeps it out.
  const std::string proc = "/proc/" + std::to_string(t.pid());
  struct stat terminal {};
  ASSERT_EQ(::stat((proc + "/fd/0").c_str(), &terminal), 0);
  EXPECT_EQ(terminal.st_mode & (::geteuid() == 0 ? 0077 : 0777), 0u);
  if (::geteuid() == 0) {
    struct stat process {};
    ASSERT_EQ(::stat(proc.c_str(), &process), 0);
    EXPECT_EQ(process.st_uid, 65534u);
  }
  ASSERT_TRUE(t.run("set a 1", "\"a\": 1"));
  ASSERT_TRUE(t.run("set b 3\x7f" "2\x01\x1b" "f\x1b" "f", "\"b\": 2"));  // editing keys, as typed
  // The terminal's open file, shared by standard input, output and error, stays blocking.
  int flags = testsupport::openFlags(t.pid(), STDIN_FILENO);
  ASSERT_GE(flags, 0);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_EQ(t.end(), 0);
}

// Ctrl-S pauses the display only there too: with more text waiting than the terminal holds, the
// lines go on running (the last one reaches its service), and Ctrl-Q shows what waited.
TEST(BorrowedTerminal, CtrlSPausesOnlyTheDisplay) {
  if (!StrangerRun::possible()) GTEST_SKIP() << "no setpriv to run the console as another user";
  StrangerRun run;
  testsupport::SilentService speech;
  PtyConsole t(run.data().string(), {"--sim-time", "2026-12-15 11:00"},
               {"HOME=" + run.data().string(), "QUORVANE_VOXBELL_URL=" + speech.url()});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("\x13");
  std::string block = "\x1b[200~";
  for (int i = 0; i < 40; ++i) block += "help\r";
  t.paste(block + "say hello\x1b[201~\r");
  EXPECT_TRUE(speech.waitForRequest());
  t.type("\x11");
  EXPECT_TRUE(t.waitFor("say hello")) << t.rest();
  ASSERT_TRUE(t.run("set a 1", "\"a\": 1"));
  EXPECT_EQ(t.end(), 0);
}

}  // namespace
