// Streaming frame reads and whole-file transfers of a PickleCxn.
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "velkit/async.hpp"
#include "velkit/clock.hpp"
#include "velkit/errors.hpp"
#include "velkit/linkhost/detail.hpp"
#include "velkit/linkhost/pickle_cxn.hpp"

namespace velkit {

namespace fs = std::filesystem;
using linkhost_detail::logException;

namespace {

// Largest count one sendfile call accepts.
constexpr std::uint64_t kMaxSendfileCount = 0x7ffff000;
// 1 MiB. It is both the capacity asked for the pipe and the cap on one splice out of the socket.
constexpr int kSplicePipeBytes = 1 << 20;

// Reads errno at the moment of the call, so it has to follow the failed system call before another
// one can overwrite the value.
std::system_error osError(const std::string& what) { return std::system_error(errno, std::generic_category(), what); }

// Sole owner of a descriptor, with -1 meaning that it holds none. Declaring the moves removes the
// copies, so two objects cannot both close the same number.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    // The member becomes -1 before the close runs, so a later reset or the destructor cannot close
    // a number the system has since given to another file.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Closes and reports a failure of close itself (data that never reached the file).
  void close() {
    // The member is cleared even when close fails, so the destructor that runs while the exception
    // unwinds does not close the number a second time.
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) throw osError("close");
  }

 private:
  int fd_ = -1;
};

// Creates or empties the file and returns a bare descriptor that the caller must own. The mode
// 0666 is narrowed by the process umask.
int openForWriting(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw osError("open " + path);
  return fd;
}

// A write may take fewer bytes than asked, so the loop resumes behind them: with n = 10 and a
// first write of 6, the next call offers 4 bytes from offset 6. Returns n or throws.
std::size_t writeAll(int fd, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw osError("write");
    }
    done += static_cast<std::size_t>(w);
  }
  return done;
}

// Removes a temporary file left by a failed receive; runs on the loop so that it also works
// while the receive is being cancelled.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing, so it cannot
  // replace the failure being handled. A file that does not exist is no error.
  fs::remove(path, ec);
}

void makeParentDirectories(const fs::path& target) {
  fs::path dir = target.parent_path();
  if (dir.empty()) return;  // the current directory
  if (!fs::is_directory(dir)) fs::create_directories(dir);
}

// What one spliceSome run achieved. `moved` counts even when one of the flags is set; with both
// flags false, everything asked for has arrived.
struct SpliceResult {
  std::uint64_t moved = 0;
  bool wouldBlock = false;
  bool eof = false;
};

// Moves up to `remaining` bytes from the socket into the file through a pipe, until the
// socket has nothing more to give right now, the stream ends, or everything has arrived.
SpliceResult spliceSome(int sock, int pipeRead, int pipeWrite, int fileFd, std::uint64_t remaining) {
  SpliceResult r;
  while (remaining > 0) {
    // The inner loop below has emptied the pipe by the time this runs, so EAGAIN here means that
    // the socket has nothing to give, not that the pipe is full.
    ssize_t n = ::splice(sock, nullptr, pipeWrite, nullptr, std::min<std::uint64_t>(remaining, kSplicePipeBytes),
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        r.wouldBlock = true;
        return r;
      }
      throw osError("splice from socket");
    }
    if (n == 0) {
      r.eof = true;
      return r;
    }
    // The pipe is drained into the file before the socket is asked again. Bytes left in it would
    // already be gone from the socket but missing from the file.
    for (ssize_t inPipe = n; inPipe > 0;) {
      ssize_t m = ::splice(pipeRead, nullptr, fileFd, nullptr, static_cast<std::size_t>(inPipe), SPLICE_F_MOVE);
      if (m < 0) {
        if (errno == EINTR) continue;
        throw osError("splice into file");
      }
      inPipe -= m;
    }
    r.moved += static_cast<std::uint64_t>(n);
    remaining -= static_cast<std::uint64_t>(n);
  }
  return r;
}

