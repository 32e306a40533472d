/*
 * Runs listening sockets and outgoing connections as coroutines on the caller's executor.
 * Server::listen() uses up a stored start operation, which binds, spawns a detached accept loop
 * and returns. The loop passes each socket to a handler that wraps it in a reader/writer pair: TCP
 * connections go through acceptTcp (handshake, then callback), Unix ones straight to the callback.
 * Start operations receive copies of the settings, so a listener doesn't depend on the server
 * record that started it. Clients work the other way round: connect() opens the stream,
 * newServerCB stores the connection and performs the handshake, and the forwarders then use it.
 */
#include "velkit/linkhost/endpoints.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/linkhost/detail.hpp"

namespace velkit {

namespace {

using tcp = asio::ip::tcp;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// What a TCP listener needs after its record may be gone.
struct TcpServeConfig {
  CxnCallback cb;
  std::size_t headerBytes;
  std::string authKey;
  std::optional<double> handshakeTimeout;
};

// Taking `cfg` by value keeps the callback and key alive in the coroutine frame for as long as the
// connection's callback runs. A missing callback is noticed only here, after the handshake, and
// fails this one connection.
asio::awaitable<void> acceptTcp(std::shared_ptr<TcpServeConfig> cfg, StreamPair pair) {
  auto cxn = std::make_shared<PickleCxn>(pair.reader, pair.writer, cfg->authKey,
                                         PickleCxnOptions{.headerBytes = cfg->headerBytes});
  co_await acceptHandshake(cxn, cfg->handshakeTimeout);
  if (!cfg->cb) throw std::logic_error("ServerTCP has no callback for its connections");
  co_await cfg->cb(cxn);
}

// A connection handler that failed: logged, and its connection closed. Listener goes on.
auto connectionDone(std::shared_ptr<StreamWriter> writer) {
  // Serves as the completion handler of co_spawn and is also called directly for plain Unix
  // callbacks. A null exception means the handler ended normally; the writer is then left as the
  // handler left it.
  return [writer](std::exception_ptr e) {
    if (!e) return;
    linkhost_detail::logException("Unhandled failure in connection handler", e);
    writer->close();
  };
}

// The loop owns the acceptor, since the starting coroutine drops its own reference on returning.
// `onSocket` runs inside the loop, so it must return quickly, and an exception leaving it would
// end all accepting on this socket.
template <class Acceptor, class OnSocket>
asio::awaitable<void> acceptLoop(std::shared_ptr<Acceptor> acceptor, OnSocket onSocket) {
  for (;;) {
    auto accepted = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    const auto& ec = std::get<0>(accepted);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      spdlog::error("accept failed: {}", ec.message());
      // The pause keeps a lasting error from spinning the loop: at 100 ms a round, it logs at most
      // about ten lines a second.
      co_await sleepFor(std::chrono::milliseconds(100));  // e.g. out of descriptors
      continue;
    }
    onSocket(std::move(std::get<1>(accepted)));
  }
}

asio::awaitable<void> startTcp(std::shared_ptr<TcpServeConfig> cfg, std::optional<std::string> host,
                               std::optional<int> port,
                               std::shared_ptr<std::vector<tcp::endpoint>> bound) {
  auto ex = co_await asio::this_coro::executor;
  if (cfg->authKey.empty()) spdlog::warn("ServerTCP started with an empty key: it accepts any peer");
  tcp::resolver resolver(ex);
  // No host becomes an empty name, which with the passive flag resolves to the wildcard addresses;
  // no port becomes "0", letting the system pick a free one.
  std::string hostName = host.value_or(""), service = std::to_string(port.value_or(0));
  auto endpoints = co_await resolver.async_resolve(hostName, service, tcp::resolver::passive, asio::use_awaitable);
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  for (const auto& entry : endpoints) {
    auto ep = entry.endpoint();
    // With port 0, if the first bind is given 40123, the next address asks for 40123 too instead
    // of drawing another port.
    if (!bound->empty() && ep.port() == 0) ep.port(bound->front().port());  // one port for all
    auto acceptor = std::make_shared<tcp::acceptor>(ex);
    acceptor->open(ep.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->set_option(ReusePort(true));
    // Keeps the IPv6 socket to IPv6 traffic, so that a wildcard IPv4 address from the same
    // resolution can have its own acceptor.
    if (ep.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true));
    acceptor->bind(ep);
    acceptor->listen();
    bound->push_back(acceptor->local_endpoint());
    acceptors.push_back(acceptor);
  }
  // Accepting starts only after every address is bound and listening; an earlier failure throws to
  // the caller with no loop spawned.
  for (auto& acceptor : acceptors) {
    auto onSocket = [cfg, ex](tcp::socket sock) {
      boost::system::error_code ignored;
      // The error is dropped because a throw here, say for a peer already gone, would leave
      // through acceptLoop and stop it.
      sock.set_option(tcp::no_delay(true), ignored);
      auto pair = makeStreamPair(StreamSocket(std::move(sock)));
      asio::co_spawn(ex, acceptTcp(cfg, pair), connectionDone(pair.writer));
    };
    asio::co_spawn(ex, acceptLoop(acceptor, onSocket), asio::detached);
  }
}

asio::awaitable<void> startUnix(UnixCallback cb, std::string path) {
  auto ex = co_await asio::this_coro::executor;
  struct stat st {};
  // A socket file outlives its process and would make the bind fail. Only sockets are removed: an
  // ordinary file at this path stays, and the bind then throws.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());  // stale socket
  using unix_proto = asio::local::stream_protocol;
  auto acceptor = std::make_shared<unix_proto::acceptor>(ex, unix_proto::endpoint(path));
  auto onSocket = [cb, ex](unix_proto::socket sock) {
    auto pair = makeStreamPair(StreamSocket(std::move(sock)));
    // A plain callback runs within the accept loop, so the next accept waits for it and its
    // exceptions must be caught here. An awaitable one gets its own task, and its failure reaches
    // connectionDone through co_spawn.
    if (auto* plain = std::get_if<1>(&cb)) {
      try {
        (*plain)(pair.reader, pair.writer);
      } catch (...) {
        connectionDone(pair.writer)(std::current_exception());
      }
    } else if (auto* async = std::get_if<2>(&cb)) {
      asio::co_spawn(ex, (*async)(pair.reader, pair.writer), connectionDone(pair.writer));
    }
  };
  asio::co_spawn(ex, acceptLoop(acceptor, onSocket), asio::detached);
}

}  // namespace

