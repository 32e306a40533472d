/*
 * Drives guardrun through whole runs and compares what comes out of each: the lines on standard
 * output, the records sent to the default logger, and the exception, if there is one. The fixture
 * swaps in a ring-buffer logger and empties the task starter and loop factory around each test,
 * since all three are process-wide. Small coroutines play the user's tasks by stopping the loop,
 * raising SIGINT or sleeping until cancelled. Tests that post to currentLoop() before a run depend
 * on guardrun then running that same loop.
 */
#include "velkit/guardrun/guardrun.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <thread>

#include "support/hang_guard.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"

using namespace velkit;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// Aborts the test binary when a run outlives the hang guard, so a regression fails instead of
// hanging.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit = testsupport::hangGuard())
      : thread_([this, limit] {
          std::unique_lock lock(mu_);
          // The predicate form returns false only if the limit passes with disarmed_ still false,
          // so a spurious wake-up does not abort, and a disarm that came before the wait is seen
          // at once.
          if (!cv_.wait_for(lock, limit, [this] { return disarmed_; })) {
            std::fprintf(stderr, "guardrun test passed its deadline\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      // Setting the flag under the mutex keeps it from slipping in between the thread's check and
      // its sleep, where the notification would be lost and the join would last the full limit.
      std::lock_guard lock(mu_);
      disarmed_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool disarmed_ = false;
  // Declared last because the thread starts in the initializer list and uses the three members
  // above, which must be constructed by then.
  std::thread thread_;
};

const std::string kCaught = "Caught exit request. Canceling tasks...\n";
const std::string kNotDone = "Not done...\n";
const std::string kDone = "Done!\n";

asio::awaitable<void> pressCtrlC() {
  // Raised from inside a running task, so guardrun's SIGINT handling has to be in place before
  // tasks run; the default action would end the test process.
  std::raise(SIGINT);
  co_return;
}

asio::awaitable<void> stopLoop() {
  currentLoop()->stop();
  co_return;
}

// Sleeps until cancelled and notes how it ended.
asio::awaitable<void> waitForCancel(std::vector<std::string>* ended, std::string name) {
  try {
    co_await sleepFor(1h);
    ended->push_back(name + " woke");
  } catch (...) {
    ended->push_back(name + (isCancellation(std::current_exception()) ? " cancelled" : " failed"));
    // Rethrown so that the task itself ends as cancelled instead of finishing normally.
    throw;
  }
}

class GuardrunTest : public ::testing::Test {
 protected:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(50);
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  Watchdog watchdog;

  void SetUp() override {
    setTaskStarter({});
    setLoopFactory({});
    // Level and text only, with no time stamp, so a record can be compared as a whole string.
    sink->set_pattern("%l|%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("guardrun-test", sink));
  }
  void TearDown() override {
    spdlog::set_default_logger(previous);
    setTaskStarter({});
    setLoopFactory({});
  }

  std::vector<std::string> logs() {
    auto lines = sink->last_formatted();
    for (auto& l : lines)
      while (!l.empty() && l.back() == '\n') l.pop_back();
    return lines;
  }

  // Runs guardrun with its standard output captured; answers the output.
  template <class Main>
  std::string run(Main main) {
    testing::internal::CaptureStdout();
    try {
      guardrun(std::move(main));
    } catch (...) {
      // The capture has to be closed on the throwing path too, as gtest allows one stdout capture
      // at a time; keeping the text in a member lets a test read it after catching the exception.
      output = testing::internal::GetCapturedStdout();
      throw;
    }
    output = testing::internal::GetCapturedStdout();
    return output;
  }
  std::string output;
};

}  // namespace

TEST_F(GuardrunTest, TaskThatStopsTheLoopEndsTheRunQuietly) {
  std::vector<int> order;
  auto note = [&order](int i) -> asio::awaitable<void> {
    order.push_back(i);
    co_return;
  };
  std::vector<asio::awaitable<void>> main;
  main.push_back(note(1));
  main.push_back(note(2));
  main.push_back(note(3));
  // Last in the list, so the three notes are taken before the loop stops.
  main.push_back(stopLoop());
  EXPECT_EQ(run(std::move(main)), kDone);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  EXPECT_EQ(run(stopLoop()), kDone);  // a single operation is one task
  EXPECT_TRUE(logs().empty());
}

TEST_F(GuardrunTest, CtrlCWithNothingPendingSkipsTheWait) {
  struct Case {
    const char* what;
    int finishedTasks;
  } cases[] = {{"empty list", 0}, {"tasks already finished", 2}};
  for (const auto& c : cases) {
    std::vector<asio::awaitable<void>> main;
    int ran = 0;
    // The counter goes in as a parameter, not a capture: the lambda is a temporary gone before the
    // coroutine runs, while parameters are copied into the coroutine frame.
    for (int i = 0; i < c.finishedTasks; ++i)
      main.push_back([](int* ran) -> asio::awaitable<void> {
        ++*ran;
        co_return;
      }(&ran));
    // Ctrl-C arrives once the loop runs and its tasks have had their turn.
    asio::post(currentLoop()->context(), [] { std::raise(SIGINT); });
    // Both cases expect no "Not done..." line, because two finished tasks leave as little to wait
    // for as an empty list.
    EXPECT_EQ(run(std::move(main)), kCaught + kDone) << c.what;
    EXPECT_EQ(ran, c.finishedTasks) << c.what;
  }
}

// A program that keeps standard output for results hands the runner's lines to its own writer.
TEST_F(GuardrunTest, AnInstalledWriterTakesTheRunnersLines) {
  std::vector<std::string> written;
  setRunnerOutput([&written](const std::string& line) { written.push_back(line); });
  std::vector<asio::awaitable<void>> main;
  // The task notes its end in the same vector as the writer, so the expected list also proves that
  // "a cancelled" falls between "Not done..." and "Done!".
  main.push_back(waitForCancel(&written, "a"));
  main.push_back(pressCtrlC());
  std::string out = run(std::move(main));
  // The writer refers to a local vector and the fixture does not reset it, so it must be removed
  // before this test returns.
  setRunnerOutput({});
  EXPECT_EQ(out, "");
  EXPECT_EQ(written, (std::vector<std::string>{"Caught exit request. Canceling tasks...", "Not done...", "a cancelled",
                                               "Done!"}));
  EXPECT_EQ(run(stopLoop()), kDone);  // an empty writer restores standard output
}

TEST_F(GuardrunTest, CtrlCCancelsPendingTasksAndWaitsForThem) {
  std::vector<std::string> ended;
  std::vector<asio::awaitable<void>> main;
  main.push_back(waitForCancel(&ended, "a"));
  main.push_back(waitForCancel(&ended, "b"));
  main.push_back([](std::vector<std::string>* ended) -> asio::awaitable<void> {
    try {
      co_await sleepFor(1h);
    } catch (...) {
      ended->push_back("c turned its cancellation into a failure");
    }
    throw std::runtime_error("cleanup failed");
  }(&ended));
  // Placed after the three sleepers so that they are already waiting when the signal comes.
  main.push_back(pressCtrlC());
  EXPECT_EQ(run(std::move(main)), kCaught + kNotDone + kDone);
  EXPECT_EQ(ended, (std::vector<std::string>{"a cancelled", "b cancelled", "c turned its cancellation into a failure"}));
  EXPECT_TRUE(logs().empty());  // the combined wait takes up every failure
}

TEST_F(GuardrunTest, SecondCtrlCDuringShutdownIsExitStatusOne) {
  std::vector<asio::awaitable<void>> main;
  main.push_back([]() -> asio::awaitable<void> {
    try {
      co_await sleepFor(1h);
    } catch (...) {
    }
    // A coroutine that swallowed its cancellation still carries it, and its next awaited operation
    // would throw at once; the reset lets the second sleep really wait.
    co_await asio::this_coro::reset_cancellation_state();
    std::raise(SIGINT);  // pressed again while shutdown waits
    co_await sleepFor(1h);
  }());
  main.push_back(pressCtrlC());
  try {
    run(std::move(main));
    FAIL() << "no exit request";
  } catch (const SystemExit& e) {
    EXPECT_EQ(e.code, 1);
  }
  // The closing line is printed even though the run ends in SystemExit.
  EXPECT_EQ(output, kCaught + kNotDone + kDone);
}

TEST_F(GuardrunTest, FailureOutOfTheRunReachesTheCallerAfterTheFinalSteps) {
  asio::post(currentLoop()->context(), [] { throw std::runtime_error("handler broke"); });
  std::vector<asio::awaitable<void>> none;
  EXPECT_THROW(run(std::move(none)), std::runtime_error);
  EXPECT_EQ(output, kDone);

  EXPECT_THROW(run([]() -> asio::awaitable<void> {
                 throw SystemExit(3);
                 // Unreachable, but it makes the lambda a coroutine; without it the throw would
                 // happen while the argument is built, before guardrun is entered.
                 co_return;
               }()),
               SystemExit);
  EXPECT_EQ(output, kDone);
}

TEST_F(GuardrunTest, UntakenTaskFailureIsReportedAndTheLoopGoesOn) {
  std::vector<asio::awaitable<void>> main;
  main.push_back([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  main.push_back(stopLoop());
  EXPECT_EQ(run(std::move(main)), kDone);
  auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  // Unlike the SystemExit above, an ordinary exception from a task is only logged, and the
  // stopLoop task after it still gets its turn.
  EXPECT_EQ(lines[0], "error|Task exception was never retrieved [Task-1]: boom");
}

TEST_F(GuardrunTest, SchedulingFailureLeavesTheLoopUnrun) {
  // Held here so the loop can be inspected after guardrun has thrown and again after it has
  // closed.
  auto loop = currentLoop();
  std::vector<asio::awaitable<void>> main;
  main.push_back(stopLoop());
  main.emplace_back();  // not an operation
  main.push_back(stopLoop());
  testing::internal::CaptureStdout();
  EXPECT_THROW(guardrun(std::move(main)), ValueError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(loop->isClosed());
  // Tasks are scheduled in list order until the empty one throws: the first stopLoop is in, the
  // third entry is not, which makes one.
  EXPECT_EQ(loop->allTasks().size(), 1u);
  // The scheduled task is still there for the next run of the same loop.
  std::vector<asio::awaitable<void>> none;
  // With an empty list, it is the leftover stopLoop task that ends this run.
  EXPECT_EQ(run(std::move(none)), kDone);
  EXPECT_TRUE(loop->isClosed());
}

TEST_F(GuardrunTest, TaskStarterIsInstalledOnceAndRefusesAClosedLoop) {
  EXPECT_FALSE(hasTaskStarter());
  EXPECT_THROW(createTask(stopLoop()), AssertionFailure);

  bool childRan = false;
  EXPECT_EQ(run([](bool* childRan) -> asio::awaitable<void> {
              // Only the child stops the loop, so the run coming to an end already depends on
              // createTask having scheduled it.
              createTask([](bool* childRan) -> asio::awaitable<void> {
                *childRan = true;
                currentLoop()->stop();
                co_return;
              }(childRan));
              co_return;
            }(&childRan)),
            kDone);
  EXPECT_TRUE(childRan);
  ASSERT_TRUE(hasTaskStarter());
  // The same call failed with AssertionFailure before the run; now a starter exists, but its loop
  // is closed.
  EXPECT_THROW(createTask(stopLoop()), LoopClosed);

  // A later run keeps the installed starter, which still points at the first (closed) loop.
  EXPECT_EQ(run(stopLoop()), kDone);
  EXPECT_THROW(createTask(stopLoop()), LoopClosed);
}

TEST_F(GuardrunTest, CustomLoopIsInstalledFirst) {
  int installs = 0, made = 0;
  auto installer = [&] {
    ++installs;
    setLoopFactory([&made] {
      ++made;
      return std::make_shared<Loop>();
    });
  };
  testing::internal::CaptureStdout();
  guardrun(stopLoop(), installer);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kDone);
  EXPECT_EQ(installs, 1);
  // The factory is set only inside the installer, so a count of one shows that the installer ran
  // before guardrun obtained its loop.
  EXPECT_EQ(made, 1);

  testing::internal::CaptureStdout();
  guardrun(stopLoop(), nullptr);  // none: nothing installed
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(installs, 1);
}

TEST_F(GuardrunTest, ShutdownHandlerDropsOnlyCancellations) {
  Loop loop;
  // operation_aborted is the error Asio gives a cancelled operation.
  auto cancelled = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
  struct Case {
    const char* what;
    LoopContext context;
    bool reported;
  } cases[] = {
      {"no failure", {"callback failed", nullptr, ""}, true},
      {"other failure", {"callback failed", std::make_exception_ptr(std::runtime_error("x")), ""}, true},
      {"cancellation", {"callback failed", cancelled, ""}, false},
  };
  for (const auto& c : cases) {
    // Counted afresh for each case because the sink accumulates: the totals go 0 to 1, 1 to 2,
    // then stay at 2 for the cancellation.
    auto before = logs().size();
    shutdown_exception_handler(loop, c.context);
    EXPECT_EQ(logs().size(), before + (c.reported ? 1 : 0)) << c.what;
  }
}