// One sendfile call: (count, errno).
std::pair<ssize_t, int> sendfileOnce(int sock, int filefd, std::uint64_t start, std::uint64_t count) {
  // sendfile advances this local copy and leaves the descriptor's own file position alone. The
  // caller moves its start forward by the returned count.
  off_t off = static_cast<off_t>(start);
  ssize_t r = ::sendfile(sock, filefd, &off, static_cast<std::size_t>(std::min(count, kMaxSendfileCount)));
  // errno belongs to the thread that made the call, and this runs on a worker, so the value
  // travels back with the result.
  return {r, r < 0 ? errno : 0};
}

// Opens a file for reading and takes the size of what was opened.
std::pair<int, std::uint64_t> openSized(const std::string& path) {
  int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) throw osError("open " + path);
  struct stat st {};
  if (::fstat(f, &st) != 0) {
    // The error is built before the descriptor is closed, because close may change errno.
    auto e = osError("fstat " + path);
    ::close(f);
    throw e;
  }
  return {f, static_cast<std::uint64_t>(st.st_size)};
}

// Answers fewer than n bytes only when the file ends first; short reads and interrupted calls are
// continued.
std::size_t readUpTo(int fd, char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, out + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw osError("read");
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

// 32 digits, one for each 5-bit value; I, L, O and U are left out.
const char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

}  // namespace

IncompleteTransferError::IncompleteTransferError(std::uint64_t remainingBytes)
    : std::system_error(EIO, std::generic_category(),
                        fmt::format("Incomplete write? Got EOF with {} bytes remaining", remainingBytes)),
      remaining(remainingBytes) {}

ShortFileError::ShortFileError(std::uint64_t expectedBytes, std::uint64_t sentBytes)
    : std::system_error(EIO, std::generic_category(),
                        fmt::format("file ended after {} of {} bytes", sentBytes, expectedBytes)) {}

