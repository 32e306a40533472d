#include "velkit/completion.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace velkit {

namespace asio = boost::asio;

void Completion::signal() {
  signalled_ = true;
  for (auto* timer : waiters_) timer->cancel();
}

asio::awaitable<bool> Completion::wait(std::chrono::steady_clock::duration limit) {
  if (signalled_) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto at = waiters_.insert(waiters_.end(), &timer);
  struct Leave {
    std::list<asio::steady_timer*>& waiters;
    std::list<asio::steady_timer*>::iterator at;
    ~Leave() { waiters.erase(at); }
  } leave{waiters_, at};
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // Signalled, even when the limit passed in the same turn; else the limit passed, or the waiter
  // was cancelled.
  if (signalled_) co_return true;
  if (ec) throw boost::system::system_error(ec);
  co_return false;
}

}  // namespace velkit
