#include "app/full_write.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <thread>

namespace quorvane::app {

namespace {
std::atomic<std::uint64_t> standardWrites{0};
// The watcher and the thread whose writes it sees; other threads read only the thread id.
std::function<void(std::string_view)> watcher;
std::atomic<std::thread::id> watcherThread{};
// The route, and whether one is set (read without the lock on the way to each write).
std::mutex routeLock;
std::function<std::optional<bool>(int, std::string_view)> route;
std::atomic<bool> routed{false};
// Told of the first write standard output refused; set before the first result is written.
std::function<void(int)> refusedHook;
std::atomic<bool> refusalTold{false};

// Tells the hook, once, that standard output refused a write with `err`.
void tellRefusal(int err) {
  if (!refusedHook || refusalTold.exchange(true)) return;
  refusedHook(err);
}
}  // namespace

void onResultsRefused(std::function<void(int err)> refused) {
  refusedHook = std::move(refused);
  refusalTold.store(false);
}

void routeWrites(std::function<std::optional<bool>(int fd, std::string_view data)> take) {
  std::lock_guard lock(routeLock);
  route = std::move(take);
  routed.store(static_cast<bool>(route), std::memory_order_release);
}

std::uint64_t standardStreamWrites() { return standardWrites.load(std::memory_order_relaxed); }

void watchStandardWrites(std::function<void(std::string_view)> before) {
  watcherThread.store(std::thread::id{}, std::memory_order_release);
  watcher = std::move(before);
  if (watcher) watcherThread.store(std::this_thread::get_id(), std::memory_order_release);
}

namespace {
bool writeInFullOrRefuse(int fd, std::string_view data, bool watched) {
  if (watched && (fd == STDOUT_FILENO || fd == STDERR_FILENO)) {
    standardWrites.fetch_add(1, std::memory_order_relaxed);
    if (watcherThread.load(std::memory_order_acquire) == std::this_thread::get_id()) watcher(data);
  }
  if (routed.load(std::memory_order_acquire)) {
    std::lock_guard lock(routeLock);
    if (route)
      if (auto taken = route(fd, data)) return *taken;
  }
  return writeToDescriptor(fd, data);
}
}  // namespace

bool writeInFull(int fd, std::string_view data, bool watched) {
  errno = 0;  // a route that refuses may set none
  if (writeInFullOrRefuse(fd, data, watched)) return true;
  const int err = errno;
  if (fd == STDOUT_FILENO) tellRefusal(err != 0 ? err : EIO);
  errno = err;
  return false;
}

bool writeToDescriptor(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Non-blocking by someone else's choice: wait for room. An error or hang-up shows in the
      // next write.
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      continue;
    }
    return false;
  }
  return true;
}

FullWriteBuf::FullWriteBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }

bool FullWriteBuf::drain() {
  std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buf_, buf_ + sizeof buf_);
  return writeInFull(fd_, pending);
}

FullWriteBuf::int_type FullWriteBuf::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

int FullWriteBuf::sync() { return drain() ? 0 : -1; }

std::streamsize FullWriteBuf::xsputn(const char* s, std::streamsize n) {
  auto room = epptr() - pptr();
  if (n <= room) {
    traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // Larger than the room left: what is buffered goes first, then the text itself.
  if (!drain() || !writeInFull(fd_, std::string_view(s, static_cast<std::size_t>(n)))) return 0;
  return n;
}

std::FILE* fullWriteFile(int fd, bool watched) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* buf, std::size_t size) -> ssize_t {
    auto bits = reinterpret_cast<std::intptr_t>(cookie);
    int target = static_cast<int>(bits >> 1);
    return writeInFull(target, std::string_view(buf, size), bits & 1) ? static_cast<ssize_t>(size) : -1;
  };
  auto bits = (static_cast<std::intptr_t>(fd) << 1) | (watched ? 1 : 0);  // the descriptor and whether watched
  std::FILE* file = ::fopencookie(reinterpret_cast<void*>(bits), "w", io);
  if (file) std::setvbuf(file, nullptr, _IOLBF, 1 << 12);
  return file;
}

void writeStandardStreamsInFull() {
  // Never freed: the standard streams are flushed at exit, possibly after static objects are gone.
  static auto* out = new FullWriteBuf(STDOUT_FILENO);
  static auto* err = new FullWriteBuf(STDERR_FILENO);
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  // The buffers take no lock: a read of standard input on a worker thread (a question asked at
  // the terminal) must not flush standard output from there while the loop thread writes to
  // it. Whoever asks flushes the question first.
  std::cin.tie(nullptr);
}

}  // namespace quorvane::app
