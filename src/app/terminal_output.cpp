#include "app/terminal_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/full_write.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

namespace {

// Beyond this much waiting text a write waits for the terminal after all, so that a terminal
// stopped for good cannot take all memory.
constexpr std::size_t kMostWaiting = std::size_t{64} << 20;

// The terminal device `fd` reaches, or 0 when it is no terminal.
dev_t terminalOf(int fd) {
  struct stat st {};
  return ::isatty(fd) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
}

// A non-blocking descriptor of its own on the terminal of standard output (its open file, shared
// with the shell, stays blocking); -1 when there is none.
int openOwnTerminal() {
  dev_t device = terminalOf(STDOUT_FILENO);
  const char* name = device ? ::ttyname(STDOUT_FILENO) : nullptr;
  if (!name) return -1;
  int fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0 && terminalOf(fd) != device) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

struct TerminalOutput::Shared {
  int fd = -1;
  bool reaches[3] = {};  // which standard descriptors write to the terminal
  std::string waiting;
  std::size_t written = 0;          // of `waiting`, already
  bool failed = false;              // the terminal refused a write (it is gone)
  std::function<void()> wakeLoop;  // after text began to wait

  // Writes what fits of `data` now; answers how much.
  std::size_t writeSome(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size() && !failed) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      else failed = true;
    }
    return failed ? data.size() : done;
  }

  // Writes what waits, as far as the terminal takes it now. The text written leaves the buffer
  // once it is half of it, so that a long text is not moved for each piece.
  void writeWaiting() {
    written += writeSome(std::string_view(waiting).substr(written));
    if (written * 2 >= waiting.size()) {
      waiting.erase(0, written);
      written = 0;
    }
  }

  // Writes what waits, waiting for the terminal as long as it takes.
  void drain() {
    while (!waiting.empty() && !failed) {
      writeWaiting();
      pollfd p{fd, POLLOUT, 0};
      if (!waiting.empty() && ::poll(&p, 1, -1) < 0 && errno != EINTR) failed = true;
    }
    waiting.clear();
    written = 0;
  }

  bool write(std::string_view data) {
    bool wasWaiting = !waiting.empty();
    if (!wasWaiting) data.remove_prefix(writeSome(data));
    waiting += data;
    if (waiting.size() > kMostWaiting) drain();
    else if (!wasWaiting && !waiting.empty() && wakeLoop) wakeLoop();
    return !failed;
  }
};

namespace {
std::mutex outputLock;                    // guards the current output and its state
TerminalOutput::Shared* current = nullptr;  // while a TerminalOutput lives
}  // namespace

bool writeToTerminal(int fd, std::string_view data, bool& ok) {
  std::lock_guard lock(outputLock);
  if (!current || fd < 0 || fd > 2 || !current->reaches[fd]) return false;
  ok = current->write(data);
  return true;
}

TerminalOutput::TerminalOutput(asio::any_io_executor ex) : shared_(std::make_shared<Shared>()), out_(ex) {
  int fd = openOwnTerminal();
  if (fd < 0) return;
  out_.assign(fd);
  shared_->fd = fd;
  dev_t device = terminalOf(fd);
  for (int standard : {STDOUT_FILENO, STDERR_FILENO}) shared_->reaches[standard] = terminalOf(standard) == device;
  // Called under the lock, on any thread: the loop writes out what waits.
  shared_->wakeLoop = [this, ex, alive = std::weak_ptr<Shared>(shared_)] {
    asio::post(ex, [this, alive] {
      if (alive.lock()) awaitRoom();
    });
  };
  {
    std::lock_guard lock(outputLock);
    if (current) throw std::logic_error("the terminal's output is taken over already");
    current = shared_.get();
  }
  // What the C library's standard error writes (the editor library's bell) waits as well.
  static std::FILE* const errorStream = [] {
    std::FILE* f = fullWriteFile(STDERR_FILENO, false);
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);  // unbuffered, as standard error is
    return f;
  }();
  if (shared_->reaches[STDERR_FILENO] && errorStream) cStandardError_ = std::exchange(stderr, errorStream);
}

TerminalOutput::~TerminalOutput() {
  if (shared_->fd < 0) return;
  if (cStandardError_) {
    std::fflush(stderr);
    stderr = cStandardError_;
  }
  std::lock_guard lock(outputLock);
  current = nullptr;
  shared_->drain();
}

bool TerminalOutput::waiting() {
  std::lock_guard lock(outputLock);
  return current && !current->waiting.empty();
}

void TerminalOutput::awaitRoom() {
  if (awaiting_) return;
  awaiting_ = true;
  out_.async_wait(asio::posix::stream_descriptor::wait_write,
                  [this, alive = std::weak_ptr<Shared>(shared_)](const boost::system::error_code& ec) {
                    if (!alive.lock()) return;  // the output is gone
                    awaiting_ = false;
                    if (ec) return;
                    bool more;
                    {
                      std::lock_guard lock(outputLock);
                      shared_->writeWaiting();
                      more = !shared_->waiting.empty() && !shared_->failed;
                    }
                    if (more) awaitRoom();
                  });
}

}  // namespace quorvane::app
