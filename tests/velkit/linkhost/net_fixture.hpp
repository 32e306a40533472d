#pragma once
// Shared test helpers: run a coroutine under the hang guard, connected stream pairs, captured logs.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/hang_guard.hpp"
#include "velkit/async.hpp"
#include "velkit/linkhost/pickle_cxn.hpp"

// ASSERT_* for coroutine bodies.
#define CO_ASSERT_TRUE(cond)                     \
  if (!(cond)) {                                 \
    ADD_FAILURE() << "assertion failed: " #cond; \
    co_return;                                   \
  }
#define CO_ASSERT_EQ(a, b)    \
  if (!((a) == (b))) {        \
    EXPECT_EQ(a, b);          \
    co_return;                \
  }

namespace linkhost_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs `body` on a fresh loop; the test fails when it has not finished within the hang guard.
inline void runAsync(std::function<asio::awaitable<void>()> body) {
  const auto deadline = testsupport::hangGuard();
  asio::io_context io;
  bool done = false;
  std::exception_ptr error;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    done = true;
    error = e;
    io.stop();  // listeners and other background work end with the test
  });
  io.run_for(deadline);
  if (!done) {
    ADD_FAILURE() << "not finished within the hang guard of " << deadline.count() << " ms";
    return;
  }
  if (error) std::rethrow_exception(error);
}

// Two connected stream pairs over a Unix socket pair.
inline std::pair<velkit::StreamPair, velkit::StreamPair> streamPairs(asio::any_io_executor ex) {
  asio::local::stream_protocol::socket a(ex), b(ex);
  asio::local::connect_pair(a, b);
  return {velkit::makeStreamPair(velkit::StreamSocket(std::move(a))),
          velkit::makeStreamPair(velkit::StreamSocket(std::move(b)))};
}

// Two connected stream pairs over loopback TCP.
inline asio::awaitable<std::pair<velkit::StreamPair, velkit::StreamPair>> tcpStreamPairs() {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor acceptor(ex, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(ex);
  co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  auto server = co_await acceptor.async_accept(asio::use_awaitable);
  co_return std::make_pair(velkit::makeStreamPair(velkit::StreamSocket(std::move(client))),
                           velkit::makeStreamPair(velkit::StreamSocket(std::move(server))));
}

// Two connected stream pairs over loopback TCP or a Unix socket pair: the readers of the two
// differ (a TCP reader asks only for the bytes it needs, a Unix one reads ahead).
inline asio::awaitable<std::pair<velkit::StreamPair, velkit::StreamPair>> anyStreamPairs(bool tcp) {
  if (tcp) co_return co_await tcpStreamPairs();
  co_return streamPairs(co_await asio::this_coro::executor);
}

// A fresh directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("linkhost-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the entries directly in `dir` (default: the whole directory).
  std::vector<std::string> entries(const std::filesystem::path& dir = {}) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? path_ : dir))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline std::string patterned(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Two PickleCxn joined by a socket pair: `a` and `b`.
struct CxnPair {
  std::shared_ptr<velkit::PickleCxn> a, b;
};
inline CxnPair cxnPair(asio::any_io_executor ex, const std::string& keyA = "key", const std::string& keyB = "key",
                       velkit::PickleCxnOptions options = {}) {
  auto [pa, pb] = streamPairs(ex);
  return {std::make_shared<velkit::PickleCxn>(pa.reader, pa.writer, keyA, options),
          std::make_shared<velkit::PickleCxn>(pb.reader, pb.writer, keyB, options)};
}

// Sends raw bytes on a writer.
inline asio::awaitable<void> sendRaw(velkit::StreamWriter& w, std::string_view bytes) {
  w.write(bytes);
  co_await w.drain();
}

// Catches the default logger's lines while alive ("level message").
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool contains(const std::string& text) const {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Index of the first line holding `text`, or -1.
  int indexOf(const std::string& text) const {
    auto ls = lines();
    for (std::size_t i = 0; i < ls.size(); ++i)
      if (ls[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

inline std::string header4(std::uint32_t n) { return velkit::encodeFrameLength(n, 4); }

}  // namespace linkhost_test
