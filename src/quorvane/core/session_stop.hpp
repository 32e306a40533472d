#pragma once
// The session's stop: set once, by the first signal that ends the session (SIGINT, SIGTERM,
// SIGHUP), from its handler and so at any moment, on any thread, or by results that standard
// output refused; the loop hears of it only on a later turn. Every road that starts work asks it first: a line run by name (AppCore::runoplive,
// which typed, pasted and scripted lines, rules' and scheduled lines all pass), a background
// task's first turn (Tasks), a rule's or a level alert's evaluation, an order leaving. Once it
// is set nothing new starts; what runs stops at its next wait, when the loop's cancellation
// reaches it, and long computations stop between items through token(). What a line already
// under way would save after it is refused at the store's and the live view's own mutators,
// which ask token() (Cache, QuoteView): nothing is saved once the stop is set.
#include <atomic>

#include "velkit/stop_token.hpp"

namespace quorvane {

class SessionStop {
 public:
  // The cause recorded when standard output refused the session's results: no signal.
  static constexpr int kResultsUnwritten = -1;

  // Records `signo` (a signal number, or kResultsUnwritten) as the stop's cause; the first one
  // recorded stays. Safe in a signal handler.
  void request(int signo) noexcept {
    int none = 0;
    signo_.compare_exchange_strong(none, signo);
  }
  bool requested() const noexcept { return signo_.load(std::memory_order_relaxed) != 0; }
  // The cause that set the stop (a signal number, or kResultsUnwritten); 0 while none has.
  int signal() const noexcept { return signo_.load(std::memory_order_relaxed); }
  // Throws operation_aborted once the stop is requested.
  void throwIfRequested() const { token().throwIfStopped(); }
  // For long computations below the core (tables, the simulated broker's bars); valid while
  // this stop lives.
  velkit::StopToken token() const noexcept { return velkit::StopToken(&signo_); }

 private:
  std::atomic<int> signo_{0};
  static_assert(std::atomic<int>::is_always_lock_free);  // a signal handler may set it
};

}  // namespace quorvane
