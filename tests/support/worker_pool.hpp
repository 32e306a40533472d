#pragma once
// Test helpers for the shared worker pool: hold all of its threads, so that a job posted
// meanwhile waits in its queue, and wait until every job queued so far has finished.
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <latch>
#include <memory>

#include "support/hang_guard.hpp"
#include "velkit/async.hpp"

namespace testsupport {

// Keeps every worker busy until release() (or the end of its scope).
class WorkerPoolHold {
 public:
  WorkerPoolHold() {
    auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(velkit::kWorkerThreads));
    for (std::size_t i = 0; i < velkit::kWorkerThreads; ++i) {
      boost::asio::post(velkit::workerPool(), [started, released = released_] {
        started->count_down();
        released.wait();
      });
    }
    started->wait();
  }
  ~WorkerPoolHold() { release(); }
  WorkerPoolHold(const WorkerPoolHold&) = delete;
  WorkerPoolHold& operator=(const WorkerPoolHold&) = delete;

  void release() {
    if (!done_) {
      done_ = true;
      release_.set_value();
    }
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool done_ = false;
};

// Waits until every job queued on the pool before the call has finished: one job per thread
// meets the others, which it can only do once every thread has left what it was running.
// False when that takes longer than the hang guard.
inline bool drainWorkerPool() {
  auto all = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(velkit::kWorkerThreads));
  auto met = std::make_shared<std::promise<void>>();
  auto done = met->get_future();
  auto left = std::make_shared<std::atomic<std::size_t>>(velkit::kWorkerThreads);
  for (std::size_t i = 0; i < velkit::kWorkerThreads; ++i) {
    boost::asio::post(velkit::workerPool(), [all, met, left] {
      all->arrive_and_wait();
      if (--*left == 0) met->set_value();
    });
  }
  return done.wait_for(hangGuard()) == std::future_status::ready;
}

}  // namespace testsupport
