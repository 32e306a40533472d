#pragma once
// A framed connection: length-prefixed frames of raw bytes or JSON values over one stream
// pair, after a mutual key handshake.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "velkit/framing.hpp"
#include "velkit/linkhost/async_lock.hpp"
#include "velkit/linkhost/stream.hpp"
#include "velkit/value.hpp"

namespace velkit {

// The peer ended the stream while a streaming read waited for the next frame's header.
struct ConnectionClosedOK : std::runtime_error {
  ConnectionClosedOK() : std::runtime_error("connection closed before a frame header") {}
};

// A read or write on a connection that has fallen out of step: an earlier read or write ended
// inside a frame, so the bytes that follow are no frame's start. Every later read and write of
// the connection fails with it at once.
struct ConnectionOutOfStep : std::runtime_error {
  explicit ConnectionOutOfStep(const std::string& why);
};

// Why a connection fell out of step; empty while it is in step. Shared by a connection and its
// streaming reads.
struct LinkStep {
  std::string outOfStep;
};

// A failed handshake.
struct AuthenticationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The peer ended the stream while a frame body was being moved into a file.
struct IncompleteTransferError : std::system_error {
  explicit IncompleteTransferError(std::uint64_t remainingBytes);
  std::uint64_t remaining;
};

// A file that ended before the size it had when it was opened for sending.
struct ShortFileError : std::system_error {
  ShortFileError(std::uint64_t expectedBytes, std::uint64_t sentBytes);
};

// True when the operating system names itself "Linux".
extern const bool isLinux;
// The sendfile path of writeFromFile is available.
extern const bool VM_HAS_SENDFILE;

// Handshake constants.
inline constexpr std::string_view CHALLENGE = "#CHALLENGE#";
inline constexpr std::string_view WELCOME = "#WELCOME#";
inline constexpr std::string_view FAILURE = "#FAILURE#";
static_assert(WELCOME.size() == FAILURE.size(),
              "We need welcome and failure to be same length for the network processing...");
inline constexpr std::string_view HASH_ALGO = "blake2b";
inline constexpr std::size_t DIGEST_LEN = 64;
inline constexpr std::size_t RANDBYTES_LEN = 2 * DIGEST_LEN;
inline constexpr std::size_t CHALLENGE_SEND_LEN = CHALLENGE.size() + RANDBYTES_LEN;
inline constexpr std::size_t CHALLENGE_REPLY_LEN = DIGEST_LEN;

// HMAC-BLAKE2b-512 of `data` under `key`.
std::string hmacDigest(std::string_view key, std::string_view data);

// Readable rendering of raw bytes (printable ASCII as is, the rest as \xNN escapes).
std::string printableBytes(std::string_view b);

// A new ULID in its canonical 26-character form.
std::string newUlid();

// Decoding and encoding halves of a serializer.
using Loads = std::function<Value(std::string_view)>;
using Dumps = std::function<std::string(const Value&)>;
Value jsonLoads(std::string_view payload);
std::string jsonDumps(const Value& obj);

// The optional fields of a PickleCxn, in field order.
struct PickleCxnOptions {
  std::optional<int> writerfd;  // replaced by the writer's socket descriptor
  Loads loads;                  // both empty: JSON
  Dumps dumps;
  std::shared_ptr<AsyncLock> writeLock;  // empty: a new lock
  std::size_t headerBytes = kDefaultHeaderBytes;
  std::optional<double> timeoutHeader;  // seconds; none: no limit
  std::optional<double> timeoutBody = 5.0;
  // Cap on frames read whole (readBytes, readObj, getHeaderSize); 0: none. Streaming and file
  // reads hold one chunk at a time and take every length the header can express.
  std::uint64_t maxFrameBytes = kDefaultMaxFrameBytes;
};

class PickleCxn;

// One incoming frame in chunks of at most kStreamChunk bytes: (frame size, chunk) pairs. It is
// used by one consumer at a time and must not outlive its connection.
class FrameChunks {
 public:
  explicit FrameChunks(PickleCxn& cxn);
  FrameChunks(FrameChunks&& other) noexcept;
  FrameChunks(const FrameChunks&) = delete;
  FrameChunks& operator=(const FrameChunks&) = delete;
  FrameChunks& operator=(FrameChunks&&) = delete;
  // Dropped with part of its frame handed over and the rest unread: the connection is out of step.
  ~FrameChunks();
  // The next pair; none once the frame is complete.
  boost::asio::awaitable<std::optional<std::pair<std::uint64_t, std::string>>> next();

 private:
  // Part of the frame has been handed over, and part is still on the connection.
  bool insideFrame() const { return started_ && received_ < dataSize_; }

