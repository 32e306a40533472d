#include "velkit/linkhost/stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <limits>
#include <tuple>

#include "velkit/json/json.hpp"

namespace velkit {

namespace {
// Largest read-ahead.
constexpr std::size_t kMaxReadAhead = 256 * 1024;
// A remainder of at least this many bytes is read straight into the result: copying it out of
// the buffer would cost more than the system call saved.
constexpr std::size_t kDirectReadMin = 16 * 1024;
// The first allocation of a direct read; the result doubles from there as bytes arrive.
constexpr std::size_t kFirstDirectStep = 1024 * 1024;
}  // namespace

StreamTransport::StreamTransport(StreamSocket sock) : sock_(std::move(sock)) {
  ignoreSigpipe();
  // Direct transfers (sendfile, splice) on the descriptor must never block the caller.
  if (sock_.is_open()) sock_.non_blocking(true);
}

int StreamTransport::fd() const {
  return sock_.is_open() ? sock_.native_handle() : -1;
}

void StreamTransport::close() {
  closing_ = true;
  boost::system::error_code ec;
  sock_.shutdown(asio::socket_base::shutdown_both, ec);
  sock_.close(ec);
}

// ---- reader ----

namespace {

// A direct read's result always has room for a frame header in front of its bytes, so that
// giving them back with the header never allocates.
constexpr std::size_t kMaxHeaderRoom = 8;

// Sizes a direct read's result; at its full size `n` it gets kJsonPadding spare bytes of
// capacity, so that a JSON frame is read where it lies.
void sizeDirect(std::string& out, std::size_t size, std::size_t n) {
  static_assert(kJsonPadding >= kMaxHeaderRoom);
  out.reserve(size == n ? n + kJsonPadding : size + kMaxHeaderRoom);
  out.resize(size);
}

bool isTcp(StreamSocket& sock) {
  boost::system::error_code ec;
  auto ep = sock.local_endpoint(ec);
  if (ec) return false;
  int family = ep.protocol().family();
  return family == AF_INET || family == AF_INET6;
}

}  // namespace

StreamReader::StreamReader(std::shared_ptr<StreamTransport> transport, std::size_t limit)
    : t_(std::move(transport)), limit_(limit ? limit : kDefaultStreamLimit), readAhead_(!isTcp(t_->socket())) {}

std::string StreamReader::take(std::size_t n) {
  std::string out(buf_.data() + begin_, n);
  begin_ += n;
  if (begin_ == end_) begin_ = end_ = 0;
  return out;
}

// `head` followed by the first n bytes of `bytes` become the buffer; only called with an empty
// buffer. It takes the string's storage, which has room for the head (see sizeDirect), so
// nothing can fail.
void StreamReader::giveBack(std::string& bytes, std::size_t n, std::string_view head) noexcept {
  if (!head.empty()) {
    bytes.resize(n + head.size());
    std::memmove(bytes.data() + head.size(), bytes.data(), n);
    std::memcpy(bytes.data(), head.data(), head.size());
  }
  buf_.swap(bytes);
  begin_ = 0;
  end_ = n + head.size();
}

// The first `have` bytes of a direct read's result while it fills, after the frame header `head`
// (empty for a plain read). They stay the reader's until the read answers them: whatever else
// ends it (a failure, a cancellation between two steps, a failed allocation, the coroutine's
// destruction) puts them back into the buffer, behind the header.
class StreamReader::Unanswered {
 public:
  Unanswered(StreamReader& reader, std::string& out, const std::size_t& have, std::string_view head)
      : reader_(&reader), out_(out), have_(have), headBytes_(head.size()) {
    std::memcpy(head_, head.data(), head.size());
  }
  Unanswered(const Unanswered&) = delete;
  Unanswered& operator=(const Unanswered&) = delete;
  ~Unanswered() {
    if (reader_) reader_->giveBack(out_, have_, std::string_view(head_, headBytes_));
  }
  // The read answers its bytes (as its result, or a partial one).
  void answered() { reader_ = nullptr; }

 private:
  StreamReader* reader_;
  std::string& out_;
  const std::size_t& have_;
  char head_[kMaxHeaderRoom];
  std::size_t headBytes_;
};

// Makes room for one read from the socket and answers where it goes. On a Unix socket the
// read takes all that is there, up to the read-ahead limit, which saves a system call per frame
// when frames queue up. On TCP it asks only for the `wanted` bytes: a read that empties the
// receive queue makes the kernel send an ACK at once, and with read-ahead nearly every read
// does, which costs small frames on loopback a third of their throughput; leaving the rest
// queued lets segments and ACKs coalesce.
asio::mutable_buffer StreamReader::prepareFill(std::size_t wanted) {
  std::size_t chunk = readAhead_ ? std::max(wanted, std::min(limit_, kMaxReadAhead)) : wanted;
  if (buf_.size() - end_ < chunk) {
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buf_.size() - end_ < chunk) buf_.resize(end_ + chunk);
  }
  return asio::buffer(buf_.data() + end_, readAhead_ ? buf_.size() - end_ : chunk);
}

