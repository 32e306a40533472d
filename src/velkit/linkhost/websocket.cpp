/*
 * Carries WebSocket traffic in Asio coroutines, for a listening server and for a reconnecting
 * client. Both sides finish the opening handshake first and then wrap the stream through
 * WebSocketAccess::make, which starts a reader task and a keepalive task. The reader fills the
 * inbox and records how the connection ended, receive() sleeps on a timer that poke() cancels, and
 * writers take turns through writeLock. The server runs one coroutine per accepted socket; the
 * client loops over connect, worker and close. Inbox and flags have no mutex, so a connection's
 * calls must not run on two threads at once.
 */
#include "velkit/linkhost/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <regex>

#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/linkhost/detail.hpp"

namespace velkit {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using linkhost_detail::logException;

using WsStream = websocket::stream<beast::tcp_stream>;

struct WebSocketConnection::Impl {
  // Both timers take their executor from `ws`, so `ws` has to stay declared ahead of them: members
  // are initialized in declaration order.
  explicit Impl(WsStream s, WebSocketOptions o) : ws(std::move(s)), options(o), notify(ws.get_executor()), keepTimer(ws.get_executor()) {}
  WsStream ws;
  WebSocketOptions options;
  std::deque<WsMessage> inbox;
  // Set once by readLoop() when reading stops. With endError null the end was a normal close;
  // otherwise receive() rethrows endError, on repeated calls too.
  bool ended = false;
  std::exception_ptr endError;
  // Serves as a condition variable: receive() waits on it with no real expiry and poke() wakes it
  // by cancelling.
  asio::steady_timer notify;
  bool waiting = false;
  // Tells a wake-up by poke() from a cancellation of the receiver itself, since both end the timer
  // wait with the same error.
  bool poked = false;
  // Held across each whole write, ping or close, because the stream allows one such operation at a
  // time.
  AsyncLock writeLock;
  asio::steady_timer keepTimer;
  // Keepalive pings sent and not answered yet, oldest first: (the sequence number carried as
  // the payload, the moment the ping was due).
  std::deque<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> unanswered;
  std::uint64_t pingSeq = 0;
  // True from the moment a keepalive ping is queued until it is written or has failed, so at most
  // one of them waits for writeLock.
  bool pingInFlight = false;
  // Endpoint texts captured when the connection is made, so log lines can still name both ends
  // after the socket is closed. Either stays empty if its lookup failed.
  std::string local, remote;
};

// The base class is built before the members, so `why` is still intact for the message when
// `reason` later takes it by move. Code 1011 with the reason "busy" reads "WebSocket closed with
// code 1011: busy"; an empty reason drops the colon too.
WebSocketClosed::WebSocketClosed(int closeCode, std::string why)
    : std::runtime_error(fmt::format("WebSocket closed with code {}{}{}", closeCode, why.empty() ? "" : ": ", why)),
      code(closeCode),
      reason(std::move(why)) {}

namespace {

// IPv6 addresses contain colons themselves, so brackets keep the port distinguishable.
std::string endpointText(const tcp::endpoint& ep) {
  return ep.address().is_v6() ? fmt::format("[{}]:{}", ep.address().to_string(), ep.port())
                              : fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// Sets Beast's limit for the opening and closing handshakes and turns off its idle timer and
// automatic pings, because keepAlive() does that work. The option replaces the earlier settings as
// a whole, which lets close() call this again with a shorter limit.
void setTimeouts(WsStream& ws, std::chrono::steady_clock::duration handshake) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = handshake;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
}

// The first `n` characters (code points) of UTF-8 text.
std::string firstCharacters(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: 110xxxxx means two bytes, 1110xxxx three,
    // and whatever remains counts as four. For "aé€" and n = 2, i goes 0, 1, 3, and the three
    // bytes of "aé" are returned.
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    ++count;
  }
  // A sequence cut short at the end of the text can carry i past the size, hence the clamp.
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace

// Connections are built only here, so that the background work starts with each of them.
struct WebSocketAccess {
  // Expects a stream whose opening handshake is done. The message limit is set before start() so
  // that it holds for the very first read, and start() comes after make_shared because
  // weak_from_this() gives nothing until a shared_ptr owns the object.
  static WebSocketPtr make(WsStream ws, WebSocketOptions options) {
    auto impl = std::make_unique<WebSocketConnection::Impl>(std::move(ws), options);
    boost::system::error_code ec;
    auto& sock = beast::get_lowest_layer(impl->ws).socket();
    auto l = sock.local_endpoint(ec);
    if (!ec) impl->local = endpointText(l);
    auto r = sock.remote_endpoint(ec);
    if (!ec) impl->remote = endpointText(r);
    impl->ws.read_message_max(options.maxMessageBytes);
    auto conn = std::make_shared<WebSocketConnection>(std::move(impl));
    conn->start();
    return conn;
  }
};

WebSocketConnection::WebSocketConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketConnection::~WebSocketConnection() = default;

void WebSocketConnection::start() {
  std::weak_ptr<WebSocketConnection> weak = weak_from_this();
  // The stream belongs to the connection, so a shared_ptr captured here would form a cycle and
  // keep both alive for good. Beast calls this back from within a read, so pongs are noticed only
  // while readLoop() is reading.
  impl_->ws.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::pong) return;
    if (auto self = weak.lock()) self->pongReceived(std::string_view(payload.data(), payload.size()));
  });
  auto ex = impl_->ws.get_executor();
  asio::co_spawn(ex, readLoop(), asio::detached);
  asio::co_spawn(ex, keepAlive(), asio::detached);
}

