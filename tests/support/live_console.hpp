#pragma once
// The console binary on a live input pipe, for the tests of test_app (QUORVANE_CONSOLE names the
// binary): lines are written as the test goes, standard output and error go to files read as
// they grow.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/hang_guard.hpp"

namespace testsupport {

struct Session {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The console with its input on a pipe that the test writes as it goes; standard output and
// error go to files, read as they grow. A console still running at the end is killed.
class LiveSession {
 public:
  LiveSession(const std::filesystem::path& dir, const std::vector<std::string>& options)
      : outPath_(dir / "live-out"), errPath_(dir / "live-err") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {QUORVANE_CONSOLE};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, QUORVANE_CONSOLE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    in_ = fds[1];
  }
  ~LiveSession() {
    endInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  bool started() const { return pid_ > 0; }
  // Ends the input: the script runs its last lines and settles.
  void endInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Ctrl-C, as a terminal would send it.
  void interrupt() { signal(SIGINT); }
  void signal(int signo) { ::kill(pid_, signo); }
  void send(const std::string& text) {
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Whether standard error (output) shows `text` within the limit.
  bool logShows(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return fileShows(errPath_, text, limit);
  }
  bool outputShows(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return fileShows(outPath_, text, limit);
  }
  // Ends the input and waits for the console to end; a status of -1 when it does not.
  Session finish(std::chrono::seconds limit = std::chrono::seconds(60)) {
    endInput();
    Session s;
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        pid_ = -1;
        s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    s.out = slurp(outPath_);
    s.err = slurp(errPath_);
    return s;
  }

 private:
  static bool fileShows(const std::filesystem::path& p, const std::string& text, std::chrono::seconds limit) {
    for (auto deadline = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      if (slurp(p).find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

  std::filesystem::path outPath_, errPath_;
  pid_t pid_ = -1;
  int in_ = -1;
};

inline std::chrono::seconds hangGuardSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(hangGuard());
}

}  // namespace testsupport