void StreamReader::commitFill(std::size_t n, const boost::system::error_code& ec) {
  end_ += n;
  if (ec == asio::error::eof) {
    eof_ = true;
  } else if (ec) {
    throw boost::system::system_error(ec);
  }
}

namespace {

// The body bytes a frame read answers: all of a `length` announced by the header, or at most
// `upTo`; FrameTooLarge when they and the header together are not addressable.
std::size_t framePart(std::uint64_t length, std::uint64_t upTo, std::size_t headerBytes) {
  std::uint64_t part = std::min(length, upTo);
  if (part > std::numeric_limits<std::size_t>::max() - headerBytes)
    throw FrameTooLarge(fmt::format("announced frame of {} bytes is not addressable", length));
  return static_cast<std::size_t>(part);
}

}  // namespace

template <bool OrEnd, bool Frame>
asio::awaitable<StreamReader::ReadResult<OrEnd, Frame>> StreamReader::read(std::size_t skip, std::uint64_t n64,
                                                                           std::uint64_t cap) {
  auto self = weak_from_this().lock();  // a pending read keeps its reader alive
  std::uint64_t length = n64;
  (void)cap;  // frame reads only
  if constexpr (Frame) {
    // The header is awaited like a small read, and stays in the buffer.
    while (buffered() < skip) {
      if (eof_) {
        std::string partial = take(buffered());
        if constexpr (OrEnd) {
          co_return std::nullopt;
        } else {
          throw IncompleteReadError(std::move(partial), skip);
        }
      }
      auto space = prepareFill(skip - buffered());
      auto [ec, got] = co_await t_->socket().async_read_some(space, asio::as_tuple(asio::use_awaitable));
      commitFill(got, ec);
    }
    length = decodeFrameLength(reinterpret_cast<const unsigned char*>(buf_.data() + begin_), skip);
    checkFrameLength(length, cap);
  }
  const std::size_t n = Frame ? framePart(length, n64, skip) : static_cast<std::size_t>(n64);
  auto answer = [&](std::string bytes) -> ReadResult<OrEnd, Frame> {
    if constexpr (Frame) {
      return FrameStart{length, std::move(bytes)};
    } else {
      return bytes;
    }
  };
  // From here on, an end of stream fails the read; only a plain read may answer none for it.
  constexpr bool endAnswersNone = OrEnd && !Frame;
  const std::size_t total = skip + n;
  while (buffered() < total) {
    if (eof_) {
      begin_ += skip;  // the header leaves with the body bytes that arrived
      std::string partial = take(buffered());
      if constexpr (endAnswersNone) {
        co_return std::nullopt;
      } else {
        throw IncompleteReadError(std::move(partial), n);
      }
    }
    std::size_t missing = total - buffered();
    if (missing < kDirectReadMin) {
      // The read is awaited here rather than in a helper coroutine: one frame less per read.
      auto space = prepareFill(missing);
      auto [ec, got] = co_await t_->socket().async_read_some(space, asio::as_tuple(asio::use_awaitable));
      commitFill(got, ec);
      continue;
    }
    // A large remainder goes straight into the result, without passing through the buffer.
    // The result grows as its bytes arrive (doubling from a bounded first step), so a header
    // announcing a large frame costs memory only once the frame's bytes are here. The header
    // waits beside it until the read answers.
    std::size_t have = buffered() - skip;
    std::string out;
    sizeDirect(out, std::min(n, std::max(have, kFirstDirectStep)), n);
    if (have) std::memcpy(out.data(), buf_.data() + begin_ + skip, have);
    Unanswered keep(*this, out, have, std::string_view(buf_.data() + begin_, skip));
    begin_ = end_ = 0;
    boost::system::error_code ec;
    while (have < n && !ec) {
      if (have == out.size()) sizeDirect(out, std::min(n, out.size() * 2), n);
      std::size_t got = 0;
      std::tie(ec, got) = co_await asio::async_read(t_->socket(), asio::buffer(out.data() + have, out.size() - have),
                                                   asio::as_tuple(asio::use_awaitable));
      have += got;
    }
    if (!ec) {
      keep.answered();
      co_return answer(std::move(out));
    }
    if (ec != asio::error::eof) throw boost::system::system_error(ec);
    keep.answered();
    out.resize(have);
    eof_ = true;
    if constexpr (endAnswersNone) {
      co_return std::nullopt;
    } else {
      throw IncompleteReadError(std::move(out), n);
    }
  }
  begin_ += skip;
  co_return answer(take(n));
}