// ---- servers ----

Server::Server(CxnCallback cb_, std::size_t headerBytes_, std::string authKey_)
    : Server(NoKeyCheck{}, std::move(cb_), headerBytes_, std::move(authKey_)) {
  // Tests the member, because `authKey_` has already been moved from by the delegated constructor.
  check(!authKey.empty(), "Need an auth key to auth!");
}

Server::Server(NoKeyCheck, CxnCallback cb_, std::size_t headerBytes_, std::string authKey_)
    : cb(std::move(cb_)), headerBytes(headerBytes_), authKey(std::move(authKey_)) {}

asio::awaitable<void> Server::listen() {
  if (!server) throw std::logic_error("this server has no start operation to run (or it already ran)");
  auto start = std::move(server);
  // Cleared before the start runs, so a second listen() throws instead of binding again, even
  // after a failed start. The explicit null is needed because a moved-from std::function has an
  // unspecified state.
  server = nullptr;
  co_await start();
}

asio::awaitable<void> Server::newClientCB(std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer) {
  auto cfg = std::make_shared<TcpServeConfig>(TcpServeConfig{cb, headerBytes, authKey, handshakeTimeout});
  co_await acceptTcp(cfg, StreamPair{std::move(reader), std::move(writer)});
}

ServerTCP::ServerTCP(CxnCallback cb_, std::size_t headerBytes_, std::string authKey_, std::optional<std::string> host_,
                     std::optional<int> port_)
    : Server(NoKeyCheck{}, std::move(cb_), headerBytes_, std::move(authKey_)),
      host(std::move(host_)),
      port(port_),
      bound_(std::make_shared<std::vector<asio::ip::tcp::endpoint>>()) {
  // Reads the members when listen() runs, so changes made before then count and later ones don't
  // reach the listener. `bound_` is shared, which is how localEndpoints() sees the addresses.
  server = [this]() {
    auto cfg = std::make_shared<TcpServeConfig>(TcpServeConfig{cb, headerBytes, authKey, handshakeTimeout});
    return startTcp(cfg, host, port, bound_);
  };
}

