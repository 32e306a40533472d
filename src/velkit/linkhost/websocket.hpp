#pragma once
// WebSocket server with a shared client registry and a forward callback per message, and a
// reconnecting WebSocket client that hands each connection to a worker.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velkit/linkhost/async_lock.hpp"
#include "velkit/linkhost/endpoints.hpp"
#include "velkit/value.hpp"

namespace velkit {

struct WsMessage {
  std::string data;
  bool binary = false;
};

// The connection was closed abnormally (no closing handshake, or a code other than
// 1000/1001).
struct WebSocketClosed : std::runtime_error {
  WebSocketClosed(int closeCode, std::string why);
  int code;
  std::string reason;
};

struct WebSocketOptions {
  // Keepalive: a ping every pingInterval; a ping without an answer within pingTimeout of the
  // moment it was due closes the connection.
  std::chrono::steady_clock::duration pingInterval = std::chrono::seconds(10);
  std::chrono::steady_clock::duration pingTimeout = std::chrono::seconds(300);
  std::chrono::steady_clock::duration closeTimeout = std::chrono::seconds(1);
  std::chrono::steady_clock::duration openTimeout = std::chrono::seconds(10);
  std::size_t maxMessageBytes = 64 * 1024 * 1024;  // larger incoming messages fail the connection
};

// One open WebSocket connection. Messages are read in the background into an unbounded queue
// (so that pings and pongs are answered while the owner is busy); receive() takes them in
// order. One receiver at a time; sends are serialized.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
 public:
  struct Impl;
  explicit WebSocketConnection(std::unique_ptr<Impl> impl);
  ~WebSocketConnection();

  // The next message; none once the peer closed normally; WebSocketClosed when it closed
  // abnormally.
  boost::asio::awaitable<std::optional<WsMessage>> receive();
  boost::asio::awaitable<void> send(std::string text);
  boost::asio::awaitable<void> sendBinary(std::string data);
  boost::asio::awaitable<void> ping();
  // Closing handshake, waiting at most the close time-out; the socket is closed either way.
  boost::asio::awaitable<void> close();
  // Closes the socket at once.
  void abort();
  std::string localAddress() const;
  std::string remoteAddress() const;
  std::string repr() const;
  boost::asio::any_io_executor executor() const;

 private:
  friend struct WebSocketAccess;
  void start();
  boost::asio::awaitable<void> readLoop();
  boost::asio::awaitable<void> keepAlive();
  static boost::asio::awaitable<void> sendKeepalivePing(std::shared_ptr<WebSocketConnection> self, std::uint64_t seq);
  void pongReceived(std::string_view payload);
  void poke();
  std::unique_ptr<Impl> impl_;
};

using WebSocketPtr = std::shared_ptr<WebSocketConnection>;

// The connections a server is serving, in the order they arrived.
class WebSocketClients {
 public:
  void add(const WebSocketPtr& ws) { items_.push_back(ws); }
  // Throws std::out_of_range when `ws` is not registered.
  void remove(const WebSocketPtr& ws);
  bool contains(const WebSocketPtr& ws) const;
  std::size_t size() const { return items_.size(); }
  void clear() { items_.clear(); }
  const std::vector<WebSocketPtr>& items() const { return items_; }

 private:
  std::vector<WebSocketPtr> items_;
};

// The map the server shares with the application; the server uses its "clients" entry.
struct WebSocketSharedState {
  std::shared_ptr<WebSocketClients> clients;
};

// The application's state object handed to forward callbacks and workers; applications
// derive their own.
struct WebSocketAppState {
  virtual ~WebSocketAppState() = default;
  std::shared_ptr<WebSocketSharedState> state;
};

// A forward callback: plain or asynchronous, taking (state, message) or (state, message,
// connection). Other shapes do not compile.
class ForwardCallback {
 public:
  using Normalized = std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocketAppState>, WsMessage, WebSocketPtr)>;
  ForwardCallback() = default;
  template <class F>
  ForwardCallback(F f, std::string name = "<forward callback>");  // NOLINT: implicit on purpose

  explicit operator bool() const { return static_cast<bool>(fn_); }
  const std::string& name() const { return name_; }
  bool isAsync() const { return async_; }
  int argCount() const { return argCount_; }
  boost::asio::awaitable<void> operator()(std::shared_ptr<WebSocketAppState> s, WsMessage m, WebSocketPtr ws) const {
    return fn_(std::move(s), std::move(m), std::move(ws));
  }

 private:
  Normalized fn_;
  std::string name_;
  bool async_ = false;
  int argCount_ = 0;
};

// Answers a text message with "Default reply: " and its first 64 characters, sent as a task
// of its own; a binary message has no text and fails.
void defaultWebSocketEchoCallback(const std::shared_ptr<WebSocketAppState>& state, const WsMessage& msg,
                                  const WebSocketPtr& websocket);

// A started WebSocket listener; close() stops accepting.
class WebSocketServerHandle {
 public:
  virtual ~WebSocketServerHandle() = default;
  virtual int port() const = 0;
  virtual void close() = 0;
};

