#include "velkit/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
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

}  // namespace
