// Error records charged by where they come from: the flow of work that logged them, however the
// flows interleave on one loop, and not the time they were logged at.
#include "velkit/log_origin.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/hang_guard.hpp"
#include "velkit/async.hpp"
#include "velkit/error_tally.hpp"

namespace {

namespace asio = boost::asio;
using velkit::LogOrigin;
using Names = std::vector<std::string>;

// The default logger writes to a tally of the test's own while the test runs.
class LogOriginTest : public ::testing::Test {
 protected:
  std::shared_ptr<velkit::ErrorTally> tally = std::make_shared<velkit::ErrorTally>();
  std::shared_ptr<spdlog::logger> before = spdlog::default_logger();

  void SetUp() override { spdlog::set_default_logger(std::make_shared<spdlog::logger>("origins", tally)); }
  void TearDown() override { spdlog::set_default_logger(before); }

  static std::shared_ptr<LogOrigin> origin(std::string name, LogOrigin::Kind kind) {
    return LogOrigin::make(std::move(name), kind);
  }
};

// A flow's errors, each after a step that gives the other flows a turn first.
asio::awaitable<void> stepsLoggingErrors(int n) {
  for (int i = 0; i < n; ++i) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    spdlog::error("step {}", i);
  }
}

// A flow that logs one error after a timer, one in a coroutine it spawns and awaits, one in a job
// on the worker pool, and three in a coroutine it leaves running, once `gate` is cancelled.
asio::awaitable<void> lineLikeFlow(std::shared_ptr<asio::steady_timer> gate, std::shared_ptr<bool> leftRunning) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, std::chrono::milliseconds(1));
  co_await timer.async_wait(asio::use_awaitable);
  spdlog::error("after a timer");
  co_await asio::co_spawn(ex, stepsLoggingErrors(1), asio::use_awaitable);
  auto job = [] { spdlog::error("on a worker thread"); };
  co_await velkit::run_blocking(job);
  auto left = [gate, leftRunning]() -> asio::awaitable<void> {
    boost::system::error_code ec;
    co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await stepsLoggingErrors(3);
    *leftRunning = true;
  };
  asio::co_spawn(ex, std::move(left), asio::detached);
}

TEST_F(LogOriginTest, ErrorsAreChargedToTheFlowThatLoggedThem) {
  asio::io_context io;
  auto line = origin("line (x)", LogOrigin::Kind::foreground);
  auto rule = origin("rule 1 (AAPL last > 1: buy ZZZZ 1)", LogOrigin::Kind::background);
  auto gate = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
  auto leftRunning = std::make_shared<bool>(false);
  bool lineDone = false;
  // The rule and a flow of no origin log while the line awaits.
  asio::co_spawn(velkit::withLogOrigin(io.get_executor(), line), lineLikeFlow(gate, leftRunning),
                 [&](std::exception_ptr e) {
                   EXPECT_FALSE(e);
                   lineDone = true;
                   EXPECT_EQ(line->errors(), 3u);  // its own, and none of the others'
                   line->end();
                   gate->cancel();
                 });
  asio::co_spawn(velkit::withLogOrigin(io.get_executor(), rule), stepsLoggingErrors(4), asio::detached);
  asio::co_spawn(io, stepsLoggingErrors(2), asio::detached);
  io.run_for(testsupport::hangGuard());
  ASSERT_TRUE(lineDone && *leftRunning);
  EXPECT_EQ(line->errors(), 6u);
  EXPECT_EQ(rule->errors(), 4u);
  EXPECT_EQ(tally->count(), 12u);
  // Loose: the rule's, those of no origin, and what the line left running after it ended.
  EXPECT_EQ(tally->looseCount(), 9u);
  Names loose = tally->looseOriginsSince(0);
  std::sort(loose.begin(), loose.end());
  EXPECT_EQ(loose, (Names{"line (x)", "rule 1 (AAPL last > 1: buy ZZZZ 1)", "the session"}));
}

