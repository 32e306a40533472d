/*
 * Runs the console as a child process on a pseudo-terminal and drives it from the controlling
 * side. Output read there is kept twice: as it came, and as plain text with the escape sequences
 * taken out. The waits search one of the two and read more until their deadline. A match in the
 * plain text moves a mark forward, so waits must follow the order in which the output appears.
 */
#include "support/pty_console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The words of QUORVANE_TEST_CONSOLE_WRAPPER, then the console and its arguments.
std::vector<std::string> commandLine(const std::string& dataDir, const std::vector<std::string>& options) {
  std::vector<std::string> args;
  if (const char* wrapper = std::getenv("QUORVANE_TEST_CONSOLE_WRAPPER")) {
    std::istringstream words(wrapper);
    // Split at white space with no quoting, so a wrapper's argument cannot itself contain a space.
    for (std::string w; words >> w;) args.push_back(w);
  }
  args.insert(args.end(), {QUORVANE_CONSOLE, "--data-dir", dataDir});
  args.insert(args.end(), options.begin(), options.end());
  if (std::find(options.begin(), options.end(), "--sim-time") == options.end())
    args.insert(args.end(), {"--sim-time", kPinnedMoment});
  return args;
}

// Held at zero, because a negative timeout would make poll() wait without end.
std::chrono::milliseconds leftUntil(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A descriptor that becomes readable when process `pid` ends; -1 where the system has none.
int processEndFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

termios untouchedModes() {
  int controller = -1, terminal = -1;
  termios modes{};
  // Without a pseudo-terminal the answer is all zeros.
  if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) return modes;
  ::tcgetattr(terminal, &modes);
  ::close(terminal);
  ::close(controller);
  return modes;
}

// Compares member by member, which leaves out padding and the separate speed fields.
bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

PtyConsole::PtyConsole(const std::string& dataDir, std::vector<std::string> options, std::vector<std::string> env) {
  std::vector<std::string> args = commandLine(dataDir, options);
  // These pointers lead into the strings of `args`, which must stay unchanged until execvp() has
  // used them.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    ::setenv("TERM", "xterm", 1);
    // putenv() keeps the pointer instead of copying; `env` lasts until execvp() replaces the
    // process.
    for (auto& e : env) ::putenv(e.data());
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // Programs the test starts later must not inherit this side, or the terminal would stay open
  // after hangUp().
  if (fd_ >= 0) ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
}

PtyConsole::~PtyConsole() {
  // Once status() has collected the child, its pid may belong to another process, so it must not
  // be signalled.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) ::close(fd_);
}

void PtyConsole::type(const std::string& keys) {
  // One write has to take all the keys; paste() is for more than the terminal's input holds.
  ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void PtyConsole::paste(const std::string& keys) {
  int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);  // a write takes what fits and never waits
  std::size_t sent = 0;
  auto deadline = Clock::now() + hangGuard();
  while (sent < keys.size() && Clock::now() < deadline) {
    pollfd p{fd_, POLLIN | POLLOUT, 0};
    // The short timeout brings the loop back to its deadline even when nothing happens.
    if (::poll(&p, 1, 100) <= 0) continue;
    // Taking output lets a console that is blocked on writing go on to read its input.
    if (p.revents & POLLIN) readSome();
    if (p.revents & POLLOUT) {
      ssize_t n = ::write(fd_, keys.data() + sent, std::min<std::size_t>(keys.size() - sent, 1024));
      // A write that would have to wait gives -1, and the same bytes are tried again in the next
      // turn.
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (p.revents & (POLLERR | POLLHUP)) break;
  }
  ::fcntl(fd_, F_SETFL, flags);
  ASSERT_EQ(sent, keys.size());
}

bool PtyConsole::keysRead() {
  const char* name = ::ptsname(fd_);
  // The count is asked on the console's side, since fd_ would count its output instead. O_NOCTTY
  // keeps this from becoming the test's own controlling terminal.
  int terminal = name ? ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (terminal < 0) return false;
  auto deadline = Clock::now() + hangGuard();
  int unread = 0, emptyLooks = 0;
  // Two looks a while apart that find nothing: keys sent are counted a moment after the write.
  while (emptyLooks < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::ioctl(terminal, FIONREAD, &unread) != 0) break;
    // Keys found unread start the count again: looks of 5, 0, 0 give 0, 1, 2.
    emptyLooks = unread == 0 ? emptyLooks + 1 : 0;
  }
  ::close(terminal);
  return emptyLooks == 2;
}

void PtyConsole::signal(int signo) { ASSERT_EQ(::kill(pid_, signo), 0); }

void PtyConsole::hangUp() {
  if (fd_ >= 0) ::close(fd_);
  // poll() ignores a negative descriptor, so later waits run out, and the destructor does not
  // close it twice.
  fd_ = -1;
}

