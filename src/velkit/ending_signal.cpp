/*
 * Keeps the first ending signal in one lock-free atomic, which long computations can poll.
 */
#include "velkit/ending_signal.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>

namespace velkit {

namespace {

std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);  // a signal handler may use it

}  // namespace

void noteEndingSignal(int signo) noexcept {
  int none = 0;
  // Stores signo only while the value is still 0, so a later signal can't replace it.
  noted.compare_exchange_strong(none, signo);
}

int endingSignal() noexcept { return noted.load(std::memory_order_relaxed); }

void throwIfEnding() {
  if (endingSignal() != 0) throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace velkit
