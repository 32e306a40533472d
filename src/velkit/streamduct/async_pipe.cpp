/*
 * Moves bytes and length-prefixed frames through a non-blocking pipe for coroutines on one event
 * loop. Writers queue entries; flush() sends them until the pipe is full, then a writability wait
 * resumes it, and a coroutine awaiting its entry is woken through a timer. Reads collect bytes in
 * rbuf and hand them out from there, so a cancelled read loses nothing. setup() must come before
 * any read or write, and a second call moves both ends to the new executor. The state has no lock,
 * and pending reads and waits share its ownership, so it can outlive the AsyncPIPE.
 */
#include "velkit/streamduct/async_pipe.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <deque>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <tuple>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "velkit/errors.hpp"
#include "velkit/json/json.hpp"

namespace velkit {

namespace asio = boost::asio;
using asio::awaitable;
using asio::posix::stream_descriptor;

namespace {

// Least room offered to one read(), so many small frames can arrive in a single system call.
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kKeepBufferBytes = 16 * 1024 * 1024;  // larger idle buffers are released
// Entries per writev. A framed write queues two entries, so one call carries up to 32 frames.
constexpr int kMaxIov = 64;
constexpr const char* kPipeMaxSizeFile = "/proc/sys/fs/pipe-max-size";

[[noreturn]] void throwErrno(int err, const char* what) { throw std::system_error(err, std::generic_category(), what); }

// F_SETFL replaces the whole flag set, so the present flags are read first and kept.
void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) throwErrno(errno, "fcntl(F_GETFL)");
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throwErrno(errno, "fcntl(F_SETFL)");
}

// The shortest text that reads back as `v`, with at least one digit after the point.
std::string floatText(double v) {
  std::string s = fmt::format("{}", v);
  // A whole number prints without a point: 1.0 gives "1" and becomes "1.0". The letters catch
  // exponents, inf and nan, which must stay as they are.
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

long readPipeMaxSize() {
  std::ifstream in(kPipeMaxSizeFile);
  std::stringstream text;
  text << in.rdbuf();
  // This tests the open. A file that opens but is empty gets past here and is refused below as
  // holding no integer.
  if (!in) throw std::runtime_error(fmt::format("cannot read {}", kPipeMaxSizeFile));
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so the end is compared too: "4096x"
  // would otherwise pass as 4096.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty())
    throw ValueError(fmt::format("{} holds no integer: \"{}\"", kPipeMaxSizeFile, s));
  return v;
}

}  // namespace

struct AsyncPIPE::Impl : std::enable_shared_from_this<Impl> {
  // Shared by the queue and the waiting coroutine, so either may let go of it first.
  struct WriteEntry {
    std::string data;
    std::size_t sent = 0;
    bool done = false;
    std::exception_ptr error;
    asio::steady_timer* waiter = nullptr;  // set while a coroutine awaits the entry
  };
  using EntryPtr = std::shared_ptr<WriteEntry>;

  int rfd = -1;
  int wfd = -1;  // -1 for a read-only end
  std::size_t headerBytes;
  std::uint64_t maxFrame;
  std::optional<asio::any_io_executor> loop;
  // Once bound, these own the descriptors; before that the plain numbers above do.
  std::optional<stream_descriptor> rsd, wsd;
  unsigned bindGen = 0;  // bumped by every setup, so waits on a replaced descriptor retry
  bool closed = false;

  std::deque<EntryPtr> writes;  // served first in, first out
  bool writeArmed = false;      // a writability wait is pending
  std::exception_ptr writeError;  // after a failed write the stream is broken for good

  boost::beast::flat_buffer rbuf;  // bytes read from the pipe and not yet handed out
  bool eof = false;

  Impl(std::size_t hb, std::uint64_t cap) : headerBytes(hb), maxFrame(cap) {}
  ~Impl() { closeFds(); }

