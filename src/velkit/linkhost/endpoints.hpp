#pragma once
// Servers and clients that put a PickleCxn on a TCP or Unix-domain socket. A TCP server runs
// the accepting side of the handshake on every connection and hands it to its callback; a
// client connects, runs the connecting side and keeps the connection in `cxn`. A Unix server
// hands its callback the raw stream pair.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velkit/linkhost/handshake.hpp"
#include "velkit/linkhost/pickle_cxn.hpp"

namespace velkit {

// The per-connection operation of a TCP server: receives the authenticated connection.
using CxnCallback = std::function<boost::asio::awaitable<void>(std::shared_ptr<PickleCxn>)>;

// Read-ahead limit of the TCP client's reader.
constexpr std::size_t kClientReaderLimit = 16 * 1024 * 1024;

class Server {
 public:
  // The base record refuses an empty key; the derived servers accept one.
  explicit Server(CxnCallback cb = {}, std::size_t headerBytes = kDefaultHeaderBytes, std::string authKey = {});
  virtual ~Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  CxnCallback cb;
  std::size_t headerBytes;
  std::string authKey;
  // Seconds an accepted connection has to finish the handshake before it is closed (none: no
  // limit). The TCP server takes the value it has when listen() runs; a Unix server's callback,
  // which runs the handshake itself, can pass it to acceptHandshake.
  std::optional<double> handshakeTimeout = kDefaultHandshakeTimeout;
  // The prepared start operation; listen() runs it once.
  std::function<boost::asio::awaitable<void>()> server;

  // Starts listening and returns once the socket listens; serving goes on afterwards.
  boost::asio::awaitable<void> listen();
  // Does nothing, on purpose: listen() keeps no handle of the listener it starts, so a server
  // record cannot stop it; a started listener serves until its event loop ends.
  void shutdown() {}
  // Accepting side of one connection: handshake, then `cb` with the connection.
  boost::asio::awaitable<void> newClientCB(std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer);

 protected:
  struct NoKeyCheck {};
  Server(NoKeyCheck, CxnCallback cb, std::size_t headerBytes, std::string authKey);
};

class ServerTCP : public Server {
 public:
  ServerTCP(CxnCallback cb = {}, std::size_t headerBytes = kDefaultHeaderBytes, std::string authKey = {},
            std::optional<std::string> host = std::nullopt, std::optional<int> port = std::nullopt);

  std::optional<std::string> host;
  std::optional<int> port;

  // Addresses the listener is bound to (filled by listen; port 0 resolves to the real port).
  std::vector<boost::asio::ip::tcp::endpoint> localEndpoints() const { return *bound_; }

 private:
  std::shared_ptr<std::vector<boost::asio::ip::tcp::endpoint>> bound_;
};

// A Unix server's per-connection operation: plain, or awaited as a task of its own.
using UnixCallback =
    std::variant<std::monostate, std::function<void(std::shared_ptr<StreamReader>, std::shared_ptr<StreamWriter>)>,
                 std::function<boost::asio::awaitable<void>(std::shared_ptr<StreamReader>, std::shared_ptr<StreamWriter>)>>;

class ServerUnix : public Server {
 public:
  ServerUnix(UnixCallback cb = {}, std::size_t headerBytes = kDefaultHeaderBytes, std::string authKey = {},
             std::optional<std::string> path = std::nullopt);

  // Receives every accepted connection as its raw stream pair, with no handshake.
  UnixCallback cb;
  std::optional<std::string> path;
};

// Client objects have a .cxn we can read from and write to.
class Client {
 public:
  Client(std::shared_ptr<PickleCxn> cxn = nullptr, std::size_t headerBytes = kDefaultHeaderBytes,
         std::optional<std::string> authKey = std::nullopt);
  virtual ~Client() = default;

  std::shared_ptr<PickleCxn> cxn;
  std::size_t headerBytes;
  std::optional<std::string> authKey;
  // Seconds connect() waits for the server to finish the handshake; then it closes the
  // connection and fails with HandshakeTimeoutError (none: no limit).
  std::optional<double> handshakeTimeout = kDefaultHandshakeTimeout;

  // True once the peer has ended the stream and every received byte has been read.
  bool closed() const;
  // Connecting side of a new connection: stores `cxn`, then runs the handshake.
  boost::asio::awaitable<void> newServerCB(std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer);

  // Forwarders to `cxn`; each fails when there is no connection.
  boost::asio::awaitable<void> writeObj(const Value& obj);
  boost::asio::awaitable<void> tryWriteBytes(std::string b);
  boost::asio::awaitable<void> writeBytes(std::string_view b);
  boost::asio::awaitable<void> writeFromFile(std::string filepath, std::string prefix = {});
  FrameChunks readBytesStreaming();
  boost::asio::awaitable<std::uint64_t> readIntoFile(std::filesystem::path targetPath);

 private:
  PickleCxn& connection() const;
};

class ClientTCP : public Client {
 public:
  ClientTCP(std::shared_ptr<PickleCxn> cxn = nullptr, std::size_t headerBytes = kDefaultHeaderBytes,
            std::optional<std::string> authKey = std::nullopt, std::optional<std::string> host = std::nullopt,
            std::optional<int> port = std::nullopt);

  std::optional<std::string> host;
  std::optional<int> port;

  // Returns once both handshake directions have succeeded.
  boost::asio::awaitable<void> connect();
};

class ClientUnix : public Client {
 public:
  ClientUnix(std::shared_ptr<PickleCxn> cxn = nullptr, std::size_t headerBytes = kDefaultHeaderBytes,
             std::optional<std::string> authKey = std::nullopt, std::optional<std::string> path = std::nullopt);

  std::optional<std::string> path;

  boost::asio::awaitable<void> connect();
};

}  // namespace velkit
