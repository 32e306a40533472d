#pragma once
// AsyncPIPE: one non-blocking OS pipe driven by the event loop, carrying length-prefixed
// frames (velkit/framing.hpp) and JSON values inside frames. It links a process with its
// workers: make the object before forking, then call `setup` in the process that uses it,
// on that process's loop. Close or destroy it before that loop's io_context is destroyed.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "velkit/framing.hpp"
#include "velkit/errors.hpp"
#include "velkit/value.hpp"

namespace velkit {

// A read or write that was pending, or began, after the pipe was closed.
struct PipeClosedError : std::runtime_error {
  PipeClosedError() : std::runtime_error("pipe is closed") {}
};

class AsyncPIPE {
 public:
  // With `readFromFd` set and not 0 the object adopts that descriptor as a read-only end
  // (and makes it non-blocking); otherwise it creates a new pipe. Frame reads refuse an
  // announced length above `maxFrameBytes` (0 = no cap) before allocating.
  explicit AsyncPIPE(std::optional<int> readFromFd = std::nullopt, std::size_t headerBytes = kDefaultHeaderBytes,
                     std::uint64_t maxFrameBytes = kDefaultMaxFrameBytes);
  ~AsyncPIPE();
  AsyncPIPE(AsyncPIPE&&) noexcept;
  AsyncPIPE& operator=(AsyncPIPE&&) noexcept;
  AsyncPIPE(const AsyncPIPE&) = delete;
  AsyncPIPE& operator=(const AsyncPIPE&) = delete;

  // A new pipe (read end, write end), close-on-exec, both ends O_NONBLOCK.
  static std::pair<int, int> create_pipe();

  // Binds the loop, then raises the capacity of the write end toward the system maximum.
  // Call it after any fork, in the process that uses the object.
  void setup(boost::asio::any_io_executor loop, bool log = true);

  // Grows a capacity from `origSize` toward `maxSize`: tries `maxSize`, halving after each
  // refusal (any exception from `setSize`) while the try is above `origSize`. Answers the
  // capacity in force; logs the steps when `log`.
  static long growCapacity(long origSize, long maxSize, const std::function<long(long)>& setSize, bool log);

  // One read of at most `size` bytes; empty at end of stream.
  boost::asio::awaitable<std::string> read(std::size_t size);
  // Queues `data` at once; completes with true once all of it is written. A waiter that is
  // cancelled stops waiting, but the data is still written in full.
  boost::asio::awaitable<bool> write(std::string data);

  // Queues header and payload back to back, so concurrent frames never interleave.
  boost::asio::awaitable<void> writeWithHeader(std::string data);
  // The next frame's payload; empty for an empty frame and at end of stream before a
  // header. End of stream inside a frame throws IncompleteReadError (its `partial` holds the
  // frame's bytes, header included). A cancelled read consumes nothing: the next read gets
  // the whole frame. A length above the cap throws FrameTooLarge and stays unread.
  boost::asio::awaitable<std::string> readWithHeader();
  boost::asio::awaitable<void> writePickle(const Value& p);
  // Forwards JSON text unchanged; the caller vouches that it is valid JSON.
  boost::asio::awaitable<void> writeJSONString(std::string p);
  boost::asio::awaitable<Value> readPickle();
  boost::asio::awaitable<std::string> readActual();

  // Closes both ends; pending reads and writes fail with PipeClosedError. Idempotent.
  void close();

  std::optional<int> read_fd() const;
  std::optional<int> write_fd() const;  // none for a read-only or closed object
  std::size_t headerBytes() const { return headerBytes_; }
  bool bound() const;
  // True once a read has met end of stream with no unread byte left (tells an empty frame
  // apart from the end).
  bool atEof() const;

 private:
  struct Impl;
  // The state after the checks every read (bound, open) or write (bound, has a write end) makes.
  const std::shared_ptr<Impl>& reader() const;
  Impl& writer() const;

  std::shared_ptr<Impl> impl_;
  std::size_t headerBytes_;
};

}  // namespace velkit
