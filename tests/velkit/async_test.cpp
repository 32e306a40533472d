#include "velkit/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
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

// Cancelling a gather's wait reaches every awaitable it still runs, and the wait ends, as a
// cancellation, only once all of them have ended: nothing it started outlives it.
TEST(Gather, ACancelledWaitCancelsWhatItRunsAndEndsAfterIt) {
  using Gather = asio::awaitable<std::vector<int>> (*)(std::vector<asio::awaitable<int>>);
  const std::pair<const char*, Gather> gathers[] = {{"gatherAll", velkit::gatherAll<int>},
                                                    {"gatherFirstError", velkit::gatherFirstError<int>}};
  for (const auto& [name, gather] : gathers) {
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

}  // namespace