// Does nothing unless a receiver is asleep. A `poked` left set with nobody waiting would make the
// next receive() mistake a real cancellation for news. Several pokes before the receiver resumes
// merge into one wake-up, which is enough because receive() checks the inbox again.
void WebSocketConnection::poke() {
  if (impl_->waiting) {
    impl_->poked = true;
    impl_->notify.cancel();
  }
}

asio::awaitable<void> WebSocketConnection::readLoop() {
  // Keeps the connection alive for as long as a read is pending, so dropping the last outside
  // pointer does not end it; close(), abort() or the peer does.
  auto self = shared_from_this();
  auto& d = *impl_;
  for (;;) {
    beast::flat_buffer buffer;
    auto r = co_await d.ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    const auto& ec = std::get<0>(r);
    if (!ec) {
      d.inbox.push_back(WsMessage{beast::buffers_to_string(buffer.data()), d.ws.got_binary()});
      poke();
      continue;
    }
    // The peer sent a close frame. Codes 1000 and 1001 leave endError null, so receive() reports a
    // plain end; other codes are passed on with their reason.
    if (ec == websocket::error::closed) {
      auto reason = d.ws.reason();
      int code = reason.code;
      if (code != websocket::close_code::normal && code != websocket::close_code::going_away)
        d.endError = std::make_exception_ptr(WebSocketClosed(code, std::string(reason.reason.data(), reason.reason.size())));
    } else {
      // Reading failed without a close frame, for instance through a dropped socket, an oversized
      // message or abort(). This is reported as 1006, with the error text as the reason.
      d.endError = std::make_exception_ptr(WebSocketClosed(websocket::close_code::abnormal, ec.message()));
    }
    // `ended` has to be set before the poke, or the woken receiver would find nothing new and go
    // back to sleep. Cancelling the timer lets keepAlive() finish now instead of at its next
    // wake-up.
    d.ended = true;
    d.keepTimer.cancel();
    poke();
    co_return;
  }
}

// An answer to keepalive ping n answers every earlier one too; pongs that carry no number of
// ours (unsolicited ones, answers to ping()) answer nothing.
void WebSocketConnection::pongReceived(std::string_view payload) {
  std::uint64_t seq = 0;
  const char* end = payload.data() + payload.size();
  auto [stop, ec] = std::from_chars(payload.data(), end, seq);
  // The whole payload must be a decimal number that fits 64 bits. The empty payload of ping()
  // fails here, and so does "12x". With 3, 4 and 5 pending, a pong carrying "4" drops 3 and 4 and
  // leaves 5.
  if (ec != std::errc() || stop != end) return;
  auto& pending = impl_->unanswered;
  while (!pending.empty() && pending.front().first <= seq) pending.pop_front();
}

