/*
 * Checks a gate that admits at most `rate` calls in a sliding window of `bucket` seconds and makes
 * further callers sleep. The fixture gives the gate a clock that moves only when told and a
 * sleeper that parks its coroutine; runAll then jumps the clock from one wake time to the next, so
 * admission times can be compared exactly. The clock is not reset within a test, so expected times
 * are absolute. The last two tests leave the fixture, for the default clock and timer and for the
 * blocking entry.
 */
#include "velkit/pacegate/pacegate.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>

#include "support/hang_guard.hpp"
#include "velkit/errors.hpp"

using namespace velkit;
namespace asio = boost::asio;

namespace {

struct VirtualClock : Clock {
  double t = 0;
  double monotonic() const override { return t; }
};

// Virtual time: sleepers park until the driver moves the clock to their wake time, so a
// window of any length passes at once.
class PacegateVirtualTime : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  // Lives in the sleeping coroutine's frame while `sleepers` holds a plain pointer to it. The
  // entry must therefore be gone before the coroutine moves on: runAll removes it when waking, the
  // sleeper itself when cancelled.
  struct Parked {
    asio::steady_timer timer;
    bool woken = false;
  };
  // Keyed by absolute wake time, so begin() is the next to wake. Several callers may wait for the
  // same moment, hence a multimap.
  std::multimap<double, Parked*> sleepers;
  std::vector<double> sleeps;  // every requested sleep, in order

  Pacegate gate(int rate, double bucket) {
    // The sleeper captures the fixture, so a gate must not be used after the fixture is gone.
    return Pacegate(rate, bucket, std::nullopt, clock, [this](double s) -> asio::awaitable<void> {
      sleeps.push_back(s);
      auto ex = co_await asio::this_coro::executor;
      // This timer never expires by itself; the wait ends only by cancellation.
      Parked p{asio::steady_timer(ex, asio::steady_timer::time_point::max())};
      auto it = sleepers.emplace(clock->t + s, &p);
      boost::system::error_code ec;
      co_await p.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // Waking and real cancellation both end the wait with an error, so only the flag tells them
      // apart. After a wake runAll has already erased the entry and `it` is no longer valid.
      if (!p.woken) {
        sleepers.erase(it);
        throw boost::system::system_error(asio::error::operation_aborted);
      }
    });
  }

  // Runs ready work; then wakes the earliest sleeper at its time, until nothing is left.
  void runAll() {
    // The bound turns a gate that keeps asking for sleep into a failure instead of an endless
    // loop.
    for (int step = 0; step < 10000; ++step) {
      // An io_context that ran out of work stays stopped, and poll() would do nothing without a
      // restart.
      io.restart();
      io.poll();
      if (sleepers.empty()) return;
      auto [at, parked] = *sleepers.begin();
      sleepers.erase(sleepers.begin());
      // Never moves time back, even if the test has already set the clock past this wake time.
      clock->t = std::max(clock->t, at);
      parked->woken = true;
      parked->timer.cancel();
    }
    FAIL() << "virtual time did not settle";
  }

  // One guard call run to completion: answers (waited, admission time).
  std::pair<bool, double> admit(Pacegate& g) {
    std::optional<bool> waited;
    // An exception from the gate is rethrown out of io.poll(), so it ends the test rather than
    // passing for an admission.
    asio::co_spawn(io, g.guard(), [&](std::exception_ptr e, bool w) {
      if (e) std::rethrow_exception(e);
      waited = w;
    });
    runAll();
    EXPECT_TRUE(waited);
    return {waited.value_or(false), clock->t};
  }
};

}  // namespace

TEST_F(PacegateVirtualTime, FourthCallSleepsUntilTheFirstLeavesTheWindow) {
  auto g = gate(3, 10);
  for (double t : {0.0, 1.0, 2.0}) {
    clock->t = t;
    EXPECT_EQ(admit(g), std::make_pair(false, t));
  }
  clock->t = 4;
  // At t=4 the window holds 0, 1 and 2. The 0 leaves at 10, so the sleep is 10 - 4 = 6, after
  // which 0 is dropped and 10 recorded.
  EXPECT_EQ(admit(g), std::make_pair(true, 10.0));
  EXPECT_EQ(sleeps, (std::vector<double>{6.0}));
  EXPECT_EQ(g.timestamps(), (std::deque<double>{1, 2, 10}));
}

TEST_F(PacegateVirtualTime, OneEventPerWindowLoop) {
  auto g = gate(1, 5);
  std::vector<std::pair<bool, double>> got;
  for (int step = 0; step < 4; ++step) {
    got.push_back(admit(g));
    clock->t += 1;  // the step's own work
  }
  // Work between calls counts toward the window: after the admission at 0 the clock stands at 1,
  // so the next call sleeps 4 and enters at 5, not 6.
  EXPECT_EQ(got, (std::vector<std::pair<bool, double>>{{false, 0}, {true, 5}, {true, 10}, {true, 15}}));
}