  PickleCxn* cxn_;
  std::shared_ptr<LinkStep> step_;
  bool started_ = false;
  bool done_ = false;
  std::uint64_t dataSize_ = 0;
  std::uint64_t received_ = 0;
};

inline constexpr std::size_t kStreamChunk = 1048576;

// A connection's frames stay in step with its peer's: a read that ends early (its time limit,
// a cancellation, a failure) either leaves the frame whole in the reader, so that the next read
// answers it from its header on, or marks the connection out of step.
// - readBytes and readObj take a frame's header only together with its whole body. One that ends
//   early, or refuses a length above maxFrameBytes (FrameTooLarge), leaves the frame unread.
//   getHeaderSize takes the header only once it is there and within the cap; the caller then
//   reads the body.
// - A streaming read (readBytesStreaming, readIntoFile) takes the header together with the first
//   chunk, and readIntoFileSendfile only once its file is open: until then, ending early leaves the
//   frame whole. Once part of a frame has been handed over or written, a read that ends before the
//   frame's last byte (a time limit, a cancellation, a failed file write, a consumer that drops its
//   FrameChunks) leaves the connection inside the frame. So does a writeFromFile whose body fails
//   after its header was sent.
// - A connection left inside a frame is out of step: every later read and write of it fails at
//   once with ConnectionOutOfStep. Nothing is read as a frame that is not one.
// An end of stream is no early end: the reader is then at end of stream for every later read.
class PickleCxn {
 public:
  PickleCxn(std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer, std::string authKey,
            PickleCxnOptions options = {});
  PickleCxn(const PickleCxn&) = delete;
  PickleCxn& operator=(const PickleCxn&) = delete;

  std::shared_ptr<StreamReader> reader;
  std::shared_ptr<StreamWriter> writer;
  std::string authKey;
  std::optional<int> writerfd;
  Loads loads;
  Dumps dumps;
  std::shared_ptr<AsyncLock> writeLock;
  std::size_t headerBytes;
  std::optional<double> timeoutHeader;
  std::optional<double> timeoutBody;
  std::uint64_t maxFrameBytes;

  // Frames. `b` must stay valid until the returned awaitable completes.
  boost::asio::awaitable<void> writeBytes(std::string_view b);
  // The next frame's payload; none when the stream ends before a complete header.
  boost::asio::awaitable<std::optional<std::string>> readBytes();
  // Encodes `obj` at once; the awaitable sends the frame.
  boost::asio::awaitable<void> writeObj(const Value& obj);
  boost::asio::awaitable<Value> readObj();
  std::string preparePickleWithHeader(const Value& obj) const;
  boost::asio::awaitable<void> writeEncodedBytes(std::string_view b);
  // Writes the frame only when the write lock is free now; otherwise gives the loop one turn.
  boost::asio::awaitable<void> tryWriteBytes(std::string b);
  bool isWriteLocked() const { return writeLock->locked(); }
  boost::asio::awaitable<std::uint64_t> getHeaderSize();

  // Handshake: the connecting side runs challengeSend then challengeReply, the accepting
  // side challengeReply then challengeSend.
  boost::asio::awaitable<void> challengeSend();
  boost::asio::awaitable<void> challengeReply();

  // Streaming reads and files.
  FrameChunks readBytesStreaming() { return FrameChunks(*this); }
  boost::asio::awaitable<std::uint64_t> readIntoFile(std::filesystem::path targetPath);
  boost::asio::awaitable<std::uint64_t> readIntoFileSendfile(std::filesystem::path targetPath);
  boost::asio::awaitable<void> writeFromFile(std::string filepath, std::string prefix = {});
  boost::asio::awaitable<std::uint64_t> writeFromSendfile(int filefd, std::uint64_t totalSize = 0);
  boost::asio::awaitable<void> writeFromSendfileRange(int filefd, std::uint64_t start, std::uint64_t end);

  // Every field but authKey.
  std::string repr() const;

 private:
  friend class FrameChunks;
  std::shared_ptr<LinkStep> step_ = std::make_shared<LinkStep>();
  // Throws ConnectionOutOfStep once the connection is out of step.
  void refuseOutOfStep() const;
  // The first reason is kept.
  void markOutOfStep(std::string_view why);

  // Set by the first handshake step: the accepting side answers before it challenges.
  enum class HandshakeRole { None, Connecting, Accepting };
  HandshakeRole handshakeRole_ = HandshakeRole::None;

  boost::asio::awaitable<void> sendFrame(std::string_view payload);
  // How the payload after a header is read: held whole (capped by maxFrameBytes) or in pieces.
  enum class Body { Whole, Chunked };
  // The length a header announces; FrameTooLarge above maxFrameBytes for a whole body.
  std::uint64_t frameLength(const std::string& header, Body body = Body::Whole) const;
  // The next header, left in the reader.
  boost::asio::awaitable<std::string> peekHeader(std::optional<double> timeout = std::nullopt);
  boost::asio::awaitable<void> receiveChunks(std::string tempFile, std::uint64_t& totalSize);
  // Moves `remainingData` bytes from the socket into the file, counting them down as they go.
  boost::asio::awaitable<void> spliceInto(int fileFd, std::uint64_t& remainingData);
  // Sendfile loop; returns (count of the last call, bytes sent).
  boost::asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> sendfileLoop(int filefd, std::uint64_t totalSize);
};

std::ostream& operator<<(std::ostream& os, const PickleCxn& cxn);

}  // namespace velkit