// A ping every pingInterval, sent by a task of its own so that a ping stuck behind a long
// write does not hold up the clock; the connection is closed once a ping has gone pingTimeout
// without an answer.
asio::awaitable<void> WebSocketConnection::keepAlive() {
  std::weak_ptr<WebSocketConnection> weak = weak_from_this();
  auto* timer = &impl_->keepTimer;  // lives as long as the connection; checked through `weak`
  auto nextPing = std::chrono::steady_clock::now() + impl_->options.pingInterval;
  for (;;) {
    {
      // `self` lives only in this block, so the task holds no ownership while it sleeps. If the
      // connection is destroyed meanwhile, its timer goes too, the wait ends with an error, and
      // the failed lock below stops the task before it touches freed memory.
      auto self = weak.lock();
      if (!self || self->impl_->ended) co_return;
      const auto& d = *self->impl_;
      auto wake = nextPing;
      // Wakes for whichever comes first, the next ping or the deadline of the oldest unanswered
      // one. With the defaults, a ping due at 10 s and never answered, nor any after it, ends the
      // connection at 310 s.
      if (!d.unanswered.empty()) wake = std::min(wake, d.unanswered.front().second + d.options.pingTimeout);
      timer->expires_at(wake);
    }
    auto r = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    auto self = weak.lock();
    if (!self || self->impl_->ended || std::get<0>(r)) co_return;
    auto& d = *self->impl_;
    auto now = std::chrono::steady_clock::now();
    if (!d.unanswered.empty() && now >= d.unanswered.front().second + d.options.pingTimeout) {
      spdlog::warn("[{} :: {}] no answer to a keepalive ping; closing", d.local, d.remote);
      self->abort();
      co_return;
    }
    if (now >= nextPing) {
      // Counted from now and not from the missed moment, so a late wake-up does not cause a burst
      // of catch-up pings.
      nextPing = now + d.options.pingInterval;
      if (!d.pingInFlight) {  // else the earlier ping, still waiting to go out, keeps its deadline
        d.pingInFlight = true;
        // Recorded before the ping is sent, so time spent waiting for writeLock counts against
        // pingTimeout.
        d.unanswered.emplace_back(++d.pingSeq, now);
        asio::co_spawn(d.ws.get_executor(), sendKeepalivePing(self, d.pingSeq), asio::detached);
      }
    }
  }
}

// Static, with the owner as a by-value parameter: the coroutine frame then holds the connection
// until the ping is done. The number is at most 20 digits, well inside the 125 bytes a control
// frame may carry.
asio::awaitable<void> WebSocketConnection::sendKeepalivePing(std::shared_ptr<WebSocketConnection> self,
                                                             std::uint64_t seq) {
  auto& d = *self->impl_;
  std::string text = std::to_string(seq);
  websocket::ping_data payload(text.data(), text.size());
  try {
    auto guard = co_await d.writeLock.acquire();
    co_await d.ws.async_ping(payload, asio::use_awaitable);
  } catch (...) {
    // the reader reports the connection's end
  }
  // Reached after a failure as well; otherwise one failed ping would block all later ones.
  d.pingInFlight = false;
}

asio::awaitable<std::optional<WsMessage>> WebSocketConnection::receive() {
  auto self = shared_from_this();
  auto& d = *impl_;
  for (;;) {
    // The inbox is checked before `ended`, so messages that arrived ahead of the close are still
    // delivered before the end is reported.
    if (!d.inbox.empty()) {
      WsMessage m = std::move(d.inbox.front());
      d.inbox.pop_front();
      co_return m;
    }
    if (d.ended) {
      if (d.endError) std::rethrow_exception(d.endError);
      co_return std::nullopt;
    }
    // A time point that is never reached, so the wait can end only by cancellation.
    d.notify.expires_at(asio::steady_timer::time_point::max());
    d.waiting = true;
    co_await d.notify.async_wait(asio::as_tuple(asio::use_awaitable));
    d.waiting = false;
    // Woken, but not by poke(): the receiving coroutine itself was cancelled, and that is passed
    // on as operation_aborted.
    if (!d.poked) throw boost::system::system_error(asio::error::operation_aborted);
    d.poked = false;
  }
}

