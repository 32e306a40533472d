#pragma once
// A lock for coroutines on one event loop: waiters acquire it in the order in which they
// began to wait, and a waiter that is cancelled leaves the queue.
#include <boost/asio/awaitable.hpp>
#include <list>
#include <memory>

namespace velkit {

class AsyncLock {
 public:
  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Releases the lock when it goes out of scope.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept;
    ~Guard() { release(); }
    void release();

   private:
    AsyncLock* lock_ = nullptr;
  };

  bool locked() const { return held_; }
  // Takes the lock at once when it is free and nobody waits.
  bool try_lock();
  // Waits for the lock; a cancellation while waiting throws operation_aborted.
  boost::asio::awaitable<void> lock();
  // Hands the lock to the first waiter, or frees it.
  void unlock();
  // lock() wrapped in a Guard.
  boost::asio::awaitable<Guard> acquire();

 private:
  struct Waiter;

  bool held_ = false;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velkit
