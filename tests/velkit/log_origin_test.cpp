// Error records charged by where they come from: the flow of work that logged them, however the
// flows interleave on one loop, and not the time they were logged at.
#include "velkit/log_origin.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <memory>
#include <string>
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
    return std::make_shared<LogOrigin>(std::move(name), kind);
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

}  // namespace