TEST_F(PacegateVirtualTime, WindowEdgesAndEmptyWindows) {
  auto g = gate(1, 5);
  admit(g);
  clock->t = 5;  // the first admission is exactly one window old
  EXPECT_EQ(admit(g), std::make_pair(false, 5.0));

  // A window of no length holds nobody back, so even at rate 1 five calls pass at the same
  // instant.
  for (double bucket : {0.0, -1.0}) {
    auto open = gate(1, bucket);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(admit(open), std::make_pair(false, 5.0)) << bucket;
  }
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(PacegateVirtualTime, ChangingRateTakesEffectAtTheNextCall) {
  auto g = gate(2, 10);
  admit(g);
  admit(g);
  g.rate = 3;  // raised: one more now, then limited at 3
  EXPECT_EQ(admit(g), std::make_pair(false, 0.0));
  EXPECT_EQ(admit(g), std::make_pair(true, 10.0));

  auto low = gate(3, 10);
  clock->t = 20;
  for (double t : {20.0, 21.0, 22.0}) {
    clock->t = t;
    admit(low);
  }
  low.rate = 1;  // lowered: all three must leave the window, in one sleep
  sleeps.clear();
  // With room for one, even the newest admission, at 22, has to expire: 22 + 10 = 32.
  EXPECT_EQ(admit(low), std::make_pair(true, 32.0));
  EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(PacegateVirtualTime, ConcurrentCallersNeverExceedTheRate) {
  auto g = gate(3, 10);
  std::vector<double> admitted;
  int trueCount = 0;
  for (int i = 0; i < 10; ++i)
    asio::co_spawn(io, g.guard(), [&](std::exception_ptr e, bool waited) {
      ASSERT_FALSE(e);
      admitted.push_back(clock->t);
      trueCount += waited;
    });
  runAll();
  EXPECT_EQ(admitted, (std::vector<double>{0, 0, 0, 10, 10, 10, 20, 20, 20, 30}));
  EXPECT_EQ(trueCount, 7);
  // Comparing each admission with the third after it covers windows starting at any admission, so
  // no ten seconds hold four.
  for (std::size_t i = 0; i + 3 < admitted.size(); ++i) EXPECT_GE(admitted[i + 3] - admitted[i], 10.0) << i;
}

TEST_F(PacegateVirtualTime, CancelledSleeperRecordsNothing) {
  auto g = gate(1, 10);
  admit(g);
  asio::cancellation_signal cancel;
  std::exception_ptr failure;
  asio::co_spawn(io, g.guard(),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, bool) { failure = e; }));
  // Polled by hand, because runAll would wake the sleeper; this only brings the second caller to
  // its sleep.
  io.restart();
  io.poll();
  ASSERT_EQ(sleepers.size(), 1u);
  cancel.emit(asio::cancellation_type::terminal);
  io.restart();
  io.poll();
  EXPECT_TRUE(isCancellation(failure));
  EXPECT_EQ(g.timestamps().size(), 1u);
  // The cancelled call took no place: the next one waits only for the admission at 0 to expire.
  EXPECT_EQ(admit(g), std::make_pair(true, 10.0));
}

TEST_F(PacegateVirtualTime, RateBelowOneIsRefused) {
  EXPECT_THROW(gate(0, 10), ValueError);
  EXPECT_THROW(gate(-1, 10), ValueError);
  auto g = gate(1, 10);
  g.rate = 0;
  std::exception_ptr failure;
  // A rate changed after construction is checked inside the coroutine, so the error arrives in the
  // completion handler and not as a throw from guard().
  asio::co_spawn(io, g.guard(), [&](std::exception_ptr e, bool) { failure = e; });
  runAll();
  EXPECT_EQ(describe(failure), "rate must be at least 1, not 0");
}

TEST(Pacegate, RealClockAndTimerByDefault) {
  asio::io_context io;
  Pacegate g(1, 0.05);
  EXPECT_GT(g.updated, 0);
  std::vector<bool> waited;
  double start = velkit::clock().monotonic(), end = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        waited.push_back(co_await g.guard());
        waited.push_back(co_await g.guard());
        end = velkit::clock().monotonic();
      },
      asio::detached);
  // Returns as soon as the coroutine ends; the limit matters only if it hangs.
  io.run_for(testsupport::hangGuard());
  EXPECT_EQ(waited, (std::vector<bool>{false, true}));
  // Only a lower bound, since a real timer may fire late.
  EXPECT_GE(end - start, 0.05);
}

// The blocking entry shares the window: the sleeper advances virtual time instead of sleeping.
TEST(PacegateBlocking, SleepsOnlyWhenTheWindowIsFull) {
  auto clock = std::make_shared<VirtualClock>();
  Pacegate g(3, 1.0, std::nullopt, clock);
  std::vector<double> sleeps;
  // Moving the clock by the requested time lets the gate find the window open when the sleeper
  // returns.
  auto sleeper = [&](double s) {
    sleeps.push_back(s);
    clock->t += s;
  };
  std::vector<bool> waited;
  for (int i = 0; i < 4; ++i) {
    waited.push_back(g.guardBlocking(sleeper));
    clock->t += 0.1;
  }
  EXPECT_EQ(waited, (std::vector<bool>{false, false, false, true}));
  ASSERT_EQ(sleeps.size(), 1u);
  // The fourth call comes at 0.3, after three steps of 0.1, so 1.0 - 0.3 = 0.7 remains. Sums of
  // 0.1 are inexact, hence the tolerant comparison.
  EXPECT_DOUBLE_EQ(sleeps[0], 0.7);  // the first admission (t=0) leaves the window at t=1.0
  EXPECT_EQ(g.timestamps().size(), 3u);
  EXPECT_DOUBLE_EQ(g.timestamps().back(), 1.0);
}
