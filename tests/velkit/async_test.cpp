#include "velkit/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <thread>
#include <type_traits>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <stdexcept>

#include "support/local_http.hpp"
#include "support/worker_pool.hpp"

namespace {

namespace asio = boost::asio;

// The way a coroutine hands a job to the worker pool.
struct Offload {
  const char* name;
  std::function<asio::awaitable<int>(std::function<int()>)> run;
};

asio::awaitable<int> viaRunBlocking(std::function<int()> job) { co_return co_await velkit::run_blocking(std::move(job)); }
const Offload kOffloads[] = {{"run_blocking", viaRunBlocking}};

TEST(WorkerPoolJobs, AnswerOnTheCallersLoopAndPassFailuresUnchanged) {
  for (const auto& o : kOffloads) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(testsupport::runWithDeadline(o.run([] { return 7; })), 7);
    EXPECT_THROW(testsupport::runWithDeadline(o.run([]() -> int { throw std::range_error("bad"); })), std::range_error);
  }
}

// A job queued behind busy workers when its caller's loop is destroyed still runs (it owns what
// it captures), and its answer goes nowhere: the loop's context took its completion back.
TEST(WorkerPoolJobs, AJobOutlivesItsCallerAndItsLoop) {
  for (const auto& o : kOffloads) {
    SCOPED_TRACE(o.name);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto resumed = std::make_shared<bool>(false);
    {
      testsupport::WorkerPoolHold hold;
      auto io = std::make_unique<asio::io_context>();
      auto job = o.run([ran] {
        *ran = true;
        return 1;
      });
      asio::co_spawn(*io, std::move(job), [resumed](std::exception_ptr, int) { *resumed = true; });
      io->poll();  // the job is queued on the pool
      io.reset();
    }
    ASSERT_TRUE(testsupport::drainWorkerPool());
    EXPECT_TRUE(*ran);
    EXPECT_FALSE(*resumed);
  }
}

// The two ways of running awaitables side by side.
using Gather = asio::awaitable<std::vector<int>> (*)(std::vector<asio::awaitable<int>>);
const std::pair<const char*, Gather> kGathers[] = {{"gatherAll", velkit::gatherAll<int>},
                                                   {"gatherFirstError", velkit::gatherFirstError<int>}};

// Cancelling a gather's wait reaches every awaitable it still runs, and the wait ends, as a
// cancellation, only once all of them have ended: nothing it started outlives it.
TEST(Gather, ACancelledWaitCancelsWhatItRunsAndEndsAfterIt) {
  for (const auto& [name, gather] : kGathers) {
    SCOPED_TRACE(name);
    asio::io_context io;
    auto ended = std::make_shared<int>(0);
    auto op = [](std::shared_ptr<int> ended, bool waits) -> asio::awaitable<int> {
      struct Ending {
        std::shared_ptr<int> count;
        ~Ending() { ++*count; }
      } ending{ended};
      if (waits) co_await velkit::sleepFor(std::chrono::hours(1));
      co_return 1;
    };
    std::vector<asio::awaitable<int>> ops;
    for (bool waits : {false, true, true}) ops.push_back(op(ended, waits));
    asio::cancellation_signal stop;
    bool done = false;
    std::exception_ptr failure;
    int endedBefore = -1;
    asio::co_spawn(io, gather(std::move(ops)),
                   asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e, std::vector<int>) {
                     done = true;
                     failure = e;
                     endedBefore = *ended;
                   }));
    io.poll();
    ASSERT_EQ(*ended, 1);
    ASSERT_FALSE(done);
    stop.emit(asio::cancellation_type::all);
    for (int turn = 0; turn < 100 && !done; ++turn) io.poll();
    ASSERT_TRUE(done);
    EXPECT_TRUE(velkit::isCancellation(failure)) << velkit::describe(failure);
    EXPECT_EQ(endedBefore, 3);
  }
}