asio::awaitable<std::string> StreamReader::readExactly(std::size_t n) { return read<false, false>(0, n, 0); }

asio::awaitable<std::optional<std::string>> StreamReader::readExactlyOrEnd(std::size_t n) {
  return read<true, false>(0, n, 0);
}

asio::awaitable<StreamReader::FrameStart> StreamReader::readFrameStart(std::size_t headerBytes, std::uint64_t cap,
                                                                       std::uint64_t upTo) {
  if (headerBytes < 1 || headerBytes > kMaxHeaderRoom) throw std::invalid_argument("headerBytes must be 1..8");
  return read<false, true>(headerBytes, upTo, cap);
}

asio::awaitable<std::optional<StreamReader::FrameStart>> StreamReader::readFrameStartOrEnd(std::size_t headerBytes,
                                                                                           std::uint64_t cap,
                                                                                           std::uint64_t upTo) {
  if (headerBytes < 1 || headerBytes > kMaxHeaderRoom) throw std::invalid_argument("headerBytes must be 1..8");
  return read<true, true>(headerBytes, upTo, cap);
}

asio::awaitable<std::string> StreamReader::peekExactly(std::size_t n) {
  auto self = weak_from_this().lock();
  while (buffered() < n) {
    if (eof_) throw IncompleteReadError(take(buffered()), n);
    auto space = prepareFill(n - buffered());
    auto [ec, got] = co_await t_->socket().async_read_some(space, asio::as_tuple(asio::use_awaitable));
    commitFill(got, ec);
  }
  co_return std::string(buf_.data() + begin_, n);
}

std::pair<std::size_t, std::optional<std::string>> StreamReader::flushBufferUpTo(std::size_t size) {
  std::size_t blen = buffered();
  if (blen == 0) return {0, std::nullopt};
  std::size_t n = std::min(blen, size);
  return {n, take(n)};
}

// ---- writer ----

StreamWriter::StreamWriter(std::shared_ptr<StreamTransport> transport) : t_(std::move(transport)) {}

void StreamWriter::write(std::string_view data) {
  if (!data.empty()) queue_.emplace_back(data);
}

std::size_t StreamWriter::queued() const {
  std::size_t n = 0;
  for (const auto& s : queue_) n += s.size();
  return n;
}

asio::awaitable<void> StreamWriter::drain() { co_await send({}); }

asio::awaitable<void> StreamWriter::send(std::span<const asio::const_buffer> buffers) {
  auto self = weak_from_this().lock();  // a pending send keeps its writer (and lock) alive
  AsyncLock::Guard guard;
  if (sendLock_.try_lock()) {
    guard = AsyncLock::Guard(&sendLock_);
  } else {
    guard = co_await sendLock_.acquire();
  }
  if (queue_.empty()) {
    if (!buffers.empty()) co_await asio::async_write(t_->socket(), buffers, asio::use_awaitable);
    co_return;
  }
  // The queue leaves the writer before the send, so a failed send leaves nothing stale.
  std::vector<std::string> pending;
  pending.swap(queue_);
  std::vector<asio::const_buffer> all;
  all.reserve(pending.size() + buffers.size());
  for (const auto& s : pending) all.emplace_back(asio::buffer(s));
  all.insert(all.end(), buffers.begin(), buffers.end());
  co_await asio::async_write(t_->socket(), all, asio::use_awaitable);
}

// ---- connections ----

StreamPair makeStreamPair(StreamSocket sock, std::size_t limit) {
  auto t = std::make_shared<StreamTransport>(std::move(sock));
  return {std::make_shared<StreamReader>(t, limit), std::make_shared<StreamWriter>(t)};
}

asio::awaitable<StreamPair> openTcpConnection(std::string host, int port, std::size_t limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket sock(ex);
  boost::system::error_code notNumeric;
  auto address = asio::ip::make_address(host, notNumeric);
  if (!notNumeric) {  // a numeric address needs no resolver round trip
    asio::ip::tcp::endpoint ep(address, static_cast<unsigned short>(port));
    co_await sock.async_connect(ep, asio::use_awaitable);
  } else {
    asio::ip::tcp::resolver resolver(ex);
    std::string service = std::to_string(port);
    auto endpoints = co_await resolver.async_resolve(host, service, asio::use_awaitable);
    co_await asio::async_connect(sock, endpoints, asio::use_awaitable);
  }
  sock.set_option(asio::ip::tcp::no_delay(true));
  co_return makeStreamPair(StreamSocket(std::move(sock)), limit);
}

asio::awaitable<StreamPair> openUnixConnection(std::string path, std::size_t limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::local::stream_protocol::socket sock(ex);
  asio::local::stream_protocol::endpoint ep(path);
  co_await sock.async_connect(ep, asio::use_awaitable);
  co_return makeStreamPair(StreamSocket(std::move(sock)), limit);
}

}  // namespace velkit