  // A bound descriptor is closed through its asio object alone, since a second ::close could hit a
  // number already reused. Resetting everything lets the destructor run this again after close().
  void closeFds() {
    boost::system::error_code ignored;
    if (rsd) rsd->close(ignored);
    else if (rfd >= 0) ::close(rfd);
    if (wsd) wsd->close(ignored);
    else if (wfd >= 0) ::close(wfd);
    rsd.reset();
    wsd.reset();
    rfd = wfd = -1;
  }

  void bind(const asio::any_io_executor& ex) {
    ++bindGen;
    // The old wait's handler returns early on a changed bindGen and never clears this flag; left
    // set, it would stop flush() for good.
    writeArmed = false;
    loop = ex;
    // release() keeps the descriptor open; waits on the old registration end and retry.
    if (rsd) rsd->release();
    if (wsd) wsd->release();
    rsd.reset();
    wsd.reset();
    if (rfd >= 0) rsd.emplace(ex, rfd);
    if (wfd >= 0) wsd.emplace(ex, wfd);
    // Resumes entries that were waiting on the old registration.
    flush();
  }

  // ---- writes ----

  EntryPtr push(std::string data) {
    auto e = std::make_shared<WriteEntry>();
    e->data = std::move(data);
    if (writeError) {
      // On a broken stream the entry is finished without being queued, so its waiter throws at
      // once.
      complete(*e, writeError);
      return e;
    }
    writes.push_back(e);
    return e;
  }

  // `done` is set before the cancel because the woken coroutine uses it to tell completion from
  // its own cancellation.
  static void complete(WriteEntry& e, std::exception_ptr error) {
    e.done = true;
    e.error = std::move(error);
    if (e.waiter) e.waiter->cancel();
  }

  // A partly sent entry fails as well. The error is stored first, so every later push() is refused
  // with it.
  void failWrites(std::exception_ptr error) {
    writeError = error;
    auto pending = std::move(writes);
    writes.clear();
    for (auto& e : pending) complete(*e, error);
  }

