#pragma once
// Async helpers shared by every layer: blocking work on a worker pool, and running several
// awaitables at once with results in input order.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "velkit/errors.hpp"
#include "velkit/job_stop.hpp"
#include "velkit/log_origin.hpp"
#include "velkit/loop_return.hpp"

namespace velkit {

namespace asio = boost::asio;

// The shared worker pool for blocking work (file I/O, HTTP reads), of kWorkerThreads threads.
inline constexpr std::size_t kWorkerThreads = 8;
asio::thread_pool& workerPool();

// Runs `fn` on the worker pool and resumes the awaiting coroutine on its own executor with
// the answer; an exception crosses back unchanged. The job owns what it captures, and it may
// outlive its caller and the caller's loop: its answer then goes nowhere.
//
// Cancelling the awaiting coroutine requests the job's stop (currentJobStop() inside `fn`;
// blocking HTTP requests of the job are aborted at once and later ones refused); the wait ends
// when the job does, with operation_aborted whatever the job answered. The destruction of the
// loop's context requests the stop too. What the job logs is charged to the caller's log origin.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  auto ex = co_await asio::this_coro::executor;
  struct Box {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
  };
  auto box = std::make_shared<Box>();
  auto stop = std::make_shared<JobStop>();
  auto origin = heldLogOrigin();
  // Named, not a temporary of the co_await expression: GCC 12 may destroy such temporaries
  // twice. Callers should likewise pass a named function object.
  auto initiation = [fn = std::move(fn), box, stop, ex, origin](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto complete = [slot, h = std::move(handler)]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(h)();
    };
    auto back = LoopReturn<>::open(ex, std::move(complete), [stop] { stop->request(); });
    if (slot.is_connected()) slot.assign([stop](asio::cancellation_type) { stop->request(); });
    asio::post(workerPool(), [fn = std::move(fn), box, stop, back, origin]() mutable {
      try {
        JobStopScope scope(stop);
        LogOriginScope charged(origin.get());
        if constexpr (std::is_void_v<R>) {
          fn();
          box->value = true;
        } else {
          box->value.emplace(fn());
        }
      } catch (...) {
        box->error = std::current_exception();
      }
      back->deliver();
    });
  };
  auto awaitDone = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                              asio::use_awaitable);
  co_await std::move(awaitDone);
  if (stop->requested()) throw boost::system::system_error(asio::error::operation_aborted);
  if (box->error) std::rethrow_exception(box->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*box->value);
}

// Sleeps on the current executor.
asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration d);

// Throws operation_aborted when the calling coroutine has been cancelled. For the end of a wait
// that a cancellation and something else may both have ended, and before running anything on
// the coroutine's behalf after a step that cancellation does not interrupt.
asio::awaitable<void> throwIfCancelled();

namespace detail {

// What a gather shares with the awaitables it runs: their answers, and one cancellation signal
// each, so that a cancelled wait cancels those still running.
template <class T>
struct Gathered {
  Gathered(asio::any_io_executor ex, std::size_t n)
      : results(n), errors(n), ended(n, false), signals(new asio::cancellation_signal[n]), remaining(n), wake(ex, 1) {}
  std::vector<std::optional<T>> results;
  std::vector<std::exception_ptr> errors;
  std::vector<bool> ended;
  std::unique_ptr<asio::cancellation_signal[]> signals;
  std::exception_ptr first;  // the first failure to arrive
  std::size_t remaining;
  bool woken = false;  // the first failure has woken the waiter
  asio::experimental::channel<void(boost::system::error_code)> wake;
};

// Starts every awaitable, each bound to its own signal; the waiter wakes when all have ended,
// or at the first failure when `firstError`.
template <class T>
void startGathered(asio::any_io_executor ex, const std::shared_ptr<Gathered<T>>& g,
                   std::vector<asio::awaitable<T>> ops, bool firstError) {
  for (std::size_t i = 0; i < ops.size(); ++i)
    asio::co_spawn(ex, std::move(ops[i]),
                   asio::bind_cancellation_slot(g->signals[i].slot(), [g, i, firstError](std::exception_ptr e, T v) {
                     g->ended[i] = true;
                     if (e) g->errors[i] = e;
                     if (e && !g->first) g->first = e;
                     else g->results[i].emplace(std::move(v));
                     --g->remaining;
                     bool wakes = g->remaining == 0 || (firstError && e && !g->woken);
                     if (firstError && e) g->woken = true;
                     if (wakes) g->wake.try_send(boost::system::error_code{});
                   }));
}

// Waits for the gather's wake-up. A cancellation of the waiter reaches every awaitable still
// running, and the wait goes on until all of them have ended (nothing it started outlives it);
// then it ends with operation_aborted. The waiter stays cancelled: whatever it awaits next ends
// at once, so no caller can take the cancellation for an ordinary failure and go on. With
// `endsOnCancelledBranch`, a first failure that is a cancellation ends the rest the same way.
template <class T>
asio::awaitable<void> awaitGathered(std::shared_ptr<Gathered<T>> g, bool endsOnCancelledBranch) {
  boost::system::error_code ec;
  co_await g->wake.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  const bool branchCancelled = endsOnCancelledBranch && g->first && isCancellation(g->first);
  if (!ec && !(branchCancelled && g->remaining)) co_return;
  for (std::size_t i = 0; i < g->ended.size(); ++i)
    if (!g->ended[i]) g->signals[i].emit(asio::cancellation_type::all);
  // Waited on through the cancellation, which neither this wait nor a second one can interrupt.
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto uninterrupted = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ec));
  while (g->remaining) co_await g->wake.async_receive(uninterrupted);
  co_await asio::this_coro::throw_if_cancelled(throws);
  throw boost::system::system_error(asio::error::operation_aborted);
}

