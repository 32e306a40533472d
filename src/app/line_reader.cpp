#include "app/line_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "app/full_write.hpp"

namespace quorvane::app {

namespace asio = boost::asio;

struct LineReader::Shared {
  std::atomic<int> readError{0};  // the errno of a failed read of the input, set before the pipe closes
};

namespace {

// Copies `from` into `to` until the end of input, a read error, or the pipe's reader going away;
// then closes `to`, which the loop sees as the end.
void pump(int from, int to, std::shared_ptr<LineReader::Shared> shared) {
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Left non-blocking by another program: wait for input instead.
      pollfd p{from, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      continue;
    }
    if (n < 0) shared->readError.store(errno, std::memory_order_release);
    if (n <= 0) break;
    if (!writeInFull(to, std::string_view(buf, static_cast<std::size_t>(n)))) break;  // the reader is gone
  }
  ::close(to);
}

// Starts the pump with every signal blocked: signals stay with the loop's thread, and a write to
// a pipe whose reader went away fails with EPIPE instead of ending the process.
void startPump(int from, int to, std::shared_ptr<LineReader::Shared> shared) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    std::thread(pump, from, to, std::move(shared)).detach();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

LineReader::LineReader(asio::any_io_executor ex, int fd) : shared_(std::make_shared<Shared>()), pipe_(ex) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
  pipe_.assign(fds[0]);
  try {
    startPump(fd, fds[1], shared_);
  } catch (...) {
    ::close(fds[1]);
    throw;
  }
}

LineReader::~LineReader() = default;

asio::awaitable<std::optional<std::string>> LineReader::next() {
  // Lines are answered by moving `start_`; the answered bytes go when the buffer is refilled.
  std::size_t scanned = start_;  // the buffered bytes up to here are known to hold no newline
  while (true) {
    if (auto nl = buffer_.find('\n', scanned); nl != std::string::npos) {
      std::string line = buffer_.substr(start_, nl - start_);
      start_ = nl + 1;
      co_return line;
    }
    if (ended_) {
      if (start_ == buffer_.size()) co_return std::nullopt;
      std::string last = buffer_.substr(start_);
      start_ = buffer_.size();
      co_return last;
    }
    buffer_.erase(0, start_);
    start_ = 0;
    scanned = buffer_.size();
    auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(chunk_), asio::as_tuple(asio::use_awaitable));
    buffer_.append(chunk_.data(), n);
    if (ec == asio::error::eof) {
      ended_ = true;
      if (int e = shared_->readError.load(std::memory_order_acquire))
        throw std::system_error(e, std::generic_category(), "cannot read the input");
    } else if (ec) {
      throw boost::system::system_error(ec);
    }
  }
}

}  // namespace quorvane::app