void PtyConsole::resize(unsigned short rows, unsigned short columns) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  // When the size differs, the kernel sends SIGWINCH to the terminal's foreground process group.
  ASSERT_EQ(::ioctl(fd_, TIOCSWINSZ, &size), 0);
}

termios PtyConsole::modes() const {
  termios t{};
  ::tcgetattr(fd_, &t);
  return t;
}

bool PtyConsole::waitFor(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::size_t from = matched_;  // where the text may start in what is not searched yet
  while (true) {
    if (auto at = shown_.find(text, from); at != std::string::npos) {
      skipped_ = shown_.substr(matched_, at - matched_);
      matched_ = at + text.size();
      return true;
    }
    // Only a tail that may hold the start of `text` is searched again. With 10 characters shown
    // and a text of 4, the search resumes at 7, as the last 3 may begin a match.
    from = std::max(from, shown_.size() >= text.size() ? shown_.size() - text.size() + 1 : 0);
    if (!readMore(leftUntil(deadline))) return false;
  }
}

std::size_t PtyConsole::waitForRaw(const std::string& text, std::size_t from, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    // This search leaves the mark of waitFor() alone, so both kinds of wait can be mixed.
    if (auto at = all_.find(text, from); at != std::string::npos) return at;
    if (!readMore(leftUntil(deadline))) return std::string::npos;
  }
}

::testing::AssertionResult PtyConsole::run(const std::string& line, const std::string& shown) {
  type(line + "\r");
  // The prompt is looked for after `shown`, so an earlier prompt does not count.
  if (!waitFor(shown)) return ::testing::AssertionFailure() << line << ": no " << shown << " in " << rest();
  if (!waitFor(kConsolePrompt)) return ::testing::AssertionFailure() << line << ": no prompt after it in " << rest();
  return ::testing::AssertionSuccess();
}

int PtyConsole::status() {
  // A child can be collected only once, so later calls give the kept status.
  if (ended_) return exitStatus_;
  int ends = processEndFd(pid_);
  auto deadline = Clock::now() + hangGuard();
  bool open = fd_ >= 0;  // the terminal may still show more
  while (Clock::now() < deadline) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // Output written just before the end may still be in the terminal; it is read until none is
      // ready.
      while (open && readMore(std::chrono::milliseconds(0))) {
      }
      ended_ = true;
      // An exit code is passed on as it is; an end by SIGKILL (9) gives 137.
      exitStatus_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
      break;
    }
    // The terminal's output is read meanwhile, so that the console never waits on a full one.
    pollfd p[2] = {{open ? fd_ : -1, POLLIN, 0}, {ends, POLLIN, 0}};
    // Without a descriptor for the process's end, poll() wakes every 20 ms so that waitpid() is
    // tried again.
    int timeout = ends >= 0 ? static_cast<int>(leftUntil(deadline).count()) : 20;
    // After the terminal's end it is no longer polled, as its lasting hang-up would make this loop
    // spin.
    if (::poll(p, 2, timeout) > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) open = readSome();
  }
  if (ends >= 0) ::close(ends);
  return exitStatus_;
}

int PtyConsole::end(const std::string& keys) {
  type(keys);
  return status();
}

std::string PtyConsole::rest() const {
  // Starts at the mark or 4000 characters before the end, whichever is later: with 10000 shown, a
  // mark at 2000 gives 6000 and one at 9000 stays.
  return shown_.substr(std::max(matched_, shown_.size() > 4000 ? shown_.size() - 4000 : 0));
}

bool PtyConsole::readMore(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  return ready > 0 && readSome();
}

bool PtyConsole::readSome() {
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd_, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  // On Linux the read fails with EIO once the console's side is closed, so an error counts as the
  // end too.
  if (n <= 0) return false;
  raw_.append(buf, static_cast<std::size_t>(n));
  all_.append(buf, static_cast<std::size_t>(n));
  takeShown();
  return true;
}

void PtyConsole::takeShown() {
  std::size_t i = 0;
  while (i < raw_.size()) {
    char c = raw_[i];
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c != '\x1b') {
      shown_ += c;
      ++i;
      continue;
    }
    std::size_t j = i + 1;  // ESC [ ... final byte, or ESC and one byte
    if (j >= raw_.size()) break;
    if (raw_[j] == '[') {
      ++j;
      while (j < raw_.size() && !(raw_[j] >= 0x40 && raw_[j] <= 0x7e)) ++j;
      if (j >= raw_.size()) break;
    }
    i = j + 1;
  }
  // After a break, `i` still points at the ESC. From "ab", ESC and "[3", "ab" is shown and the
  // rest stays until its final byte arrives.
  raw_.erase(0, i);
}

}  // namespace testsupport
