#pragma once
// The console binary on a live input pipe, for the tests of test_app (QUORVANE_CONSOLE names the
// binary): lines are written as the test goes, standard output and error go to files read as
// they grow. Waits are on events: a file's growth (inotify) and the console's end (a pidfd).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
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

// A file descriptor closed with its holder.
class HeldFd {
 public:
  explicit HeldFd(int fd = -1) : fd_(fd) {}
  ~HeldFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is readable or `deadline` passes; answers whether it is readable.
inline bool readableBy(int fd, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The console with its input on a pipe that the test writes as it goes; standard output and
// error go to files, read as they grow. A console still running at the end is killed.
class LiveSession {
 public:
  LiveSession(const std::filesystem::path& dir, const std::vector<std::string>& options)
      : outPath_(dir / "live-out"), errPath_(dir / "live-err") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The files exist before the console starts, so that a wait can watch them from the first.
    HeldFd out(::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    HeldFd err(::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0 || err.get() < 0) throw std::runtime_error("output files");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.get(), STDERR_FILENO);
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
  pid_t pid() const { return pid_; }
  // Ends the input: the script runs its last lines and settles.
  void endInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Ctrl-C, as a terminal would send it.
  void interrupt() { signal(SIGINT); }
  void signal(int signo) { ::kill(pid_, signo); }
  // Stops the console where it is and answers its log so far: all it did before a signal sent
  // while it is frozen. thaw() lets it go on, a signal sent meanwhile first.
  std::string freeze() {
    ::kill(pid_, SIGSTOP);
    siginfo_t info{};
    // Until it has stopped (or ended, left for finish() to reap).
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    return slurp(errPath_);
  }
  void thaw() { ::kill(pid_, SIGCONT); }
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
    HeldFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (ended.get() >= 0 && readableBy(ended.get(), std::chrono::steady_clock::now() + limit)) {
      int raw = 0;
      if (::waitpid(pid_, &raw, 0) == pid_) {
        pid_ = -1;
        s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      }
    }
    s.out = slurp(outPath_);
    s.err = slurp(errPath_);
    return s;
  }

 private:
  // Reads the file again each time it was written to, until it holds `text` or the limit passes.
  static bool fileShows(const std::filesystem::path& p, const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    HeldFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.get() < 0 || ::inotify_add_watch(watch.get(), p.c_str(), IN_MODIFY) < 0)
      throw std::runtime_error("inotify");
    for (;;) {
      if (slurp(p).find(text) != std::string::npos) return true;
      if (!readableBy(watch.get(), deadline)) return false;
      char events[4096];
      while (::read(watch.get(), events, sizeof events) > 0) {
      }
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