asio::awaitable<void> WebSocketConnection::send(std::string text) {
  auto self = shared_from_this();
  auto guard = co_await impl_->writeLock.acquire();
  // The text/binary choice is a setting of the stream, so it is made under the lock; made earlier,
  // a waiting sendBinary() could change it before this write starts. `text` lives in the coroutine
  // frame and so outlasts the write that refers to it.
  impl_->ws.text(true);
  co_await impl_->ws.async_write(asio::buffer(text), asio::use_awaitable);
}

asio::awaitable<void> WebSocketConnection::sendBinary(std::string data) {
  auto self = shared_from_this();
  auto guard = co_await impl_->writeLock.acquire();
  impl_->ws.binary(true);
  co_await impl_->ws.async_write(asio::buffer(data), asio::use_awaitable);
}

// Completes when the ping has been written, not when it is answered. The payload is empty, so the
// pong does not count as an answer to a keepalive ping.
asio::awaitable<void> WebSocketConnection::ping() {
  auto self = shared_from_this();
  auto guard = co_await impl_->writeLock.acquire();
  co_await impl_->ws.async_ping({}, asio::use_awaitable);
}

asio::awaitable<void> WebSocketConnection::close() {
  auto self = shared_from_this();
  auto& d = *impl_;
  // Stops keepAlive() first, so it neither queues new pings nor aborts the connection during the
  // closing handshake.
  d.keepTimer.cancel();
  if (!d.ws.is_open()) {
    abort();
    co_return;
  }
  auto guard = co_await d.writeLock.acquire();
  // Beast applies the handshake limit to closing as well, so this replaces the opening limit with
  // closeTimeout. If the peer does not answer in time, async_close fails and abort() drops the
  // socket.
  setTimeouts(d.ws, d.options.closeTimeout);
  auto r = co_await d.ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(r)) abort();
}

