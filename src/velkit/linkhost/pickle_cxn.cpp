#include "velkit/linkhost/pickle_cxn.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <array>
#include <limits>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sstream>

#include "velkit/async.hpp"
#include "velkit/json/json.hpp"
#include "velkit/linkhost/detail.hpp"

namespace velkit {

namespace {

bool systemIsLinux() {
  utsname u{};
  return ::uname(&u) == 0 && std::string_view(u.sysname) == "Linux";
}

asio::awaitable<void> yieldOnce() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<void> writeOwned(PickleCxn* cxn, std::string b) { co_await cxn->writeBytes(b); }

std::string optSeconds(const std::optional<double>& s) { return s ? fmt::format("{}", *s) : "None"; }

}  // namespace

const bool isLinux = systemIsLinux();
#ifdef __linux__
const bool VM_HAS_SENDFILE = true;
#else
const bool VM_HAS_SENDFILE = false;
#endif

Value jsonLoads(std::string_view payload) { return parseJson(payload); }
std::string jsonDumps(const Value& obj) { return writeJson(obj); }

std::string printableBytes(std::string_view b) {
  std::string out = "b'";
  for (unsigned char c : b) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out + "'";
}

PickleCxn::PickleCxn(std::shared_ptr<StreamReader> reader_, std::shared_ptr<StreamWriter> writer_,
                     std::string authKey_, PickleCxnOptions o)
    : reader(std::move(reader_)),
      writer(std::move(writer_)),
      authKey(std::move(authKey_)),
      writerfd(o.writerfd),
      loads(std::move(o.loads)),
      dumps(std::move(o.dumps)),
      writeLock(o.writeLock ? std::move(o.writeLock) : std::make_shared<AsyncLock>()),
      headerBytes(o.headerBytes),
      timeoutHeader(o.timeoutHeader),
      timeoutBody(o.timeoutBody),
      maxFrameBytes(o.maxFrameBytes) {
  if (!reader || !writer) throw std::invalid_argument("PickleCxn needs a stream reader and a stream writer");
  if (headerBytes < 1 || headerBytes > 8) throw std::invalid_argument("headerBytes must be 1..8");
  writerfd = writer->fd();
  if (*writerfd < 0) throw std::invalid_argument("the writer's transport has no socket");
  // authKey is held as bytes already: text given to the constructor is its UTF-8 encoding.
  if (!loads && !dumps) {
    loads = jsonLoads;
    dumps = jsonDumps;
  }
}

std::string PickleCxn::repr() const {
  return fmt::format(
      "PickleCxn(reader=<StreamReader buffered={} eof={}>, writer=<StreamWriter fd={}>, writerfd={}, loads={}, "
      "dumps={}, writeLock=<AsyncLock {}>, headerBytes={}, timeoutHeader={}, timeoutBody={}, maxFrameBytes={})",
      reader->buffered(), reader->atEof(), writer->fd(), writerfd ? std::to_string(*writerfd) : "None",
      loads ? "<loads>" : "None", dumps ? "<dumps>" : "None", writeLock->locked() ? "locked" : "unlocked",
      headerBytes, optSeconds(timeoutHeader), optSeconds(timeoutBody), maxFrameBytes);
}

std::ostream& operator<<(std::ostream& os, const PickleCxn& cxn) { return os << cxn.repr(); }

ConnectionOutOfStep::ConnectionOutOfStep(const std::string& why)
    : std::runtime_error(fmt::format("connection out of step: {}; it carries no more frames", why)) {}

void PickleCxn::refuseOutOfStep() const {
  if (!step_->outOfStep.empty()) throw ConnectionOutOfStep(step_->outOfStep);
}

void PickleCxn::markOutOfStep(std::string_view why) {
  if (step_->outOfStep.empty()) step_->outOfStep = why;
}

// ---- writing ----

// Header and payload leave in one gathered write: one system call, and the payload is never
// copied into a joined buffer, whatever its size.
asio::awaitable<void> PickleCxn::sendFrame(std::string_view payload) {
  refuseOutOfStep();
  std::array<unsigned char, 8> header{};
  encodeFrameLength(payload.size(), headerBytes, header.data());  // overflow: nothing written
  auto lock = writeLock;  // alive while this frame is written
  auto out = writer;
  AsyncLock::Guard guard;
  if (lock->try_lock()) {
    guard = AsyncLock::Guard(lock.get());
  } else {
    guard = co_await lock->acquire();
  }
  std::array<asio::const_buffer, 2> bufs{asio::buffer(header.data(), headerBytes), asio::buffer(payload)};
  co_await out->send(bufs);
}

asio::awaitable<void> PickleCxn::writeBytes(std::string_view b) { return sendFrame(b); }

// The object is encoded before the returned awaitable starts: it is read only during the call,
// never copied, and the frame owns its text.
asio::awaitable<void> PickleCxn::writeObj(const Value& obj) {
  if (!dumps) throw std::logic_error("PickleCxn has no dumps");
  return writeOwned(this, dumps(obj));
}

std::string PickleCxn::preparePickleWithHeader(const Value& obj) const {
  if (!dumps) throw std::logic_error("PickleCxn has no dumps");
  std::string encoded = dumps(obj);
  return encodeFrameLength(encoded.size(), headerBytes) + encoded;
}

asio::awaitable<void> PickleCxn::writeEncodedBytes(std::string_view b) {
  refuseOutOfStep();
  auto lock = writeLock;
  auto guard = co_await lock->acquire();
  std::array<asio::const_buffer, 1> bufs{asio::buffer(b)};
  co_await writer->send(bufs);
}

asio::awaitable<void> PickleCxn::tryWriteBytes(std::string b) {
  if (!writeLock->locked()) return writeOwned(this, std::move(b));
  return yieldOnce();
}

// ---- reading ----

namespace {
// The body length a frame read asks for: the whole body, whatever its length.
constexpr std::uint64_t kWholeBody = std::numeric_limits<std::uint64_t>::max();
}  // namespace

std::uint64_t PickleCxn::frameLength(const std::string& header, Body body) const {
  std::uint64_t length = decodeFrameLength(reinterpret_cast<const unsigned char*>(header.data()), headerBytes);
  if (body == Body::Whole) checkFrameLength(length, maxFrameBytes);
  return length;
}

asio::awaitable<std::string> PickleCxn::peekHeader(std::optional<double> timeout) {
  co_return co_await linkhost_detail::within(reader->peekExactly(headerBytes), timeout);
}

// readBytes and readObj await the reader directly: a frame read is then two coroutine calls.
asio::awaitable<std::optional<std::string>> PickleCxn::readBytes() {
  refuseOutOfStep();
  auto frame = co_await reader->readFrameStartOrEnd(headerBytes, maxFrameBytes, kWholeBody);
  if (!frame) co_return std::nullopt;  // the partial header, if any, is dropped
  co_return std::move(frame->body);
}

asio::awaitable<Value> PickleCxn::readObj() {
  refuseOutOfStep();
  auto frame = co_await reader->readFrameStart(headerBytes, maxFrameBytes, kWholeBody);
  if (!loads) throw std::logic_error("PickleCxn has no loads");
  // The JSON reader reads a payload with spare capacity where it lies.
  if (auto* f = loads.target<Value (*)(std::string_view)>(); f && *f == &jsonLoads) co_return parseJson(frame.body);
  co_return loads(frame.body);
}

// The caller reads the payload, normally whole: the cap applies, and a header above it stays.
asio::awaitable<std::uint64_t> PickleCxn::getHeaderSize() {
  refuseOutOfStep();
  std::string header = co_await peekHeader();
  std::uint64_t length = frameLength(header);
  reader->flushBufferUpTo(headerBytes);
  co_return length;
}

}  // namespace velkit
