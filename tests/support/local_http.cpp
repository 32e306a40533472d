/*
 * Runs a small HTTP server on the loopback address, so that tests can exercise a client against
 * handlers of their own. One thread accepts connections and gives each its own worker, which reads
 * requests, runs the first matching route and writes the response until either side ends the
 * connection. Routes must be registered before start(), since the workers read them without a
 * lock. stop() wakes the blocked threads by shutting down their sockets, then joins them.
 */
#include "support/local_http.hpp"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <regex>
#include <thread>

namespace testsupport {

std::string percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decodes only a percent sign followed by two hex digits, so "%41" becomes "A" while "%4" or
    // "%zz" stays as it is. A plus sign becomes a space, as in form encoding.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

namespace {

struct Route {
  std::string method;
  std::regex path;
  LocalHttpServer::Handler handler;
};

// The request line's query, decoded pair by pair in order.
std::vector<std::pair<std::string, std::string>> queryParams(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t start = 0;
  // The last pair sets start to size + 1, which ends the loop. "a=1&&b" gives (a, 1) and (b,
  // empty): empty pairs are dropped, and a name without "=" is kept.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    auto pair = query.substr(start, end - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      params.emplace_back(percentDecode(pair.substr(0, eq)),
                          eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  return params;
}

}  // namespace

struct LocalHttpServer::State {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io};
  std::vector<Route> routes;
  // Guards stopping, open and workers, which the accept thread, the workers and stop() share.
  // Handlers run outside it, so two connections may be in the same handler at once.
  std::mutex mu;
  bool stopping = false;
  std::vector<int> open;
  std::vector<std::thread> workers;
  std::thread acceptThread;

  void acceptLoop() {
    for (;;) {
      auto sock = std::make_shared<boost::asio::ip::tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*sock, ec);
      std::lock_guard lock(mu);
      // Checked under the lock: a connection accepted after stop() went through the open list is
      // dropped here, as nothing would wake its worker later.
      if (ec || stopping) return;
      open.push_back(sock->native_handle());
      workers.emplace_back([this, sock] { serve(*sock); });
    }
  }

  // The head without a length, then the piece until a write fails (the client closed, or the
  // server stops); the connection ends with the body.
  static void writeEndless(boost::asio::ip::tcp::socket& sock, const Response& res, unsigned version) {
    namespace http = boost::beast::http;
    http::response<http::empty_body> head{static_cast<http::status>(res.status), version};
    for (const auto& [k, v] : res.headers) head.insert(k, v);
    // With no length given, closing the connection is what marks the end of the body.
    head.keep_alive(false);
    http::response_serializer<http::empty_body> sr{head};
    boost::system::error_code ec;
    http::write_header(sock, sr, ec);
    while (!ec) boost::asio::write(sock, boost::asio::buffer(res.endless), ec);
  }

  void serve(boost::asio::ip::tcp::socket& sock) {
    namespace http = boost::beast::http;
    // Outlives the single request because a read may already take in bytes of the next one.
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 << 20);
      boost::system::error_code ec;
      http::read(sock, buf, parser, ec);
      if (ec) break;
      auto& in = parser.get();
      Request req;
      req.method = std::string(in.method_string());
      req.target = std::string(in.target());
      auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.params = queryParams(req.target.substr(q + 1));
      for (const auto& f : in) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        req.headers[name] = std::string(f.value());
      }
      req.body = in.body();

      Response res;
      res.status = 404;
      // Routes are tried in the order they were added, and the pattern must match the whole path,
      // still percent-encoded and without the query. The status is 404 unless a route matches,
      // then 200 unless its handler changes it.
      for (const auto& r : routes) {
        std::smatch m;
        if ((r.method == "*" || r.method == req.method) && std::regex_match(req.path, m, r.path)) {
          for (std::size_t i = 1; i < m.size(); ++i) req.matches.push_back(m[i].str());
          res.status = 200;
          r.handler(req, res);
          break;
        }
      }
      if (!res.endless.empty()) {
        writeEndless(sock, res, in.version());
        break;
      }
      http::response<http::string_body> out{static_cast<http::status>(res.status), in.version()};
      for (const auto& [k, v] : res.headers) out.insert(k, v);
      out.body() = std::move(res.body);
      out.keep_alive(in.keep_alive());
      // Sets the Content-Length from the body, so the body must be in place by now.
      out.prepare_payload();
      http::write(sock, out, ec);
      if (ec || !out.keep_alive()) break;
    }
    // Removing the descriptor and closing it under one lock keeps stop() from shutting down a
    // number that the system has since given to another socket.
    std::lock_guard lock(mu);
    std::erase(open, sock.native_handle());
    boost::system::error_code ec;
    sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }
};

LocalHttpServer::LocalHttpServer() : state_(std::make_unique<State>()) {}

LocalHttpServer::~LocalHttpServer() { stop(); }

void LocalHttpServer::route(std::string method, const std::string& pathRegex, Handler h) {
  state_->routes.push_back({std::move(method), std::regex(pathRegex), std::move(h)});
}

void LocalHttpServer::start() {
  namespace ip = boost::asio::ip;
  auto& s = *state_;
  s.acceptor.open(ip::tcp::v4());
  // Port 0 lets the system pick a free port, which is read back below. Listening starts before the
  // thread does, so clients can connect once start() returns.
  s.acceptor.bind({ip::make_address("127.0.0.1"), 0});
  s.acceptor.listen();
  port_ = s.acceptor.local_endpoint().port();
  s.acceptThread = std::thread([&s] { s.acceptLoop(); });
}

void LocalHttpServer::stop() {
  auto& s = *state_;
  // Covers a server never started and a second call, such as the destructor's after an explicit
  // stop().
  if (!s.acceptThread.joinable()) return;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    for (auto fd : s.open) ::shutdown(fd, SHUT_RDWR);  // wakes connection threads in a read
  }
  ::shutdown(s.acceptor.native_handle(), SHUT_RDWR);    // wakes the blocking accept
  // The accept thread goes first, so that no worker can be added after the list is taken.
  s.acceptThread.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mu);
    workers.swap(s.workers);
  }
  // Joined without holding the lock, because each worker needs it to finish serve().
  for (auto& t : workers) t.join();
  boost::system::error_code ec;
  s.acceptor.close(ec);
}

int closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.open(boost::asio::ip::tcp::v4());
  s.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  return s.local_endpoint().port();  // bound but never listening, and released on return
}

}  // namespace testsupport