// Pending reads and writes complete with an error, which makes readLoop() record the end and wake
// the receiver. Calling it again is harmless, since errors from the shutdown are ignored.
void WebSocketConnection::abort() {
  boost::system::error_code ignored;
  impl_->keepTimer.cancel();
  beast::get_lowest_layer(impl_->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(impl_->ws).close();
}

asio::any_io_executor WebSocketConnection::executor() const { return impl_->ws.get_executor(); }

std::string WebSocketConnection::localAddress() const { return impl_->local; }
std::string WebSocketConnection::remoteAddress() const { return impl_->remote; }
std::string WebSocketConnection::repr() const {
  return fmt::format("<WebSocketConnection {} -> {}>", impl_->local, impl_->remote);
}

// ---- registry ----

void WebSocketClients::remove(const WebSocketPtr& ws) {
  auto it = std::find(items_.begin(), items_.end(), ws);
  if (it == items_.end()) throw std::out_of_range("websocket client is not registered");
  items_.erase(it);
}

bool WebSocketClients::contains(const WebSocketPtr& ws) const {
  return std::find(items_.begin(), items_.end(), ws) != items_.end();
}

// ---- server ----

void defaultWebSocketEchoCallback(const std::shared_ptr<WebSocketAppState>&, const WsMessage& msg,
                                  const WebSocketPtr& websocket) {
  // Thrown to whoever called the callback; under customOnConnectCallback this ends the message
  // loop, and the connection is then closed.
  if (msg.binary) throw std::invalid_argument("a binary message has no text to echo");
  std::string reply = "Default reply: " + firstCharacters(msg.data, 64);
  // The reply is not awaited, so a slow peer does not delay the next message. A failed send is
  // only logged, and a cancelled one is dropped silently.
  asio::co_spawn(websocket->executor(), websocket->send(std::move(reply)), [](std::exception_ptr e) {
    if (e && !isCancellation(e)) logException("Default reply not sent", e);
  });
}

namespace {

// Shared by the accept loop and all connection coroutines, so it lives until the last of them
// ends. `options` is a copy taken in becomeWebSocket().
struct WsServeConfig {
  std::shared_ptr<WebSocketAppState> state;
  ForwardCallback forward;
  std::shared_ptr<WebSocketSharedState> sstate;
  WebSocketOptions options;
};

// Keeps the connection registered while its messages are handled. The callback is awaited before
// the next receive(), so messages of one connection are handled in order and later ones queue in
// its inbox. A failing callback ends the loop but is only logged.
asio::awaitable<void> customOnConnectCallback(std::shared_ptr<WsServeConfig> cfg, WebSocketPtr websocket,
                                              std::string /*path*/) {
  // A local pointer to the registry, so add and remove act on the same one even if the application
  // replaces the shared entry in between.
  auto clients = cfg->sstate->clients;
  clients->add(websocket);
  std::exception_ptr cancelled;
  try {
    for (;;) {
      auto msg = co_await websocket->receive();
      if (!msg) break;
      co_await cfg->forward(cfg->state, std::move(*msg), websocket);
    }
    // Reached when receive() returned none, that is after a normal close by the peer; an exception
    // from the callback goes to the handlers below.
    spdlog::info("FAILED FORWARD!");
  } catch (const WebSocketClosed& e) {
    spdlog::warn("[{} :: {}] WebSocket Client Closed Connection: {}", websocket->localAddress(),
                 websocket->remoteAddress(), e.what());
  } catch (...) {
    auto e = std::current_exception();
    logException("Exception while handling client message?", e);
    // Cancellation is put aside so that the connection leaves the registry first, then rethrown
    // for serveWebSocket() to abort on.
    if (isCancellation(e)) cancelled = e;
  }
  spdlog::warn("[{} :: {}] Removing websocket client... {}", websocket->localAddress(), websocket->remoteAddress(),
               websocket->repr());
  clients->remove(websocket);
  if (cancelled) std::rethrow_exception(cancelled);
}

// One accepted socket: the opening handshake, the per-connection operation under its failure
// guard, then the closing handshake.
asio::awaitable<void> serveWebSocket(std::shared_ptr<WsServeConfig> cfg, tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  stream.expires_after(cfg->options.openTimeout);
  co_await http::async_read(stream, buffer, req, asio::use_awaitable);
  // The limit covered reading the request. It has to be off before the WebSocket stream takes
  // over, whose own timeouts would otherwise compete with it.
  stream.expires_never();
  // A plain HTTP request gets no reply: returning destroys the stream, which closes the socket.
  if (!websocket::is_upgrade(req)) co_return;
  WsStream ws(std::move(stream));
  setTimeouts(ws, cfg->options.openTimeout);
  co_await ws.async_accept(req, asio::use_awaitable);
  auto conn = WebSocketAccess::make(std::move(ws), cfg->options);
  std::exception_ptr failure;
  try {
    std::string path(req.target());
    co_await customOnConnectCallback(cfg, conn, path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A cancelled coroutine should not wait for the peer, so the closing handshake is skipped.
    // Other failures are logged and still end with a regular close.
    if (isCancellation(failure)) {
      conn->abort();
      std::rethrow_exception(failure);
    }
    logException("Unhandled failure in websocket connection handler", failure);
  }
  co_await conn->close();
}

class ServerHandle : public WebSocketServerHandle {
 public:
  // The port is read while the acceptor is open, because local_endpoint() fails on a closed one;
  // port() thus keeps working after close().
  explicit ServerHandle(std::shared_ptr<tcp::acceptor> a) : acceptor_(std::move(a)), port_(acceptor_->local_endpoint().port()) {}
  int port() const override { return port_; }
  // Makes the pending accept fail, which ends acceptWebSockets(). Connections already accepted
  // carry on.
  void close() override {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
  }

 private:
  std::shared_ptr<tcp::acceptor> acceptor_;
  int port_;
};

asio::awaitable<void> acceptWebSockets(std::shared_ptr<WsServeConfig> cfg, std::shared_ptr<tcp::acceptor> acceptor) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto r = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(r) == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    // Other accept errors concern a single connection attempt, so the loop keeps listening.
    if (std::get<0>(r)) continue;
    asio::co_spawn(ex, serveWebSocket(cfg, std::move(std::get<1>(r))), [](std::exception_ptr e) {
      if (e && !isCancellation(e)) logException("WebSocket connection failed", e);
    });
  }
}

// Binds the first address the resolver returns. Resolve, bind and listen errors reach the caller
// before a handle exists. The accept loop shares the acceptor, so dropping the handle does not
// stop listening; close() does.
asio::awaitable<std::shared_ptr<WebSocketServerHandle>> doWebSocket(std::shared_ptr<WsServeConfig> cfg,
                                                                    std::string host, int port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  std::string service = std::to_string(port);
  auto results = co_await resolver.async_resolve(host, service, asio::use_awaitable);
  auto ep = results.begin()->endpoint();
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  acceptor->open(ep.protocol());
  // Takes effect only if set before bind().
  acceptor->set_option(asio::socket_base::reuse_address(true));
  acceptor->bind(ep);
  acceptor->listen();
  asio::co_spawn(ex, acceptWebSockets(cfg, acceptor), asio::detached);
  co_return std::make_shared<ServerHandle>(acceptor);
}

}  // namespace