template <class T>
std::vector<T> gatheredResults(Gathered<T>& g) {
  std::vector<T> out;
  out.reserve(g.results.size());
  for (auto& r : g.results) out.push_back(std::move(*r));
  return out;
}

}  // namespace detail

// Runs every awaitable at once and waits for all of them; results in input order.
// The first failure (in input order) is rethrown after all have finished. Cancelling the wait
// cancels them all and ends once they have ended.
template <class T>
asio::awaitable<std::vector<T>> gatherAll(std::vector<asio::awaitable<T>> ops) {
  auto ex = co_await asio::this_coro::executor;
  if (ops.empty()) co_return std::vector<T>{};
  auto g = std::make_shared<detail::Gathered<T>>(ex, ops.size());
  detail::startGathered(ex, g, std::move(ops), false);
  co_await detail::awaitGathered(g, false);
  for (auto& e : g->errors)
    if (e) std::rethrow_exception(e);
  co_return detail::gatheredResults(*g);
}

// Runs every awaitable at once; the first failure ends the wait (the others keep running).
// Results in input order. Cancelling the wait cancels those still running and ends once they
// have ended; so does a first failure that is itself a cancellation (an awaitable stopped), so
// that no branch of a stopped wait outlives it.
template <class T>
asio::awaitable<std::vector<T>> gatherFirstError(std::vector<asio::awaitable<T>> ops) {
  auto ex = co_await asio::this_coro::executor;
  if (ops.empty()) co_return std::vector<T>{};
  auto g = std::make_shared<detail::Gathered<T>>(ex, ops.size());
  detail::startGathered(ex, g, std::move(ops), true);
  co_await detail::awaitGathered(g, true);
  if (g->first) std::rethrow_exception(g->first);
  co_return detail::gatheredResults(*g);
}

struct TimeoutError : std::runtime_error {
  TimeoutError() : std::runtime_error("timed out") {}
};

// Awaits `op` for at most `limit`. When the limit passes first, `op` is cancelled and
// TimeoutError is thrown; a failure of `op` itself reaches the caller unchanged, and so does a
// cancellation of the caller (operation_aborted). An `op` that completed answers, even when the
// timer fired in the same turn: its result (a frame read off a stream, say) is never thrown away.
//
// Written so that no closure temporary appears inside a co_await expression: GCC 12 destroys
// such temporaries twice.
template <class T>
asio::awaitable<T> withTimeout(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto spawned = asio::co_spawn(ex, std::move(op), asio::deferred);
  auto waited = timer.async_wait(asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(spawned), std::move(waited));
  auto result = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto& order = std::get<0>(result);
  auto& error = std::get<1>(result);
  constexpr std::size_t timerIndex = std::is_void_v<T> ? 2 : 3;
  // The group waits for both, so an `op` without an error has completed, whichever came first.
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

}  // namespace velkit
