/*
 * Holds the shared worker pool, a timer-based sleep and a check that turns a coroutine's recorded
 * cancellation into an exception.
 */
#include "velkit/async.hpp"

namespace velkit {

asio::thread_pool& workerPool() {
  // Built on first use; its destructor joins the threads, so a running job delays exit.
  static asio::thread_pool pool(kWorkerThreads);
  return pool;
}

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<void> throwIfCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace velkit
