#pragma once
// Test support for the pipe tests: deadlines for loop runs, cancellation on demand, raw
// pipes and a log capture.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "support/hang_guard.hpp"

namespace velkit::pipetest {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs `op` on `io` until it has finished or the hang guard has passed; a stuck operation
// throws instead of hanging the test.
template <class T>
T runWithDeadline(asio::io_context& io, asio::awaitable<T> op) {
  auto fut = asio::co_spawn(io, std::move(op), asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard();
  io.restart();
  while (fut.wait_for(0s) != std::future_status::ready) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (io.run_one_for(deadline - now) == 0 && io.stopped()) break;
  }
  if (fut.wait_for(0s) != std::future_status::ready) throw std::runtime_error("operation missed its deadline");
  return fut.get();
}

// Starts `op`, lets it run until it waits, then cancels it; answers how it ended (null when
// it finished before the cancellation).
template <class T>
std::exception_ptr startThenCancel(asio::io_context& io, asio::awaitable<T> op) {
  asio::cancellation_signal sig;
  auto done = std::make_shared<std::optional<std::exception_ptr>>();
  asio::co_spawn(io, std::move(op),
                 asio::bind_cancellation_slot(sig.slot(), [done](std::exception_ptr e, auto&&...) { *done = e; }));
  io.restart();
  io.poll();
  if (*done) return **done;
  sig.emit(asio::cancellation_type::terminal);
  const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard();
  while (!*done && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
  if (!*done) throw std::runtime_error("cancelled operation did not end");
  return **done;
}

// A plain pipe (blocking ends), closed on destruction unless an end was handed off.
struct RawPipe {
  int r = -1;
  int w = -1;
  RawPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    r = fds[0];
    w = fds[1];
  }
  ~RawPipe() {
    if (r >= 0) ::close(r);
    closeWrite();
  }
  int releaseRead() { return std::exchange(r, -1); }
  void closeWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  void put(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t n = ::write(w, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("raw pipe write failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

// Everything that is readable on a non-blocking descriptor right now.
inline std::string drainNow(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Installs itself as the default logger (all levels) and records "level|message" lines;
// the previous default logger comes back on destruction.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  const std::vector<std::string>& lines() const { return sink_->lines; }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + "|" +
                      std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace velkit::pipetest
