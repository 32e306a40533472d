#pragma once
// Test helpers: an HTTP fixture server on 127.0.0.1 (ephemeral port) and a coroutine runner
// with a deadline, so a regression fails instead of hanging.
//
// The server is a small blocking Beast server, one thread per connection; routes are matched
// on the method and the whole path by regular expression.
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

inline std::string percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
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

struct Request {
  std::string method;
  std::string target;  // as received, query included
  std::string path;    // the target before "?"
  std::string body;
  std::vector<std::pair<std::string, std::string>> params;  // decoded query, in order
  std::map<std::string, std::string> headers;               // lower-cased names
  std::vector<std::string> matches;                         // groups of the route's expression

  std::string header(const std::string& name) const {
    std::string key;
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = headers.find(key);
    return it == headers.end() ? "" : it->second;
  }
  std::string param(const std::string& name) const {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return "";
  }
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void setHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void setContent(std::string text, std::string type) {
    body = std::move(text);
    setHeader("Content-Type", std::move(type));
  }
  void setRedirect(std::string location, int code = 302) {
    status = code;
    setHeader("Location", std::move(location));
  }
};

class LocalHttpServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  LocalHttpServer() = default;
  ~LocalHttpServer() { stop(); }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Routes are tried in the order given; "*" as method matches every method.
  void route(std::string method, const std::string& pathRegex, Handler h) {
    routes_.push_back({std::move(method), std::regex(pathRegex), std::move(h)});
  }
  void Get(const std::string& path, Handler h) { route("GET", path, std::move(h)); }
  void Post(const std::string& path, Handler h) { route("POST", path, std::move(h)); }
  void Put(const std::string& path, Handler h) { route("PUT", path, std::move(h)); }

  void start() {
    namespace ip = boost::asio::ip;
    acceptor_.open(ip::tcp::v4());
    acceptor_.bind({ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }

  void stop() {
    if (!acceptThread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (auto fd : open_) ::shutdown(fd, SHUT_RDWR);  // wakes connection threads in a read
    }
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);    // wakes the blocking accept
    acceptThread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    boost::system::error_code ec;
    acceptor_.close(ec);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  struct Route {
    std::string method;
    std::regex path;
    Handler handler;
  };

  void acceptLoop() {
    for (;;) {
      auto sock = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*sock, ec);
      std::lock_guard lock(mu_);
      if (ec || stopping_) return;
      open_.push_back(sock->native_handle());
      workers_.emplace_back([this, sock] { serve(*sock); });
    }
  }

  void serve(boost::asio::ip::tcp::socket& sock) {
    namespace http = boost::beast::http;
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
      if (q != std::string::npos) {
        std::string query = req.target.substr(q + 1);
        std::size_t start = 0;
        while (start <= query.size()) {
          auto end = query.find('&', start);
          if (end == std::string::npos) end = query.size();
          auto pair = query.substr(start, end - start);
          if (!pair.empty()) {
            auto eq = pair.find('=');
            req.params.emplace_back(percentDecode(pair.substr(0, eq)),
                                    eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1)));
          }
          start = end + 1;
        }
      }
      for (const auto& f : in) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        req.headers[name] = std::string(f.value());
      }
      req.body = in.body();

      Response res;
      res.status = 404;
      for (const auto& r : routes_) {
        std::smatch m;
        if ((r.method == "*" || r.method == req.method) && std::regex_match(req.path, m, r.path)) {
          for (std::size_t i = 1; i < m.size(); ++i) req.matches.push_back(m[i].str());
          res.status = 200;
          r.handler(req, res);
          break;
        }
      }
      http::response<http::string_body> out{static_cast<http::status>(res.status), in.version()};
      for (const auto& [k, v] : res.headers) out.insert(k, v);
      out.body() = std::move(res.body);
      out.keep_alive(in.keep_alive());
      out.prepare_payload();
      http::write(sock, out, ec);
      if (ec || !out.keep_alive()) break;
    }
    std::lock_guard lock(mu_);
    std::erase(open_, sock.native_handle());
    boost::system::error_code ec;
    sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::vector<Route> routes_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptThread_;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
inline int closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.open(boost::asio::ip::tcp::v4());
  s.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  return s.local_endpoint().port();  // bound but never listening, and released on return
}

// Runs `op` on a fresh io_context and answers its result; throws when it has not finished
// within `deadline`. On that failure the context is left alive (leaked) so that work still
// running elsewhere can post to it harmlessly.
template <class T>
T runWithDeadline(boost::asio::awaitable<T> op, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  auto io = std::make_unique<boost::asio::io_context>();
  auto fut = boost::asio::co_spawn(*io, std::move(op), boost::asio::use_future);
  io->run_for(deadline);
  if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.release();
    throw std::runtime_error("operation did not finish before its deadline");
  }
  return fut.get();
}

}  // namespace testsupport