  // Writes as much of the queue as the pipe takes now, in one gathered write per round;
  // waits for writability when the pipe is full.
  void flush() {
    while (!writes.empty() && !writeArmed && wsd) {
      iovec iov[kMaxIov];
      int count = 0;
      std::size_t total = 0;
      for (auto it = writes.begin(); it != writes.end() && count < kMaxIov; ++it, ++count) {
        WriteEntry& e = **it;
        iov[count].iov_base = e.data.data() + e.sent;
        iov[count].iov_len = e.data.size() - e.sent;
        total += iov[count].iov_len;
      }
      // wsd serves only for waiting; the write itself goes straight to the descriptor.
      ssize_t n = ::writev(wfd, iov, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          armWritable();
          return;
        }
        failWrites(std::make_exception_ptr(std::system_error(errno, std::generic_category(), "pipe write")));
        return;
      }
      // Spreads the n written bytes over the entries in order. With entries of 8 and 100 bytes and
      // n = 50, the first completes, 42 bytes count toward the second, and the next round starts
      // at its byte 42. An empty entry has rest 0 and completes even when nothing is left.
      std::size_t left = static_cast<std::size_t>(n);
      while (!writes.empty()) {
        WriteEntry& e = *writes.front();
        const std::size_t rest = e.data.size() - e.sent;
        if (left < rest) {
          e.sent += left;
          break;
        }
        left -= rest;
        e.sent = e.data.size();
        // Keeps the entry alive through complete(): the queue may have held the last reference if
        // its waiter was cancelled.
        EntryPtr finished = std::move(writes.front());
        writes.pop_front();
        complete(*finished, nullptr);
      }
      // No progress on real data: wait instead of spinning. When total is 0 the entries were all
      // empty and have just been completed.
      if (n == 0 && total > 0) {
        armWritable();
        return;
      }
    }
  }

  // The handler holds a shared pointer, so the state survives until the wait ends even if the
  // AsyncPIPE is gone.
  void armWritable() {
    writeArmed = true;
    wsd->async_wait(stream_descriptor::wait_write,
                    [self = shared_from_this(), gen = bindGen](boost::system::error_code ec) {
                      if (self->closed || gen != self->bindGen) return;  // close or setup took over
                      self->writeArmed = false;
                      if (ec) self->failWrites(std::make_exception_ptr(boost::system::system_error(ec)));
                      else self->flush();
                    });
  }

  static awaitable<void> waitWritten(EntryPtr e) {
    // An entry that flush() has already finished must skip the wait, as nothing would cancel the
    // timer any more.
    if (!e->done) {
      // The timer never expires by itself; it ends when complete() cancels it or the coroutine is
      // cancelled.
      asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      e->waiter = &timer;
      // Clears the raw pointer on every way out, exceptions included; otherwise complete() would
      // cancel a destroyed timer. Declared after the timer, so it runs before the timer goes.
      struct Unhook {
        WriteEntry* e;
        ~Unhook() { e->waiter = nullptr; }
      } unhook{e.get()};
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (!e->done) throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (e->error) std::rethrow_exception(e->error);
  }

  static awaitable<bool> waitWrittenTrue(EntryPtr e) {
    co_await waitWritten(std::move(e));
    co_return true;
  }

  // ---- reads ----

  // Reads once into the buffer, waiting for readiness as needed; false at end of stream.
  // A cancelled wait leaves every buffered byte in place.
  static awaitable<bool> fill(std::shared_ptr<Impl> self, std::size_t want) {
    for (;;) {
      if (self->closed) throw PipeClosedError();
      // The new room lies after the unread bytes. prepare() may move the buffer, so pointers into
      // it do not survive this call.
      auto space = self->rbuf.prepare(std::max(want, kReadChunk));
      // Reading comes first; the loop waits only when the pipe has nothing to give.
      ssize_t n = ::read(self->rfd, space.data(), space.size());
      if (n > 0) {
        self->rbuf.commit(static_cast<std::size_t>(n));
        self->eof = false;
        co_return true;
      }
      if (n == 0) {
        self->eof = true;
        co_return false;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throwErrno(errno, "pipe read");
      // Remembered so that an aborted wait can be told apart: a changed number means setup()
      // replaced the descriptor and the read retries, an unchanged one is the caller's cancel and
      // is thrown.
      const unsigned gen = self->bindGen;
      auto [ec] = co_await self->rsd->async_wait(stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
      // Checked before the error code, because close() also aborts the wait and has already reset
      // rsd.
      if (self->closed) throw PipeClosedError();
      if (ec == asio::error::operation_aborted && gen != self->bindGen) continue;
      if (ec) throw boost::system::system_error(ec);
    }
  }

  // Drops `offset` bytes and returns the next n. For a 4-byte header and 10-byte payload, take(4,
  // 10) removes 14 bytes.
  std::string take(std::size_t offset, std::size_t n) {
    const char* p = static_cast<const char*>(rbuf.data().data());
    std::string out;
    out.reserve(n + kJsonPadding);  // room for parseJson to read a frame in place
    out.assign(p + offset, n);
    rbuf.consume(offset + n);
    if (rbuf.size() == 0 && rbuf.capacity() > kKeepBufferBytes) rbuf.shrink_to_fit();
    return out;
  }

  // Buffered bytes are served without touching the pipe, so fewer than `size` may come back while
  // more are waiting there.
  static awaitable<std::string> readSome(std::shared_ptr<Impl> self, std::size_t size) {
    if (size == 0) co_return std::string();
    if (self->rbuf.size() == 0) {
      const bool more = co_await fill(self, size);
      if (!more) co_return std::string();
    }
    co_return self->take(0, std::min(size, self->rbuf.size()));
  }

  // A whole frame is taken off the buffer only once all of it has arrived.
  static awaitable<std::string> readFrame(std::shared_ptr<Impl> self) {
    const std::size_t hb = self->headerBytes;
    // Nothing is consumed until the frame is complete, so each round decodes the header again.
    // With a 4-byte header announcing 10 and 9 bytes buffered, frameBytes is 14 and fill() is
    // asked for 5; it may bring fewer or more.
    for (;;) {
      const std::size_t have = self->rbuf.size();
      std::size_t frameBytes = hb;  // whole frame once the header is known
      if (have >= hb) {
        auto len = decodeFrameLength(static_cast<const unsigned char*>(self->rbuf.data().data()), hb);
        checkFrameLength(len, self->maxFrame);
        // Half the range leaves room to add the header and padding sizes without wrapping.
        if (len > std::numeric_limits<std::size_t>::max() / 2)
          throw FrameTooLarge(fmt::format("announced frame of {} bytes is not addressable", len));
        frameBytes = hb + static_cast<std::size_t>(len);
        if (have >= frameBytes) co_return self->take(hb, frameBytes - hb);
      }
      const bool more = co_await fill(self, frameBytes - have);
      if (!more) {
        if (self->rbuf.size() == 0) co_return std::string();
        std::string partial = self->take(0, self->rbuf.size());
        // If the stream ends inside the header, the expected count is the header size alone, as
        // the length is still unknown.
        throw IncompleteReadError(std::move(partial), frameBytes);
      }
    }
  }

  static awaitable<Value> readValue(std::shared_ptr<Impl> self) {
    std::string payload = co_await readFrame(std::move(self));
    co_return parseJson(payload);
  }
};

// ---- AsyncPIPE ----

AsyncPIPE::AsyncPIPE(std::optional<int> readFromFd, std::size_t headerBytes, std::uint64_t maxFrameBytes)
    : headerBytes_(headerBytes) {
  check(headerBytes >= 1 && headerBytes <= 8, "headerBytes must be 1..8");
  ignoreSigpipe();  // a worker that has gone makes writes fail with EPIPE, not end this process
  // Held locally until the descriptors are in place, so a throw frees it.
  auto impl = std::make_shared<Impl>(headerBytes, maxFrameBytes);
  if (readFromFd && *readFromFd != 0) {
    check(*readFromFd > 0, "readFromFd must be a descriptor");
    // Done before the descriptor is adopted: if this throws, the caller still owns it.
    setNonBlocking(*readFromFd);
    impl->rfd = *readFromFd;
  } else {
    std::tie(impl->rfd, impl->wfd) = create_pipe();
  }
  impl_ = std::move(impl);
}

// Closes explicitly, because a pending read may still share the state and would keep the
// descriptors open.
AsyncPIPE::~AsyncPIPE() { close(); }

AsyncPIPE::AsyncPIPE(AsyncPIPE&& other) noexcept
    : impl_(std::move(other.impl_)), headerBytes_(other.headerBytes_) {}

AsyncPIPE& AsyncPIPE::operator=(AsyncPIPE&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
    headerBytes_ = other.headerBytes_;
  }
  return *this;
}

std::pair<int, int> AsyncPIPE::create_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) throwErrno(errno, "pipe2");
  return {fds[0], fds[1]};
}

