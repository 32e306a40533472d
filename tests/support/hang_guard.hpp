#pragma once
// How long a test waits for something before it calls it a hang. It guards against hangs and
// is no speed check: it is far above what any wait takes, so that a busy 2-core machine or a
// sanitizer build stays well inside it. QUORVANE_TEST_HANG_GUARD (whole seconds) sets it.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace testsupport {

inline std::chrono::milliseconds hangGuard() {
  static const std::chrono::milliseconds guard = [] {
    constexpr long long fallback = 60;
    long long seconds = fallback;
    if (const char* text = std::getenv("QUORVANE_TEST_HANG_GUARD")) {
      char* end = nullptr;
      long long v = std::strtoll(text, &end, 10);
      if (end != text && *end == '\0' && v > 0 && v <= 24 * 3600) seconds = v;
    }
    return std::chrono::milliseconds(seconds * 1000);
  }();
  return guard;
}

// Waits, polling each millisecond, until `done` holds (set by another thread); false when the
// hang guard passed first.
inline bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + hangGuard();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
