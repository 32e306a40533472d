#include "velkit/linkhost/async_lock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace velkit {

namespace asio = boost::asio;

// A waiter sleeps on a timer that never expires; unlock() wakes it by cancelling the timer
// after marking it as the new owner.
struct AsyncLock::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  bool granted = false;
};

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    release();
    lock_ = o.lock_;
    o.lock_ = nullptr;
  }
  return *this;
}

void AsyncLock::Guard::release() {
  if (lock_) std::exchange(lock_, nullptr)->unlock();
}

bool AsyncLock::try_lock() {
  if (held_ || !waiters_.empty()) return false;
  held_ = true;
  return true;
}

asio::awaitable<void> AsyncLock::lock() {
  if (try_lock()) co_return;
  auto w = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  waiters_.push_back(w);
  co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (w->granted) co_return;  // ownership passed to us, even if a cancellation came too late
  waiters_.remove(w);
  throw boost::system::system_error(asio::error::operation_aborted);
}

void AsyncLock::unlock() {
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  auto w = waiters_.front();
  waiters_.pop_front();
  w->granted = true;  // the lock stays held and passes to the waiter
  w->timer.cancel();
}

asio::awaitable<AsyncLock::Guard> AsyncLock::acquire() {
  co_await lock();
  co_return Guard(this);
}

}  // namespace velkit