void AsyncPIPE::setup(asio::any_io_executor loop, bool log) {
  if (!impl_) throw PipeClosedError();
  Impl& s = *impl_;
  // The loop is bound before any resizing, so the object stays bound even if a later step throws.
  s.bind(loop);
  if (s.wfd < 0) return;
#ifdef __linux__
  const long maxSize = readPipeMaxSize();
  const int origSize = ::fcntl(s.wfd, F_GETPIPE_SZ);
  if (origSize < 0) throwErrno(errno, "fcntl(F_GETPIPE_SZ)");
  const int fd = s.wfd;
  growCapacity(origSize, maxSize, [fd](long size) -> long {
    // The throw counts as a refusal in growCapacity(), which then tries half.
    if (size > INT_MAX) throw std::out_of_range("pipe size beyond int");
    int r = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
    if (r < 0) throwErrno(errno, "fcntl(F_SETPIPE_SZ)");
    // The kernel may round the size up, so its answer is used, not the request.
    return r;
  }, log);
#endif
}

// From 65536 toward 1048576 the tries are 1048576, 524288, 262144 and 131072. With maxSize not
// above origSize nothing is tried. A refused try leaves finalSize unassigned, so origSize is the
// answer if all fail.
long AsyncPIPE::growCapacity(long origSize, long maxSize, const std::function<long(long)>& setSize, bool log) {
  std::shared_ptr<spdlog::logger> logger = log ? spdlog::default_logger() : nullptr;
  if (logger) logger->trace("Current pipe size is: {} but system max per user is {}", origSize, maxSize);
  long finalSize = origSize;
  for (long trySize = maxSize; trySize > origSize; trySize /= 2) {
    try {
      if (logger) logger->trace("Trying pipe size: {}...", trySize);
      finalSize = setSize(trySize);
      if (logger) logger->trace("Successfully set pipe size to: {}!", finalSize);
      break;
    } catch (...) {
      // refused: the next round tries half
    }
  }
  if (logger)
    logger->info("New pipe size is: {} MB", floatText(static_cast<double>(finalSize) / 1024 / 1024));
  return finalSize;
}

