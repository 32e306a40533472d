#pragma once
// A buffered stream pair over one connected socket (TCP or Unix): the reader keeps the
// received bytes not yet read, the writer queues bytes and sends them on drain.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velkit/errors.hpp"
#include "velkit/framing.hpp"
#include "velkit/linkhost/async_lock.hpp"

namespace velkit {

namespace asio = boost::asio;
using StreamSocket = asio::generic::stream_protocol::socket;

// Read-ahead limit of a reader when none is given.
constexpr std::size_t kDefaultStreamLimit = 64 * 1024;

// The socket shared by a reader and a writer.
class StreamTransport {
 public:
  explicit StreamTransport(StreamSocket sock);
  StreamSocket& socket() { return sock_; }
  // The socket's descriptor; -1 once closed.
  int fd() const;
  bool isClosing() const { return closing_; }
  void close();

 private:
  mutable StreamSocket sock_;  // native_handle() is not const
  bool closing_ = false;
};

class StreamReader : public std::enable_shared_from_this<StreamReader> {
 public:
  explicit StreamReader(std::shared_ptr<StreamTransport> transport, std::size_t limit = kDefaultStreamLimit);

  // Exactly n bytes. When the stream ends first: IncompleteReadError (velkit/errors.hpp), its
  // `partial` holding the bytes that did arrive, which leave the buffer. A cancelled read
  // leaves every received byte in the buffer.
  asio::awaitable<std::string> readExactly(std::size_t n);
  // Like readExactly, but an end of stream before n bytes answers none (the partial bytes are
  // dropped) instead of failing: no exception for a peer that simply went away.
  asio::awaitable<std::optional<std::string>> readExactlyOrEnd(std::size_t n);
  // The first n bytes, left in the buffer: waits until they have arrived. At end of stream like
  // readExactly (IncompleteReadError; the bytes that arrived leave the buffer).
  asio::awaitable<std::string> peekExactly(std::size_t n);
  // The start of a length-prefixed frame: a header of `headerBytes` bytes holding the body's
  // length (unsigned little-endian), and the first min(length, `upTo`) bytes of the body, which
  // are answered with the length. The header leaves the buffer only together with those bytes:
  // a read that ends early (cancelled, timed out) leaves the frame whole in the reader, and so
  // does a length above `cap` (0: none), refused with FrameTooLarge. End of stream before a
  // complete header fails as readExactly(headerBytes) does; inside the body, IncompleteReadError
  // holds the body bytes that arrived, and the frame's bytes leave the buffer.
  struct FrameStart {
    std::uint64_t length = 0;
    std::string body;
  };
  asio::awaitable<FrameStart> readFrameStart(std::size_t headerBytes, std::uint64_t cap, std::uint64_t upTo);
  // Like readFrameStart, but an end of stream before a complete header answers none (the partial
  // header is dropped).
  asio::awaitable<std::optional<FrameStart>> readFrameStartOrEnd(std::size_t headerBytes, std::uint64_t cap,
                                                                 std::uint64_t upTo);
  // True once the peer has ended the stream and every received byte has been read.
  bool atEof() const { return eof_ && buffered() == 0; }
  std::size_t buffered() const { return end_ - begin_; }
  std::size_t limit() const { return limit_; }
  // False on TCP: a read there asks only for the bytes the current frame still needs (see fill).
  bool readsAhead() const { return readAhead_; }
  // Takes at most `size` buffered bytes without waiting: (count, bytes), or (0, none) when the
  // buffer is empty. The reader only reads from the socket when asked to, so nothing is paused.
  std::pair<std::size_t, std::optional<std::string>> flushBufferUpTo(std::size_t size);
  StreamTransport& transport() { return *t_; }

 private:
  // What a read answers: bytes, or a frame's start; optional when the read may meet the end.
  template <bool OrEnd, bool Frame>
  using ReadResult = std::conditional_t<Frame, std::conditional_t<OrEnd, std::optional<FrameStart>, FrameStart>,
                                        std::conditional_t<OrEnd, std::optional<std::string>, std::string>>;
  // Every exact read. A plain read answers `n` bytes. A frame read (Frame) first waits for a
  // header of `skip` bytes, takes its length (capped by `cap`) and answers at most `n` bytes of
  // the body after it, the header leaving with them.
  template <bool OrEnd, bool Frame>
  asio::awaitable<ReadResult<OrEnd, Frame>> read(std::size_t skip, std::uint64_t n, std::uint64_t cap);
  class Unanswered;
  asio::mutable_buffer prepareFill(std::size_t wanted);
  void commitFill(std::size_t n, const boost::system::error_code& ec);
  void giveBack(std::string& bytes, std::size_t n, std::string_view head) noexcept;
  std::string take(std::size_t n);

  std::shared_ptr<StreamTransport> t_;
  std::size_t limit_;
  bool readAhead_;
  std::string buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

class StreamWriter : public std::enable_shared_from_this<StreamWriter> {
 public:
  explicit StreamWriter(std::shared_ptr<StreamTransport> transport);

  // Queues a copy of `data`; returns at once.
  void write(std::string_view data);
  // Sends everything queued; returns once the queue is empty.
  asio::awaitable<void> drain();
  // Sends the queue, then `buffers` as they are (no copy), in one gather write. The buffers
  // must stay valid until the send completes.
  asio::awaitable<void> send(std::span<const asio::const_buffer> buffers);
  std::size_t queued() const;
  // The descriptor of the socket under the writer; -1 once closed.
  int fd() const { return t_->fd(); }
  void close() { t_->close(); }
  bool isClosing() const { return t_->isClosing(); }
  StreamTransport& transport() { return *t_; }

 private:
  std::shared_ptr<StreamTransport> t_;
  std::vector<std::string> queue_;
  AsyncLock sendLock_;
};

struct StreamPair {
  std::shared_ptr<StreamReader> reader;
  std::shared_ptr<StreamWriter> writer;
};

// Wraps a connected socket in a reader and a writer that share it.
StreamPair makeStreamPair(StreamSocket sock, std::size_t limit = kDefaultStreamLimit);

// Connects to a TCP peer (TCP_NODELAY on).
asio::awaitable<StreamPair> openTcpConnection(std::string host, int port, std::size_t limit = kDefaultStreamLimit);
// Connects to a Unix-domain stream socket.
asio::awaitable<StreamPair> openUnixConnection(std::string path, std::size_t limit = kDefaultStreamLimit);

}  // namespace velkit