TEST_F(LogOriginTest, LooseErrorsAreNamedOnceInTheOrderTheyCameAndNoticesCountForNothing) {
  auto line = origin("line (grpjoin g AAPL)", LogOrigin::Kind::foreground);
  auto event = origin("event p (buy ZZZZ 1)", LogOrigin::Kind::background);
  auto firing = [] { return origin("rule 2 (AAPL last > 1: x)", LogOrigin::Kind::background); };
  auto logUnder = [](const std::shared_ptr<LogOrigin>& o, bool notice) {
    velkit::LogOriginScope scope(o.get());
    if (notice)
      velkit::errorNotice("[g] No quote group found. Creating new quote group!");
    else
      spdlog::error("failed");
  };
  logUnder(line, true);
  logUnder(event, true);
  EXPECT_EQ(tally->count(), 0u);
  EXPECT_EQ(line->errors() + event->errors(), 0u);
  EXPECT_EQ(tally->looseCount(), 0u);

  logUnder(line, false);  // the line's own: not loose
  logUnder(firing(), false);
  const auto mark = tally->looseCount();
  logUnder(event, false);
  logUnder(firing(), false);  // a later firing of the same rule: named once
  logUnder(event, false);
  line->end();
  logUnder(line, false);
  EXPECT_EQ(tally->count(), 6u);
  EXPECT_EQ(tally->looseCount(), mark + 4);
  const Names all{"rule 2 (AAPL last > 1: x)", "event p (buy ZZZZ 1)", "line (grpjoin g AAPL)"};
  EXPECT_EQ(tally->looseOriginsSince(0), all);
  EXPECT_EQ(tally->looseOriginsSince(mark), all);
  EXPECT_EQ(tally->looseOriginsSince(mark + 3), Names{"line (grpjoin g AAPL)"});
  EXPECT_TRUE(tally->looseOriginsSince(mark + 4).empty());
}

// Origins are made only through the factory, so that whatever holds the current one (a job on
// the worker pool) can keep it: the job of a flow made current by a plain scope, on no origin
// executor, is charged to it.
static_assert(!std::is_constructible_v<LogOrigin, std::string, LogOrigin::Kind>);

TEST_F(LogOriginTest, AJobOnTheWorkerPoolIsChargedToTheOriginWhereItStarted) {
  asio::io_context io;
  auto line = origin("line (sec AAPL)", LogOrigin::Kind::foreground);
  auto flow = [line]() -> asio::awaitable<void> {
    velkit::LogOriginScope scope(line.get());
    auto job = [] { spdlog::error("on a worker thread"); };
    co_await velkit::run_blocking(job);
  };
  bool done = false;
  asio::co_spawn(io, flow(), [&](std::exception_ptr e) {
    EXPECT_FALSE(e);
    done = true;
  });
  io.run_for(testsupport::hangGuard());
  ASSERT_TRUE(done);
  EXPECT_EQ(line->errors(), 1u);
  EXPECT_EQ(tally->looseCount(), 0u);
}

// Ending an origin answers the errors charged before the end; those charged after are loose.
// Each error logged while it ends, on any thread, is counted once: there or loose.
TEST_F(LogOriginTest, EveryErrorIsTheLinesOwnOrLooseWhateverThreadLogsItWhileTheLineEnds) {
  auto line = origin("line (x)", LogOrigin::Kind::foreground);
  auto logUnder = [&line](int n) {
    velkit::LogOriginScope scope(line.get());
    for (int i = 0; i < n; ++i) spdlog::error("failed");
  };
  logUnder(2);
  EXPECT_EQ(line->end(), 2u);
  logUnder(1);
  EXPECT_EQ(line->end(), 2u);  // a later end answers the same
  EXPECT_EQ(line->errors(), 3u);
  EXPECT_EQ(tally->looseCount(), 1u);

  constexpr int kThreads = 4, kErrors = 2000;
  for (int round = 0; round < 20; ++round) {
    auto racing = origin("line (race)", LogOrigin::Kind::foreground);
    const auto looseBefore = tally->looseCount();
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
      workers.emplace_back([&racing] {
        velkit::LogOriginScope scope(racing.get());
        for (int i = 0; i < kErrors; ++i) spdlog::error("failed");
      });
    std::this_thread::yield();
    const auto own = racing->end();
    for (auto& w : workers) w.join();
    EXPECT_EQ(own + (tally->looseCount() - looseBefore), std::uint64_t{kThreads * kErrors}) << "round " << round;
  }
}

// A record that reaches the tally on another thread than the one that logged it (an
// asynchronous logger's) has lost its marks: it is no error of the origin current where it
// arrives, nor a notice, but a loose error of no origin.
TEST_F(LogOriginTest, ARecordHandedOverOnAnotherThreadIsOfNoOrigin) {
  std::optional<spdlog::details::log_msg> record;
  std::thread([&record] { record.emplace("origins", spdlog::level::err, "failed"); }).join();
  auto line = origin("line (x)", LogOrigin::Kind::foreground);
  {
    velkit::LogOriginScope scope(line.get());
    velkit::detail::NoticeScope notice;
    tally->log(*record);
  }
  EXPECT_EQ(line->errors(), 0u);
  EXPECT_EQ(tally->count(), 1u);
  EXPECT_EQ(tally->looseOriginsSince(0), Names{velkit::ErrorTally::kNoOrigin});
}

