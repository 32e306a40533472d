#pragma once
// Test helpers: an HTTP fixture server on 127.0.0.1 (ephemeral port) and a coroutine runner
// with a deadline, so a regression fails instead of hanging.
//
// The server is a small blocking server, one thread per connection; routes are matched on the
// method and the whole path by regular expression. It is compiled once (local_http.cpp), so the
// tests that use it do not each compile the HTTP parser.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// A loopback port with nothing listening on it.
int closedPort();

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