// 26 characters: 10 for the time in milliseconds, highest digit first, then 16 for 80 random bits.
// Names made in different milliseconds therefore sort by time.
std::string newUlid() {
  auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count());
  std::array<unsigned char, 10> rnd{};
  if (RAND_bytes(rnd.data(), static_cast<int>(rnd.size())) != 1) throw std::runtime_error("no random bytes");
  std::string out(26, '0');
  // Takes 5 bits per digit, from shift 45 down to 0. For ms = 33, i = 8 gives 33 >> 5 = 1 and i =
  // 9 gives 33 & 31 = 1, so the part reads 0000000011.
  for (int i = 0; i < 10; ++i) out[i] = kCrockford[(ms >> (45 - 5 * i)) & 31];
  for (int j = 0; j < 16; ++j) {
    unsigned v = 0;
    for (int b = 0; b < 5; ++b) {
      // Bits are numbered from the top of byte 0. Digit j = 1 covers bits 5 to 9: the low three
      // bits of byte 0, then the high two of byte 1.
      int bit = 5 * j + b;
      v = (v << 1) | ((rnd[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    out[10 + j] = kCrockford[v];
  }
  return out;
}

// ---- streaming reads ----

FrameChunks::FrameChunks(PickleCxn& cxn) : cxn_(&cxn), step_(cxn.step_) {}

FrameChunks::FrameChunks(FrameChunks&& other) noexcept
    : cxn_(other.cxn_),
      step_(std::move(other.step_)),
      started_(other.started_),
      done_(other.done_),
      dataSize_(other.dataSize_),
      received_(other.received_) {}

// Works through step_ rather than cxn_, so the connection object itself is not touched here. A
// reason recorded earlier is kept.
FrameChunks::~FrameChunks() {
  if (step_ && insideFrame() && step_->outOfStep.empty())
    step_->outOfStep = "a streaming read was dropped inside a frame's body";
}

// Answers the frame's whole length with the next piece of its body, or none after the end. An
// empty frame gives one pair of 0 and an empty string first. A failure sets done_, so a call after
// an exception also answers none: the exception is the sole sign that the body is incomplete.
asio::awaitable<std::optional<std::pair<std::uint64_t, std::string>>> FrameChunks::next() {
  if (done_) co_return std::nullopt;
  try {
    cxn_->refuseOutOfStep();
    if (!started_) {
      bool closed = false;
      try {
        co_await cxn_->peekHeader(cxn_->timeoutHeader);
      } catch (const IncompleteReadError&) {
        closed = true;  // the reader is at end of stream after this failure
      }
      if (closed) throw ConnectionClosedOK();
      // The header leaves the reader only with the first chunk: until then the frame stays whole.
      auto first = co_await linkhost_detail::within(cxn_->reader->readFrameStart(cxn_->headerBytes, 0, kStreamChunk),
                                                    cxn_->timeoutBody);
      started_ = true;
      dataSize_ = first.length;
      received_ = first.body.size();
      co_return std::make_pair(dataSize_, std::move(first.body));
    }
    // The end is noticed on the call after the last chunk, without touching the socket.
    if (received_ >= dataSize_) {
      done_ = true;
      co_return std::nullopt;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dataSize_ - received_, kStreamChunk));
    // A timeout or cancellation here leaves received_ unchanged, with the unread bytes still in
    // the frame; the handler below then records that the connection is out of step.
    std::string got = co_await linkhost_detail::within(cxn_->reader->readExactly(n), cxn_->timeoutBody);
    received_ += got.size();
    co_return std::make_pair(dataSize_, std::move(got));
  } catch (...) {
    done_ = true;
    if (insideFrame()) cxn_->markOutOfStep("a streaming read ended inside a frame's body");
    throw;
  }
}

// ---- receiving files ----

// Blocking file steps, each run on the worker pool. The jobs are named before they are
// awaited: keeping temporaries with destructors out of co_await expressions.
namespace {

asio::awaitable<int> openAsync(std::string path) {
  auto job = [path] { return openForWriting(path); };
  co_return co_await run_blocking(std::move(job));
}

// The job shares ownership of the bytes, so they live as long as it does. The descriptor is a bare
// number, which the caller must keep open until the write is over.
asio::awaitable<std::size_t> writeAsync(int fd, std::shared_ptr<const std::string> data) {
  auto job = [fd, data] { return writeAll(fd, data->data(), data->size()); };
  co_return co_await run_blocking(std::move(job));
}

// Replaces an existing target. The callers put the temporary file beside the target, so the rename
// stays within one directory.
asio::awaitable<void> renameAsync(std::string from, fs::path to) {
  auto job = [from, to] { fs::rename(from, to); };
  co_await run_blocking(std::move(job));
}

}  // namespace

// totalSize is the caller's variable and grows after each write, so the caller still knows how
// much was written when this throws.
asio::awaitable<void> PickleCxn::receiveChunks(std::string tempFile, std::uint64_t& totalSize) {
  Fd fd(co_await openAsync(tempFile));
  FrameChunks chunks(*this);
  for (;;) {
    auto item = co_await chunks.next();
    if (!item) break;
    auto chunk = std::make_shared<const std::string>(std::move(item->second));
    totalSize += co_await writeAsync(fd.get(), chunk);
  }
  // Closed explicitly so that a close error surfaces before the caller renames the file; the
  // destructor would swallow it.
  fd.close();
}

// Writes to a temporary file and renames it once complete, so a failed receive leaves an existing
// target as it was. An empty frame returns 0 and neither creates nor replaces the target.
asio::awaitable<std::uint64_t> PickleCxn::readIntoFile(fs::path targetPath) {
  refuseOutOfStep();
  std::uint64_t totalSize = 0;
  std::string tempFile = targetPath.string() + "." + newUlid();
  std::exception_ptr failure;
  try {
    makeParentDirectories(targetPath);
    co_await receiveChunks(tempFile, totalSize);
    if (totalSize > 0) {
      co_await renameAsync(tempFile, targetPath);
    } else {
      removeQuietly(tempFile);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logException(fmt::format("Problem writing? totalSize: {} tmpFile: {}", totalSize, tempFile), failure);
    removeQuietly(tempFile);
    std::rethrow_exception(failure);
  }
  co_return totalSize;
}

// Reads straight from the socket, so the reader's buffer must have been emptied first or its bytes
// would be skipped. remainingData is lowered in the caller as data arrives and tells it, after a
// failure, whether part of the frame is still unread.
asio::awaitable<void> PickleCxn::spliceInto(int fileFd, std::uint64_t& remainingData) {
  check(writerfd && *writerfd != 0);
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw osError("pipe2");
  Fd pipeRead(p[0]), pipeWrite(p[1]);
  ::fcntl(p[1], F_SETPIPE_SZ, kSplicePipeBytes);  // best effort; the default size also works
  int sock = *writerfd;
  while (remainingData > 0) {
    auto job = [sock, pr = p[0], pw = p[1], fileFd, remainingData] {
      return spliceSome(sock, pr, pw, fileFd, remainingData);
    };
    SpliceResult r = co_await run_blocking(std::move(job));
    // Progress is credited before the flags are looked at, since a run that hit an empty socket
    // may have moved bytes first. If the job throws, its count is lost and remainingData stays
    // above 0.
    remainingData -= r.moved;
    if (r.eof && remainingData > 0) throw IncompleteTransferError(remainingData);
    if (r.wouldBlock)
      co_await writer->transport().socket().async_wait(asio::socket_base::wait_read, asio::use_awaitable);
  }
}

// The header stays in the reader until the file is open: a missing or unusable folder, or a file
// that cannot be created, leaves the frame whole. From then on, a receive that ends before the
// frame's last byte has left the connection leaves it out of step.
asio::awaitable<std::uint64_t> PickleCxn::readIntoFileSendfile(fs::path targetPath) {
  refuseOutOfStep();
  std::uint64_t dataSize = frameLength(co_await peekHeader(), Body::Chunked);
  // An empty frame still has its header removed, so that the next read starts at the next frame.
  // No file is made.
  if (dataSize == 0) {
    reader->flushBufferUpTo(headerBytes);
    co_return 0;
  }
  makeParentDirectories(targetPath);
  std::string tempFile = targetPath.string() + "." + newUlid();
  std::uint64_t remainingData = 0;  // the frame's bytes still on the connection once the header is taken
  std::exception_ptr failure;
  try {
    Fd fd(co_await openAsync(tempFile));
    // peekHeader has already waited for the complete header, so this drops exactly those bytes
    // without waiting.
    reader->flushBufferUpTo(headerBytes);
    remainingData = dataSize;
    // Body bytes the reader already holds must go to the file ahead of those still in the socket.
    // With a body of 1000 bytes and 300 buffered, 300 are written here and 700 are spliced.
    auto buffered = reader->flushBufferUpTo(static_cast<std::size_t>(std::min<std::uint64_t>(remainingData, SIZE_MAX)));
    // Lowered before the write, because the count is about the connection, not the file: if the
    // disk write fails after the whole body was buffered, the connection is still in step.
    remainingData -= buffered.first;
    if (buffered.first != 0) {
      auto bytes = std::make_shared<const std::string>(std::move(*buffered.second));
      co_await writeAsync(fd.get(), bytes);
    }
    check(writerfd && *writerfd != 0);
    if (remainingData > 0) co_await spliceInto(fd.get(), remainingData);
    fd.close();
    co_await renameAsync(tempFile, targetPath);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Recorded before the cleanup, which may itself throw and replace the original failure.
    if (remainingData > 0) markOutOfStep("a file receive ended inside a frame's body");
    std::error_code ec;
    fs::remove(tempFile, ec);
    if (ec) throw fs::filesystem_error("removing a partly received file", tempFile, ec);
    std::rethrow_exception(failure);
  }
  co_return dataSize;
}

// ---- sending files ----

asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> PickleCxn::sendfileLoop(int filefd, std::uint64_t totalSize) {
  refuseOutOfStep();
  check(writerfd && *writerfd != 0);
  std::uint64_t start = 0;
  std::uint64_t sent = 0;
  std::exception_ptr failure;
  try {
    for (;;) {
      // For 5000000000 bytes, sendfile is offered at most 2147479552 at first; if it takes them
      // all, 2852520448 remain for the next round.
      std::uint64_t count = totalSize ? totalSize - start : kMaxSendfileCount;
      auto job = [sock = *writerfd, filefd, start, count] { return sendfileOnce(sock, filefd, start, count); };
      auto [n, err] = co_await run_blocking(std::move(job));
      if (n < 0) {
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
          // The socket's send buffer is full. Nothing was sent, so the same start is tried again
          // once it is writable.
          co_await writer->transport().socket().async_wait(asio::socket_base::wait_write, asio::use_awaitable);
          continue;
        }
        throw std::system_error(err, std::generic_category(), "sendfile");
      }
      sent = static_cast<std::uint64_t>(n);
      start += sent;
      if (start == totalSize || sent == 0) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logException("Other error?", failure);
    std::rethrow_exception(failure);
  }
  co_return std::make_pair(sent, start);
}

asio::awaitable<std::uint64_t> PickleCxn::writeFromSendfile(int filefd, std::uint64_t totalSize) {
  auto [last, total] = co_await sendfileLoop(filefd, totalSize);
  co_return last;
}

// Sends one frame whose body is the prefix followed by the file: a 10-byte prefix and a 90-byte
// file give a header saying 100.
asio::awaitable<void> PickleCxn::writeFromFile(std::string filepath, std::string prefix) {
  refuseOutOfStep();
  auto openJob = [filepath] { return openSized(filepath); };
  auto opened = co_await run_blocking(std::move(openJob));
  Fd file(opened.first);
  std::uint64_t filesize = opened.second;
  // The frame is sized from the opened file; a file that ends early fails the send.
  std::string header = encodeFrameLength(filesize + prefix.size(), headerBytes);
  // Held until the body is out, so another holder of writeLock cannot place bytes between header
  // and file. The local copy is declared before the guard and so outlives it.
  auto lock = writeLock;
  auto guard = co_await lock->acquire();
  std::array<asio::const_buffer, 2> bufs{asio::buffer(header), asio::buffer(prefix)};
  // This also sends whatever was queued before. It must finish before sendfile, which writes to
  // the socket directly and bypasses the writer's queue.
  co_await writer->send(bufs);
  if (filesize == 0) co_return;
  // The header has gone: a body that fails leaves the peer inside the frame.
  std::exception_ptr failure;
  try {
    if (VM_HAS_SENDFILE) {
      auto [last, sent] = co_await sendfileLoop(file.get(), filesize);
      // The header promised filesize bytes, and sendfileLoop returns normally when the file has
      // shrunk, so the shortfall is caught here.
      if (sent != filesize) throw ShortFileError(filesize, sent);
    } else {
      auto content = std::make_shared<std::string>(static_cast<std::size_t>(filesize), '\0');
      auto readJob = [f = file.get(), content] { return readUpTo(f, content->data(), content->size()); };
      std::size_t got = co_await run_blocking(std::move(readJob));
      if (got != filesize) throw ShortFileError(filesize, got);
      std::array<asio::const_buffer, 1> body{asio::buffer(*content)};
      co_await writer->send(body);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    markOutOfStep("a file's frame was cut off after its header was sent");
    std::rethrow_exception(failure);
  }
}

// Sends raw file bytes without a frame header. An `end` at or before `start` sends nothing.
asio::awaitable<void> PickleCxn::writeFromSendfileRange(int filefd, std::uint64_t start, std::uint64_t end) {
  spdlog::debug("Sending sendfile: {} {} {}", filefd, start, end);
  // `end` is the offset where the range ends.
  std::uint64_t remainingBytes = end > start ? end - start : 0;
  refuseOutOfStep();
  check(writerfd && *writerfd != 0);
  while (remainingBytes > 0) {
    auto job = [sock = *writerfd, filefd, start, remainingBytes] {
      return sendfileOnce(sock, filefd, start, remainingBytes);
    };
    auto [n, err] = co_await run_blocking(std::move(job));
    if (n < 0) {
      if (err == EAGAIN || err == EWOULDBLOCK) {
        co_await writer->transport().socket().async_wait(asio::socket_base::wait_write, asio::use_awaitable);
        continue;
      }
      throw std::system_error(err, std::generic_category(), "sendfile");
    }
    auto sent = static_cast<std::uint64_t>(n);
    spdlog::debug("OS sendfile returned: {}", sent);
    // The file ended before `end`, and further calls would make no progress.
    if (sent == 0) co_return;
    // Both move together, so start + remainingBytes stays equal to `end`: for 100 to 400, sending
    // 120 gives start 220 and 180 left.
    remainingBytes -= sent;
    start += sent;
    if (remainingBytes > 0)
      spdlog::warn("Didn't send complete file? Sent {} out of {} bytes", start, end);
  }
}

}  // namespace velkit