class ServerWebSocket : public Server {
 public:
  ServerWebSocket(CxnCallback cb = {}, std::size_t headerBytes = kDefaultHeaderBytes, std::string authKey = {},
                  std::optional<std::string> host = std::nullopt, std::optional<int> port = std::nullopt,
                  WebSocketOptions options = {});

  std::optional<std::string> host;
  std::optional<int> port;
  WebSocketOptions options;

  using Serve = std::function<boost::asio::awaitable<std::shared_ptr<WebSocketServerHandle>>()>;
  // Readies the registry under state->state and returns the serving operation, not started.
  Serve becomeWebSocket(std::shared_ptr<WebSocketAppState> state, ForwardCallback forward = {});
};

// A worker: runs on one open connection; exactly `true` ends the reconnect loop.
using WebSocketWorker =
    std::function<boost::asio::awaitable<Value>(std::shared_ptr<WebSocketAppState>, WebSocketPtr)>;

class ClientWebSocket : public Client {
 public:
  ClientWebSocket(std::shared_ptr<PickleCxn> cxn = nullptr, std::size_t headerBytes = kDefaultHeaderBytes,
                  std::optional<std::string> authKey = std::nullopt, std::optional<std::string> uri = std::nullopt,
                  WebSocketOptions options = {});
  ClientWebSocket(const ClientWebSocket&) = delete;  // `connect` refers to this record
  ClientWebSocket& operator=(const ClientWebSocket&) = delete;

  std::optional<std::string> uri;
  WebSocketOptions options;
  // Pause before a reconnect (but after a time-out or a closed connection, where the keepalive
  // probe decides): starts here, doubles on each failure up to reconnectMax, and starts over
  // after a connection that lasted at least reconnectMax.
  std::chrono::steady_clock::duration reconnectMin = std::chrono::milliseconds(100);
  std::chrono::steady_clock::duration reconnectMax = std::chrono::seconds(5);
  // The keepalive probe after a time-out or a closed connection pings this connection, the
  // application's to set (the loop never does; its own connection is closed by then), within
  // probeTimeout. When the ping goes out the loop reconnects at once; when it fails in any way
  // (no connection set, a closed one, the time limit, a cancellation of the loop while the
  // probe runs) the loop pauses probeFailedPause first.
  WebSocketPtr websocket;
  std::chrono::steady_clock::duration probeTimeout = std::chrono::seconds(3);
  std::chrono::steady_clock::duration probeFailedPause = std::chrono::milliseconds(100);

  // connect(state, worker) gives the reconnect loop as an operation, without connecting.
  std::function<std::function<boost::asio::awaitable<void>()>(std::shared_ptr<WebSocketAppState>, WebSocketWorker)>
      connect;
  // The reconnect loop; returns only when a worker returned true. A cancellation ends it, but
  // one that arrives while the keepalive probe runs counts as a failed probe.
  boost::asio::awaitable<void> becomeWebSocketClient(std::shared_ptr<WebSocketAppState> state, WebSocketWorker worker);

 private:
  // True when the probe's ping went out.
  boost::asio::awaitable<bool> keepaliveProbe();
};

// Opens a client connection to a ws:// URI.
boost::asio::awaitable<WebSocketPtr> openWebSocket(std::string uri, WebSocketOptions options = {});

// ---- ForwardCallback ----

template <class F>
ForwardCallback::ForwardCallback(F f, std::string name) : name_(std::move(name)) {
  using State = std::shared_ptr<WebSocketAppState>;
  constexpr bool three = std::is_invocable_v<F&, State, WsMessage, WebSocketPtr>;
  constexpr bool two = std::is_invocable_v<F&, State, WsMessage>;
  static_assert(three || two, "Callback must take 2 or 3 arguments!");
  if constexpr (three) {
    using R = std::invoke_result_t<F&, State, WsMessage, WebSocketPtr>;
    async_ = !std::is_void_v<R>;
    argCount_ = 3;
    if constexpr (std::is_void_v<R>) {
      fn_ = [f](State s, WsMessage m, WebSocketPtr ws) -> boost::asio::awaitable<void> {
        f(std::move(s), std::move(m), std::move(ws));
        co_return;
      };
    } else {
      static_assert(std::is_same_v<R, boost::asio::awaitable<void>>, "Async Callback must take 2 or 3 arguments!");
      fn_ = [f](State s, WsMessage m, WebSocketPtr ws) { return f(std::move(s), std::move(m), std::move(ws)); };
    }
  } else {
    using R = std::invoke_result_t<F&, State, WsMessage>;
    async_ = !std::is_void_v<R>;
    argCount_ = 2;
    if constexpr (std::is_void_v<R>) {
      fn_ = [f](State s, WsMessage m, WebSocketPtr) -> boost::asio::awaitable<void> {
        f(std::move(s), std::move(m));
        co_return;
      };
    } else {
      static_assert(std::is_same_v<R, boost::asio::awaitable<void>>, "Async Callback must take 2 or 3 arguments!");
      fn_ = [f](State s, WsMessage m, WebSocketPtr) { return f(std::move(s), std::move(m)); };
    }
  }
}

}  // namespace velkit
