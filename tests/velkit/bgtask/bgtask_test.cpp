/*
 * Tests waiting for a moment on the clock, by alarm and by coroutine, and the run times and text
 * of schedules. Most waits use a manual clock: a test arms a wait, advances the clock and then
 * turns the loop, and only that turn lets callbacks and coroutines run. This makes the order of
 * clock moves, stops and turns the thing under test. One test waits on the real clock instead, and
 * the schedule tests need no loop at all.
 */
#include "velkit/bgtask/bgtask.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "velkit/errors.hpp"
#include "support/utc_text.hpp"

using namespace velkit;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

TimePoint at(const char* text) { return testsupport::utcAt(text); }

// Waits on a manual clock: each turn runs what is ready, then the test moves the clock.
class ManualClockWait : public ::testing::Test {
 protected:
  asio::io_context ioc;
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(at("2026-04-10 14:00:00"));

  void SetUp() override { setClock(clock); }
  void TearDown() override { setClock(nullptr); }
  // The restart matters because a poll that runs out of work leaves the context stopped, and a
  // stopped context would run nothing on later turns.
  void turn() {
    ioc.restart();
    ioc.poll();  // a spawned task holds work on the loop while it waits, so run() would not return
  }
};

TEST_F(ManualClockWait, AnAlarmFiresOnceTheClockReachesItsMoment) {
  int fired = 0;
  ClockAlarm alarm(ioc.get_executor(), [&] { ++fired; });
  alarm.set(clock->now() + 10s);
  turn();
  // One second short of the alarm's 10 s, so this turn must not fire it; the next advance lands
  // exactly on the moment, which counts as reached.
  clock->advance(9s);
  turn();
  EXPECT_EQ(fired, 0);
  clock->advance(1s);
  turn();
  EXPECT_EQ(fired, 1);
  // Firing empties the alarm's moment, so it reads as unset afterwards.
  EXPECT_FALSE(alarm.at());
  clock->advance(1h);
  turn();
  EXPECT_EQ(fired, 1);  // once only
}

TEST_F(ManualClockWait, SettingAgainReplacesTheMomentAndClearingStopsIt) {
  int fired = 0;
  ClockAlarm alarm(ioc.get_executor(), [&] { ++fired; });
  alarm.set(clock->now() + 10s);
  alarm.set(clock->now() + 20s);
  // 15 s lies past the replaced moment (10 s) and before the new one (20 s), so a firing here
  // would mean the first setting survived.
  clock->advance(15s);
  turn();
  EXPECT_EQ(fired, 0);
  alarm.clear();
  // Well past the 20 s moment, so only the clearing can keep the count at zero.
  clock->advance(1h);
  turn();
  EXPECT_EQ(fired, 0);
  alarm.set(clock->now() - 1s);  // already passed: fires on the next turn, not within set
  EXPECT_EQ(fired, 0);
  turn();
  EXPECT_EQ(fired, 1);
}

TEST_F(ManualClockWait, NothingFiresAfterTheAlarmIsGone) {
  int fired = 0;
  {
    ClockAlarm alarm(ioc.get_executor(), [&] { ++fired; });
    alarm.set(clock->now() - 1s);  // its check is already posted
  }
  // The callback must not run now that the alarm is destroyed, although the loop still has the
  // posted check to work through.
  turn();
  EXPECT_EQ(fired, 0);
}

TEST_F(ManualClockWait, SleepUntilResumesWhenTheClockGetsThereAndCanBeCancelled) {
  auto target = clock->now() + 5min;
  std::vector<std::string> ends;
  asio::cancellation_signal stop;
  auto sleeper = [&](std::string name) -> asio::awaitable<void> {
    co_await sleepUntil(target);
    // Dividing by 1s gives whole seconds past the target, which shows how late on the manual clock
    // the sleeper resumed.
    ends.push_back(name + " woke at " + std::to_string((clock->now() - target) / 1s));
  };
  auto record = [&](std::string name) {
    return [&ends, name](std::exception_ptr e) {
      if (e) ends.push_back(name + (isCancellation(e) ? " cancelled" : " failed"));
    };
  };
  asio::co_spawn(ioc, sleeper("a"), record("a"));
  // Only b is bound to the signal, so the stop must end b and leave a waiting for the same target.
  asio::co_spawn(ioc, sleeper("b"), asio::bind_cancellation_slot(stop.slot(), record("b")));
  turn();
  EXPECT_TRUE(ends.empty());
  stop.emit(asio::cancellation_type::all);
  turn();
  EXPECT_EQ(ends, std::vector<std::string>{"b cancelled"});
  // Two seconds beyond the five-minute target, hence "a woke at 2" below; b's entry stays single
  // because its wait has already ended.
  clock->advance(5min + 2s);
  turn();
  EXPECT_EQ(ends, (std::vector<std::string>{"b cancelled", "a woke at 2"}));
}