// Lines awaited one after another, and two at once, by a coroutine on an executor that follows
// the origin: each line's steps, the coroutines it spawns and its jobs are charged to it, what it
// left running after its end too (loose), the steps between the lines to none. A line that
// finishes at once takes no turn of the loop.
TEST_F(LogOriginTest, LinesAwaitedUnderTheirOriginsOnAFollowingExecutor) {
  asio::io_context io;
  auto first = origin("line (first)", LogOrigin::Kind::foreground);
  auto second = origin("line (second)", LogOrigin::Kind::foreground);
  auto third = origin("line (third)", LogOrigin::Kind::foreground);
  auto gate = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
  auto leftRunning = std::make_shared<bool>(false);
  auto script = [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    EXPECT_TRUE(velkit::followsLogOrigin(ex));
    co_await velkit::withCurrentLogOrigin(first, lineLikeFlow(gate, leftRunning));
    EXPECT_EQ(first->end(), 3u);
    spdlog::error("between the lines");
    // Two lines at once, their steps interleaved.
    auto a = asio::co_spawn(ex, velkit::withCurrentLogOrigin(second, stepsLoggingErrors(3)), asio::deferred);
    auto b = asio::co_spawn(ex, velkit::withCurrentLogOrigin(third, stepsLoggingErrors(2)), asio::deferred);
    co_await asio::experimental::make_parallel_group(std::move(a), std::move(b))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    EXPECT_EQ(second->end() + third->end(), 5u);
    gate->cancel();
  };
  bool done = false;
  asio::co_spawn(velkit::followLogOrigin(io.get_executor()), script(), [&](std::exception_ptr e) {
    EXPECT_FALSE(e);
    done = true;
  });
  io.run_for(testsupport::hangGuard());
  ASSERT_TRUE(done && *leftRunning);
  EXPECT_EQ(first->errors(), 6u);
  EXPECT_EQ(second->errors(), 3u);
  EXPECT_EQ(third->errors(), 2u);
  Names loose = tally->looseOriginsSince(0);
  std::sort(loose.begin(), loose.end());
  EXPECT_EQ(loose, (Names{"line (first)", "the session"}));

  // Three lines that finish at once run in the turn that started them.
  asio::io_context quiet;
  auto atOnce = []() -> asio::awaitable<int> { co_return 1; };
  int lines = 0;
  auto lineAfterLine = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) lines += co_await velkit::withCurrentLogOrigin(first, atOnce());
  };
  asio::co_spawn(velkit::followLogOrigin(quiet.get_executor()), lineAfterLine(), asio::detached);
  const auto turnsForNone = [] {
    asio::io_context empty;
    asio::co_spawn(velkit::followLogOrigin(empty.get_executor()), []() -> asio::awaitable<void> { co_return; },
                   asio::detached);
    return empty.run();
  }();
  EXPECT_EQ(quiet.run(), turnsForNone);
  EXPECT_EQ(lines, 3);
}

}  // namespace

namespace {

// A part's errors are told apart from its parent's other errors and counted for the parent too,
// loose as the parent's would be: those of a line's part count for the line while it runs, those
// of a background task's part are the task's loose errors, and a part of none stands for the
// session. A part's first error is the first charged before its end.
TEST_F(LogOriginTest, APartsErrorsAreItsOwnAndItsParents) {
  auto line = origin("line (expand x)", LogOrigin::Kind::foreground);
  auto task = origin("rule 1 (x)", LogOrigin::Kind::background);
  struct Case {
    std::shared_ptr<LogOrigin> parent;
    Names loose;  // the names the loose errors are put down to
  } cases[] = {
      {line, {}},
      {task, {"rule 1 (x)"}},
      {nullptr, {velkit::ErrorTally::kNoOrigin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent ? c.parent->name() : "no parent");
    const auto looseBefore = tally->looseCount();
    const auto parentBefore = c.parent ? c.parent->errors() : 0;
    auto part = LogOrigin::partOf(c.parent);
    auto sibling = LogOrigin::partOf(c.parent);
    {
      velkit::LogOriginScope scope(part.get());
      spdlog::error("first of the part");
      spdlog::error("second of the part");
    }
    {
      velkit::LogOriginScope scope(sibling.get());
      spdlog::warn("no error");
    }
    part->end();
    {
      velkit::LogOriginScope scope(part.get());
      spdlog::error("after its end");
    }
    EXPECT_EQ(part->firstError(), std::optional<std::string>("first of the part"));
    EXPECT_EQ(sibling->firstError(), std::nullopt);
    if (c.parent) {
      EXPECT_EQ(c.parent->errors() - parentBefore, 3u);
    }
    EXPECT_EQ(tally->looseOriginsSince(looseBefore), c.loose);
  }
}

}  // namespace