// gatherFirstError's first failure ends its wait. An ordinary failure leaves the others running;
// one that is a cancellation (a branch stopped) cancels them, and the wait ends after they have.
TEST(Gather, AStoppedBranchEndsTheOthersOfAFirstErrorGather) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    bool othersEnd;
  };
  const Case cases[] = {
      {"ordinary failure", std::make_exception_ptr(std::runtime_error("bad")), false},
      {"cancellation", std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto ended = std::make_shared<int>(0);
    auto fails = [](std::exception_ptr e) -> asio::awaitable<int> {
      co_await velkit::sleepFor(std::chrono::milliseconds(0));
      std::rethrow_exception(e);
    };
    auto waits = [](std::shared_ptr<int> ended) -> asio::awaitable<int> {
      struct Ending {
        std::shared_ptr<int> count;
        ~Ending() { ++*count; }
      } ending{ended};
      co_await velkit::sleepFor(std::chrono::hours(1));
      co_return 1;
    };
    std::vector<asio::awaitable<int>> ops;
    ops.push_back(fails(c.failure));
    ops.push_back(waits(ended));
    bool done = false;
    int endedBefore = -1;
    std::exception_ptr failure;
    asio::co_spawn(io, velkit::gatherFirstError(std::move(ops)), [&](std::exception_ptr e, std::vector<int>) {
      done = true;
      failure = e;
      endedBefore = *ended;
    });
    for (int turn = 0; turn < 100 && !done; ++turn) io.poll();
    ASSERT_TRUE(done);
    EXPECT_EQ(velkit::isCancellation(failure), c.othersEnd) << velkit::describe(failure);
    EXPECT_EQ(endedBefore, c.othersEnd ? 1 : 0);
    io.poll();
    EXPECT_EQ(*ended, c.othersEnd ? 1 : 0) << "the other branch ran on after the wait";
  }
}

// A caller that takes a cancelled gather's failure for an ordinary one and goes on stays
// cancelled: the next thing it awaits ends at once, so nothing it would run next runs.
TEST(Gather, ACallerOfACancelledWaitStaysCancelled) {
  for (const auto& [name, gather] : kGathers) {
    SCOPED_TRACE(name);
    asio::io_context io;
    auto waits = []() -> asio::awaitable<int> {
      co_await velkit::sleepFor(std::chrono::hours(1));
      co_return 1;
    };
    auto swallowing = [](Gather gather, asio::awaitable<int> op, bool& wentOn) -> asio::awaitable<void> {
      std::vector<asio::awaitable<int>> ops;
      ops.push_back(std::move(op));
      try {
        co_await gather(std::move(ops));
      } catch (const std::exception&) {
      }
      co_await velkit::sleepFor(std::chrono::milliseconds(0));
      wentOn = true;
    };
    asio::cancellation_signal stop;
    bool wentOn = false;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, swallowing(gather, waits(), wentOn), asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) {
                     done = true;
                     failure = e;
                   }));
    io.poll();
    stop.emit(asio::cancellation_type::terminal);
    for (int turn = 0; turn < 100 && !done; ++turn) io.poll();
    ASSERT_TRUE(done);
    EXPECT_FALSE(wentOn);
    EXPECT_TRUE(velkit::isCancellation(failure)) << velkit::describe(failure);
  }
}

// The operation's own wait is armed after the limit's timer and for as long, and the loop stalls
// past both: on the next turn the limit's timer completes first and the operation right after
// it, before the cancellation could reach it. The operation completed, so it answers.
template <class T>
void completedInTheTimersTurn() {
  asio::io_context io;
  const auto limit = std::chrono::milliseconds(20);
  bool armed = false;
  auto op = [&]() -> asio::awaitable<T> {
    asio::steady_timer own(co_await asio::this_coro::executor, limit);
    armed = true;
    co_await own.async_wait(asio::use_awaitable);
    if constexpr (!std::is_void_v<T>) co_return 42;
  };
  bool answered = false;
  std::exception_ptr failure;
  auto limited = velkit::withTimeout(op(), limit);
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io, std::move(limited), [&](std::exception_ptr e) {
      failure = e;
      answered = !e;
    });
  } else {
    asio::co_spawn(io, std::move(limited), [&](std::exception_ptr e, T v) {
      failure = e;
      answered = !e && v == 42;
    });
  }
  while (!armed && io.run_one() != 0) {
  }
  ASSERT_TRUE(armed);
  std::this_thread::sleep_for(3 * limit);  // the loop stalls: both timers expire
  io.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the completed operation was lost: " << e.what();
    }
  }
  EXPECT_TRUE(answered);
}

TEST(WithTimeout, AnOperationCompletedInTheTimersTurnAnswers) {
  completedInTheTimersTurn<int>();
  completedInTheTimersTurn<void>();
}

TEST(WithTimeout, AnOperationStillRunningIsCancelledAndTimesOut) {
  asio::io_context io;
  auto cancelled = std::make_shared<bool>(false);
  auto op = [cancelled]() -> asio::awaitable<int> {
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
    try {
      co_await never.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      *cancelled = e.code() == asio::error::operation_aborted;
      throw;
    }
    co_return 1;
  };
  bool timedOut = false;
  asio::co_spawn(io, velkit::withTimeout(op(), std::chrono::milliseconds(5)), [&](std::exception_ptr e, int) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const velkit::TimeoutError&) {
      timedOut = true;
    } catch (...) {
    }
  });
  io.run();
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(*cancelled);
}

}  // namespace