// A stop that comes before the moment is reached wins, even when the loop only turns after the
// clock has passed the moment: nothing after the wait runs. The stop comes from outside the loop,
// or from a step on it (as a typed line's would).
TEST_F(ManualClockWait, AStopBeforeTheMomentIsNeverTakenForTheAlarm) {
  for (bool fromTheLoop : {false, true}) {
    SCOPED_TRACE(fromTheLoop ? "stopped on the loop" : "stopped from outside");
    // Taken afresh each round, since the clock is shared and the previous round moved it on by 110
    // s.
    auto target = clock->now() + 100s;
    bool woke = false;
    std::exception_ptr ended;
    bool done = false;
    asio::cancellation_signal stop;
    auto sleeper = [&]() -> asio::awaitable<void> {
      co_await sleepUntil(target);
      woke = true;
    };
    asio::co_spawn(ioc, sleeper(), asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) {
                     done = true;
                     ended = e;
                   }));
    // Starts the sleeper so that it is already waiting when the stop comes.
    turn();
    clock->advance(90s);
    turn();
    // Posting only queues the stop, so it runs in the last turn, when the clock already stands at
    // 110 s against a target of 100 s. The direct emit happens at 90 s, though the loop again
    // turns only after the moment has passed. Both must end as a cancellation.
    if (fromTheLoop)
      asio::post(ioc, [&] { stop.emit(asio::cancellation_type::all); });
    else
      stop.emit(asio::cancellation_type::all);
    clock->advance(20s);
    turn();
    EXPECT_FALSE(woke);
    ASSERT_TRUE(done);
    EXPECT_TRUE(isCancellation(ended));
  }
}

// Without the manual clock, run() returns by itself once the sleep ends. The start is read before
// the target is computed, so the measured time covers the whole 20 ms.
TEST(SleepUntilRealClock, WaitsForTheSystemClock) {
  asio::io_context ioc;
  auto begin = std::chrono::steady_clock::now();
  asio::co_spawn(ioc, sleepUntil(velkit::clock().now() + 20ms), [](std::exception_ptr e) { EXPECT_FALSE(e); });
  ioc.run();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 20ms);
}

TEST(BGScheduleTest, FirstRunRunsAndText) {
  const date::time_zone* eastern = date::locate_zone("US/Eastern");
  TimePoint now = at("2026-04-10 14:00:00");
  BGSchedule once{.start = at("2026-04-10 14:00:02"), .tz = eastern};
  EXPECT_EQ(once.firstRun(now), at("2026-04-10 14:00:02"));
  // The argument counts the runs already made: a schedule with no run count given allows one, so 0
  // leaves a run to come and 1 does not.
  EXPECT_TRUE(once.another(0));
  EXPECT_FALSE(once.another(1));
  // The start is given in UTC and printed in the schedule's zone: 14:00:02 in April is 10:00:02 in
  // daylight time, four hours behind.
  EXPECT_EQ(once.text(), "BGSchedule(start=2026-04-10 10:00:02-04:00 EDT, tz=US/Eastern)");

  BGSchedule every{.delay = 30s, .runs = std::nullopt, .pause = 1min};
  // With a delay and no start, the first run counts from the moment passed in.
  EXPECT_EQ(every.firstRun(now), now + 30s);
  EXPECT_TRUE(every.another(1'000'000));
  // Durations print in seconds, so the pause of 1min reads 60s, and an empty run count reads
  // "forever".
  EXPECT_EQ(every.text(), "BGSchedule(delay=30s, runs=forever, pause=60s)");

  // January falls in standard time, so the offset is five hours and 15:30 becomes 10:30. A
  // fraction prints as six digits (250 ms as .250000) and is left out when zero, as the next line
  // shows, where a null zone means UTC.
  EXPECT_EQ(momentText(at("2026-01-05 15:30:00") + 250ms, eastern), "2026-01-05 10:30:00.250000-05:00 EST");
  EXPECT_EQ(momentText(at("2026-01-05 15:30:00"), nullptr), "2026-01-05 15:30:00+00:00 UTC");
}

}  // namespace
