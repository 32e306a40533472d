#include "velkit/twinstore/async_event.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace velkit::twinstore {

namespace asio = boost::asio;

struct AsyncEvent::Waiter {
  asio::steady_timer timer;
  bool woken = false;
};

void AsyncEvent::set() {
  set_ = true;
  for (Waiter* w : waiters_) {
    w->woken = true;
    w->timer.cancel();
  }
  waiters_.clear();
}

asio::awaitable<void> AsyncEvent::wait() {
  if (set_) co_return;
  // The executor is fetched first: g++ 12 mishandles temporaries built in a co_await expression.
  auto ex = co_await asio::this_coro::executor;
  Waiter w{asio::steady_timer(ex, asio::steady_timer::time_point::max())};
  auto pos = waiters_.insert(waiters_.end(), &w);
  // Leaves the list on every way out, so a cancelled waiter is never woken after it is gone.
  struct Unlist {
    AsyncEvent* ev;
    Waiter* w;
    std::list<Waiter*>::iterator pos;
    ~Unlist() {
      if (!w->woken) ev->waiters_.erase(pos);
    }
  } unlist{this, &w, pos};
  boost::system::error_code ec;
  co_await w.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!w.woken) throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace velkit::twinstore