ServerWebSocket::ServerWebSocket(CxnCallback cb_, std::size_t headerBytes_, std::string authKey_,
                                 std::optional<std::string> host_, std::optional<int> port_, WebSocketOptions options_)
    : Server(NoKeyCheck{}, std::move(cb_), headerBytes_, std::move(authKey_)),
      host(std::move(host_)),
      port(port_),
      options(options_) {
  check(host && !host->empty());
  check(port && *port != 0);
  // `server` stays empty: serving starts with becomeWebSocket, so listen() fails.
}

ServerWebSocket::Serve ServerWebSocket::becomeWebSocket(std::shared_ptr<WebSocketAppState> state,
                                                        ForwardCallback forward) {
  check(state != nullptr, "becomeWebSocket needs an application state");
  if (!state->state) state->state = std::make_shared<WebSocketSharedState>();
  auto sstate = state->state;
  if (sstate->clients) {
    // An existing registry is emptied in place, so pointers the application holds to it stay
    // current. Connections listed in it are not closed by this.
    sstate->clients->clear();
  } else {
    sstate->clients = std::make_shared<WebSocketClients>();
  }
  if (!forward) forward = ForwardCallback(defaultWebSocketEchoCallback, "defaultWebSocketEchoCallback");
  spdlog::info("Server websocket using client handler: {}", forward.name());
  auto cfg = std::make_shared<WsServeConfig>(WsServeConfig{state, forward, sstate, options});
  std::string h = *host;
  int p = *port;
  // Captures copies, so the operation does not depend on this object's lifetime, and later changes
  // to host, port or options do not affect it.
  return [cfg, h, p]() { return doWebSocket(cfg, h, p); };
}

// ---- client ----

asio::awaitable<WebSocketPtr> openWebSocket(std::string uri, WebSocketOptions options) {
  static const std::regex form(R"(^ws://([^/:\[\]]+|\[[^\]]+\])(?::(\d+))?(/.*)?$)", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(uri, m, form)) throw std::invalid_argument("not a ws:// URI: " + uri);
  std::string host = m[1].str();
  // The brackets only separate an IPv6 address from the port in the URI; the resolver takes the
  // bare address.
  if (host.front() == '[') host = host.substr(1, host.size() - 2);
  std::string port = m[2].matched ? m[2].str() : "80";
  std::string target = m[3].matched ? m[3].str() : "/";
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto results = co_await resolver.async_resolve(host, port, asio::use_awaitable);
  beast::tcp_stream stream(ex);
  // Covers the TCP connect alone, over all resolved addresses together. The handshake gets a limit
  // of the same length from setTimeouts().
  stream.expires_after(options.openTimeout);
  co_await stream.async_connect(results, asio::use_awaitable);
  stream.expires_never();
  WsStream ws(std::move(stream));
  setTimeouts(ws, options.openTimeout);
  std::string hostHeader = m[2].matched ? host + ":" + port : host;
  co_await ws.async_handshake(hostHeader, target, asio::use_awaitable);
  co_return WebSocketAccess::make(std::move(ws), options);
}

ClientWebSocket::ClientWebSocket(std::shared_ptr<PickleCxn> cxn_, std::size_t headerBytes_,
                                 std::optional<std::string> authKey_, std::optional<std::string> uri_,
                                 WebSocketOptions options_)
    : Client(std::move(cxn_), headerBytes_, std::move(authKey_)), uri(std::move(uri_)), options(options_) {
  check(uri.has_value());
  // Calling connect only binds the arguments; the loop begins when the operation it returns is
  // called and awaited. Both lambdas hold `this`, so the client must outlive them and the running
  // loop.
  connect = [this](std::shared_ptr<WebSocketAppState> p, WebSocketWorker worker) {
    return [this, p, worker]() { return becomeWebSocketClient(p, worker); };
  };
}

