#pragma once
// Test helpers: an HTTP fixture server on 127.0.0.1 (ephemeral port) and a coroutine runner
// under the hang guard, so a regression fails instead of hanging.
//
// The server is a small blocking server, one thread per connection; routes are matched on the
// method and the whole path by regular expression. It is compiled once (local_http.cpp), so the
// tests that use it do not each compile the HTTP parser.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/hang_guard.hpp"

namespace testsupport {

std::string percentDecode(const std::string& s);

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
  // A body without end: no Content-Length, `piece` written again and again until the client
  // goes away.
  void setEndlessContent(std::string piece, std::string type) {
    endless = std::move(piece);
    setHeader("Content-Type", std::move(type));
  }

  std::string endless;
};

class LocalHttpServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Routes are tried in the order given; "*" as method matches every method.
  void route(std::string method, const std::string& pathRegex, Handler h);
  void Get(const std::string& path, Handler h) { route("GET", path, std::move(h)); }
  void Post(const std::string& path, Handler h) { route("POST", path, std::move(h)); }
  void Put(const std::string& path, Handler h) { route("PUT", path, std::move(h)); }

  void start();
  void stop();

  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

// Where fixture handlers hold their answers until the test opens it (or at most a while).
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True once the gate is open; false when `most` passed first.
  bool wait(std::chrono::milliseconds most) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, most, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A loopback port with nothing listening on it.
int closedPort();

// Runs `op` on a fresh io_context and answers its result; throws when it has not finished
// within the hang guard.
template <class T>
T runWithDeadline(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run_for(hangGuard());
  if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    throw std::runtime_error("operation did not finish within the hang guard");
  return fut.get();
}

}  // namespace testsupport
