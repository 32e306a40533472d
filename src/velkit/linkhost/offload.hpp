#pragma once
// A time limit around an operation, for the linkhost sources (blocking work goes through
// velkit::run_blocking).
//
// It is written so that no closure temporary appears inside a co_await expression: GCC 12
// destroys such temporaries twice.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <type_traits>

#include "velkit/async.hpp"

namespace velkit::linkhost_detail {

namespace asio = boost::asio;

// Awaits `op` for at most `limit`. When the limit passes first, `op` is cancelled and
// TimeoutError is thrown; a failure of `op` itself reaches the caller unchanged, and so does a
// cancellation of the caller. An `op` that completed answers, even when the timer fired in the
// same turn: its result (a frame read off a stream, say) is never thrown away.
template <class T>
asio::awaitable<T> timed(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto spawned = asio::co_spawn(ex, std::move(op), asio::deferred);
  auto waited = timer.async_wait(asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(spawned), std::move(waited));
  auto result = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto& order = std::get<0>(result);
  auto& error = std::get<1>(result);
  constexpr std::size_t timerIndex = std::is_void_v<T> ? 2 : 3;
  if (order[0] == 0 || !error) {
    if (error) std::rethrow_exception(error);
    if constexpr (std::is_void_v<T>) {
      co_return;
    } else {
      co_return std::move(std::get<2>(result));
    }
  }
  const boost::system::error_code& timerError = std::get<timerIndex>(result);
  if (timerError == asio::error::operation_aborted) throw boost::system::system_error(timerError);
  throw TimeoutError();
}

}  // namespace velkit::linkhost_detail