namespace {

enum class Failure { ClosedOrTimeout, Resolve, Refused, Other };

// Rethrows to sort by type, then by error code. ClosedOrTimeout is the one result that sends the
// reconnect loop to the keepalive probe; the rest differ only in what is logged.
Failure classify(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const WebSocketClosed&) {
    return Failure::ClosedOrTimeout;
  } catch (const TimeoutError&) {
    return Failure::ClosedOrTimeout;
  } catch (const boost::system::system_error& se) {
    auto ec = se.code();
    if (ec == beast::error::timeout) return Failure::ClosedOrTimeout;
    if (ec == websocket::error::closed) return Failure::ClosedOrTimeout;
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
        ec == asio::error::no_data || ec == asio::error::no_recovery || ec == asio::error::service_not_found)
      return Failure::Resolve;
    if (ec == asio::error::connection_refused) return Failure::Refused;
    return Failure::Other;
  } catch (...) {
    return Failure::Other;
  }
}

}  // namespace

asio::awaitable<bool> ClientWebSocket::keepaliveProbe() {
  auto target = websocket;  // alive while it is pinged, whatever the application does meanwhile
  if (!target) {
    spdlog::debug("Keepalive probe failed: no connection to ping");
    co_return false;
  }
  std::exception_ptr failure;
  try {
    auto ping = target->ping();
    co_await withTimeout(std::move(ping), probeTimeout);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  // A cancellation of the loop that arrives now counts as a failed probe: the loop goes on.
  if (isCancellation(failure)) co_await asio::this_coro::reset_cancellation_state();
  spdlog::debug("Keepalive probe failed: {}", describe(failure));
  co_return false;
}

asio::awaitable<void> ClientWebSocket::becomeWebSocketClient(std::shared_ptr<WebSocketAppState> state,
                                                             WebSocketWorker worker) {
  auto pause = reconnectMin;
  for (;;) {
    auto began = std::chrono::steady_clock::now();
    WebSocketPtr conn;
    std::exception_ptr failure;
    bool finished = false, probe = false;
    try {
      spdlog::info("Connecting to: {}", *uri);
      conn = co_await openWebSocket(*uri, options);
      spdlog::info("Connected to: {}", *uri);
      Value result = co_await worker(state, conn);
      // A boolean true is required; false, null or a number counts as a failed worker, and the
      // loop reconnects after the usual pause.
      if (result.is_boolean() && result.get<bool>()) {
        spdlog::warn("[{} :: {}] Returning from websocket worker...", conn->localAddress(), conn->remoteAddress());
        finished = true;
      } else {
        spdlog::info("Failed worker? {}", result.dump());
      }
      co_await conn->close();
    } catch (...) {
      failure = std::current_exception();
    }
    // Tested before `failure`, so an error while closing does not undo a worker's true result.
    if (finished) co_return;
    if (failure) {
      // `conn` is null when opening failed. The cleanup stands ahead of rethrowIfCancelled() so
      // that a cancelled loop does not leave its socket open.
      if (conn) conn->abort();
      rethrowIfCancelled(failure);
      switch (classify(failure)) {
        case Failure::ClosedOrTimeout:
          spdlog::error("WS error: {}", describe(failure));
          probe = true;
          break;
        case Failure::Resolve:
          spdlog::error("Socket error: {}", describe(failure));
          break;
        case Failure::Refused:
          spdlog::error("Connection refused for {}", *uri);
          break;
        case Failure::Other:
          logException("Websocket session exception!", failure);
          break;
      }
    }
    if (probe) {  // the probe alone decides the pause: none when its ping went out
      bool sent = co_await keepaliveProbe();
      if (!sent) co_await sleepFor(probeFailedPause);
      continue;
    }
    // The time is measured from before the connect, so a slow connect counts towards it as well.
    // With the defaults, quick failures pause 100, 200, 400, 800, 1600 and 3200 ms, then 5 s each
    // time, because 6400 is capped.
    if (std::chrono::steady_clock::now() - began >= reconnectMax) pause = reconnectMin;
    co_await sleepFor(pause);
    pause = std::min(pause * 2, reconnectMax);
  }
}

}  // namespace velkit