ServerUnix::ServerUnix(UnixCallback cb_, std::size_t headerBytes_, std::string authKey_,
                       std::optional<std::string> path_)
    : Server(NoKeyCheck{}, {}, headerBytes_, std::move(authKey_)), cb(std::move(cb_)), path(std::move(path_)) {
  // The base's `cb` stays empty; the one checked here is this class's own.
  check(path && !path->empty());
  check(!std::holds_alternative<std::monostate>(cb) &&
        std::visit([](const auto& f) {
          // std::visit instantiates the lambda for each alternative, and monostate has no
          // conversion to bool. The other branch refuses a variant that holds an empty
          // std::function.
          if constexpr (std::is_same_v<std::decay_t<decltype(f)>, std::monostate>) {
            return false;
          } else {
            return static_cast<bool>(f);
          }
        }, cb));
  server = [this]() { return startUnix(cb, *path); };
}

// ---- clients ----

Client::Client(std::shared_ptr<PickleCxn> cxn_, std::size_t headerBytes_, std::optional<std::string> authKey_)
    : cxn(std::move(cxn_)), headerBytes(headerBytes_), authKey(std::move(authKey_)) {}

bool Client::closed() const {
  check(cxn != nullptr);
  return cxn->reader->atEof();
}

PickleCxn& Client::connection() const {
  if (!cxn) throw std::logic_error("client has no connection");
  return *cxn;
}

asio::awaitable<void> Client::newServerCB(std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer) {
  check(authKey.has_value());
  // Replaces any earlier connection before the handshake, so a non-null `cxn` doesn't prove that
  // the handshake succeeded.
  cxn = std::make_shared<PickleCxn>(std::move(reader), std::move(writer), *authKey,
                                    PickleCxnOptions{.headerBytes = headerBytes});
  co_await connectHandshake(cxn, handshakeTimeout);
}

// These forwarders aren't coroutines: without a connection they throw at the call itself, not when
// the result is awaited.
asio::awaitable<void> Client::writeObj(const Value& obj) { return connection().writeObj(obj); }
asio::awaitable<void> Client::tryWriteBytes(std::string b) { return connection().tryWriteBytes(std::move(b)); }
asio::awaitable<void> Client::writeBytes(std::string_view b) { return connection().writeBytes(b); }
asio::awaitable<void> Client::writeFromFile(std::string filepath, std::string prefix) {
  return connection().writeFromFile(std::move(filepath), std::move(prefix));
}
FrameChunks Client::readBytesStreaming() { return connection().readBytesStreaming(); }
asio::awaitable<std::uint64_t> Client::readIntoFile(std::filesystem::path targetPath) {
  return connection().readIntoFile(std::move(targetPath));
}

ClientTCP::ClientTCP(std::shared_ptr<PickleCxn> cxn_, std::size_t headerBytes_, std::optional<std::string> authKey_,
                     std::optional<std::string> host_, std::optional<int> port_)
    : Client(std::move(cxn_), headerBytes_, std::move(authKey_)), host(std::move(host_)), port(port_) {}

asio::awaitable<void> ClientTCP::connect() {
  check(host.has_value());
  check(port.has_value());
  StreamPair pair = co_await openTcpConnection(*host, *port, kClientReaderLimit);
  co_await newServerCB(pair.reader, pair.writer);
}

ClientUnix::ClientUnix(std::shared_ptr<PickleCxn> cxn_, std::size_t headerBytes_, std::optional<std::string> authKey_,
                       std::optional<std::string> path_)
    : Client(std::move(cxn_), headerBytes_, std::move(authKey_)), path(std::move(path_)) {}

asio::awaitable<void> ClientUnix::connect() {
  check(path.has_value());
  StreamPair pair = co_await openUnixConnection(*path);
  co_await newServerCB(pair.reader, pair.writer);
}

}  // namespace velkit
