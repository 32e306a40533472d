#pragma once
// A flag on the event loop that coroutines can wait for: it starts clear, setting it wakes
// every waiter, and waiting on a set flag returns at once. One loop thread only.
#include <boost/asio/awaitable.hpp>
#include <list>

namespace velkit::twinstore {

class AsyncEvent {
 public:
  AsyncEvent() = default;
  AsyncEvent(const AsyncEvent&) = delete;
  AsyncEvent& operator=(const AsyncEvent&) = delete;

  bool is_set() const { return set_; }
  // Sets the flag and wakes every waiter.
  void set();
  void clear() { set_ = false; }
  // Returns once the flag is set; a cancelled wait throws operation_aborted.
  boost::asio::awaitable<void> wait();
  std::size_t waiters() const { return waiters_.size(); }

 private:
  struct Waiter;
  bool set_ = false;
  std::list<Waiter*> waiters_;
};

}  // namespace velkit::twinstore
