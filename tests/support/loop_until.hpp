#pragma once
// Runs a loop until a condition holds, under the hang guard.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>

#include "support/hang_guard.hpp"

namespace testsupport {

// Runs `io` in short turns (so that answers from other threads are seen) until `done` holds;
// false when the hang guard passed first.
inline bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + hangGuard();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