const std::shared_ptr<AsyncPIPE::Impl>& AsyncPIPE::reader() const {
  if (!impl_ || impl_->closed) throw PipeClosedError();
  check(impl_->loop.has_value());
  return impl_;
}

// A bare reference is enough, as it is used only during the call; the coroutine keeps just its
// entry.
AsyncPIPE::Impl& AsyncPIPE::writer() const {
  check(impl_ && impl_->loop.has_value());
  check(impl_->wfd >= 0);
  return *impl_;
}

awaitable<std::string> AsyncPIPE::read(std::size_t size) { return Impl::readSome(reader(), size); }

// Not a coroutine itself: the data is queued and flushed during the call, even before the result
// is awaited.
awaitable<bool> AsyncPIPE::write(std::string data) {
  Impl& s = writer();
  auto e = s.push(std::move(data));
  s.flush();
  return Impl::waitWrittenTrue(std::move(e));
}

awaitable<void> AsyncPIPE::writeWithHeader(std::string data) {
  Impl& s = writer();
  // The size must be read before `data` is moved away.
  std::string header = encodeFrameLength(data.size(), headerBytes_);
  s.push(std::move(header));
  // Waiting on the payload alone is enough: the header is ahead of it in the queue, and a write
  // failure fails both.
  auto e = s.push(std::move(data));
  s.flush();
  return Impl::waitWritten(std::move(e));
}

awaitable<std::string> AsyncPIPE::readWithHeader() { return Impl::readFrame(reader()); }

awaitable<void> AsyncPIPE::writePickle(const Value& p) { return writeWithHeader(writeJson(p)); }

awaitable<void> AsyncPIPE::writeJSONString(std::string p) { return writeWithHeader(std::move(p)); }

awaitable<Value> AsyncPIPE::readPickle() { return Impl::readValue(reader()); }

awaitable<std::string> AsyncPIPE::readActual() { return readWithHeader(); }

void AsyncPIPE::close() {
  if (!impl_ || impl_->closed) return;
  Impl& s = *impl_;
  // Set first, so handlers and readers woken by the steps below find the pipe closed.
  s.closed = true;
  s.failWrites(std::make_exception_ptr(PipeClosedError()));
  s.closeFds();  // cancels pending readiness waits; their readers see the pipe closed
  s.rbuf.clear();
  s.rbuf.shrink_to_fit();
}

std::optional<int> AsyncPIPE::read_fd() const {
  if (!impl_ || impl_->closed) return std::nullopt;
  return impl_->rfd;
}

std::optional<int> AsyncPIPE::write_fd() const {
  if (!impl_ || impl_->closed || impl_->wfd < 0) return std::nullopt;
  return impl_->wfd;
}

bool AsyncPIPE::bound() const { return impl_ && impl_->loop.has_value(); }

// Reports what an earlier read met; it does not probe the pipe.
bool AsyncPIPE::atEof() const { return impl_ && impl_->eof && impl_->rbuf.size() == 0; }

}  // namespace velkit
