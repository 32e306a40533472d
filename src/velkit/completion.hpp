#pragma once
// A completion on one loop: signalled once, awaited by any number of waiters, each for at most
// a limit of its own.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>

namespace velkit {

class Completion {
 public:
  Completion() = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  // Wakes every waiter; a later wait answers at once. Loop thread only.
  void signal();
  bool signalled() const { return signalled_; }

  // Waits on the caller's executor until the completion is signalled or `limit` has passed;
  // answers whether it was signalled. A cancellation of the waiter ends the wait with
  // operation_aborted. The completion must outlive the wait.
  boost::asio::awaitable<bool> wait(std::chrono::steady_clock::duration limit);

 private:
  bool signalled_ = false;
  std::list<boost::asio::steady_timer*> waiters_;
};

}  // namespace velkit
