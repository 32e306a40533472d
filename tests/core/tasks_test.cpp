// The task list: one-off and recurring background tasks, stopping by id, failures logged.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <algorithm>
#include <boost/asio/post.hpp>
#include <csignal>
#include <optional>

#include "quorvane/core/tasks.hpp"
#include "support/core_fixture.hpp"
#include "velkit/async.hpp"
#include "velkit/error_tally.hpp"
#include "velkit/errors.hpp"

namespace qtest {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

class TasksTest : public CoreTest {
 protected:
  Texts seen;

  Tasks& tasks() { return core->tasks(); }
  void turn() {
    ioc.restart();
    ioc.poll();  // a spawned task holds work on the loop while it waits, so run() would not return
  }
  Texts listed() {
    Texts out;
    for (const auto& t : tasks().tasks()) out.push_back(t->name + "#" + std::to_string(t->id));
    return out;
  }
  // A task body that waits for a day of the clock.
  Tasks::Operation waiting(std::string name) {
    return [this, name]() -> asio::awaitable<void> {
      try {
        co_await velkit::sleepUntil(velkit::clock().now() + 24h);
        seen.push_back(name + " woke");
      } catch (...) {
        seen.push_back(name + " stopped");
        throw;
      }
    };
  }
  // Minutes of the clock since the fixture's start, as text.
  std::string minute() const {
    return std::to_string((velkit::clock().now() - eastern(2026, 4, 10, 10, 0)) / 1min);
  }
};

TEST_F(TasksTest, ATaskIsListedFromCreationUntilItEndsAndStartsAfterItsCreatorsStep) {
  tasks().task_create("a", waiting("a"));
  tasks().task_create("b", [this]() -> asio::awaitable<void> {
    seen.push_back("b ran");
    co_return;
  });
  EXPECT_EQ(listed(), (Texts{"a#1", "b#2"}));
  EXPECT_TRUE(seen.empty());  // nothing runs within task_create
  turn();
  EXPECT_EQ(seen, Texts{"b ran"});
  EXPECT_EQ(listed(), Texts{"a#1"});
  clock->advance(24h);
  turn();
  EXPECT_EQ(seen, (Texts{"b ran", "a woke"}));
  EXPECT_TRUE(listed().empty());
}

TEST_F(TasksTest, AFailureIsLoggedWithNameAndIdAndAStopIsNot) {
  tasks().task_create("quiet", waiting("quiet"));
  tasks().task_create("loud", []() -> asio::awaitable<void> {
    throw velkit::ValueError("bad value");
    co_return;
  });
  turn();
  EXPECT_TRUE(tasks().task_stop_id(1));
  turn();
  EXPECT_TRUE(listed().empty());
  Texts errors;
  for (const auto& l : sink->lines)
    if (l.rfind("error|", 0) == 0) errors.push_back(l);
  EXPECT_EQ(errors, Texts{"error|[loud :: 2] Task failed: bad value"});
}

// Each task logs under an origin of its own: what its operation logs, its failure among them, is
// put down to "task ID (NAME)", or to the name its creator gives (a rule, an event), whatever
// else runs meanwhile.
TEST_F(TasksTest, ErrorsArePutDownToTheTaskThatLoggedThem) {
  auto tally = std::make_shared<velkit::ErrorTally>();
  spdlog::default_logger()->sinks().push_back(tally);
  tasks().task_create("loud", []() -> asio::awaitable<void> {
    throw velkit::ValueError("bad value");
    co_return;
  });
  tasks().task_create(
      "predicate 1: buy ZZZZ 1",
      []() -> asio::awaitable<void> {
        co_await velkit::sleepUntil(velkit::clock().now() + 1min);
        spdlog::error("[ZZZZ] Contract not found");
      },
      "rule 1 (AAPL last > 1: buy ZZZZ 1)");
  turn();
  EXPECT_EQ(tally->looseOriginsSince(0), Texts{"task 1 (loud)"});
  spdlog::error("outside every task");
  clock->advance(1min);
  turn();
  EXPECT_EQ(tally->looseOriginsSince(0), (Texts{"task 1 (loud)", "the session", "rule 1 (AAPL last > 1: buy ZZZZ 1)"}));
  EXPECT_EQ(tally->count(), 3u);
}

// A task stopped before its first turn, or just before its moment while the clock passes that
// moment, never makes nor runs its operation.
TEST_F(TasksTest, AStoppedTaskNeverRunsItsOperation) {
  struct Case {
    const char* name;
    std::optional<velkit::BGSchedule> schedule;  // none: a one-off task
    std::chrono::minutes before, after;          // clock moves around the stop
  } cases[] = {
      {"one-off", std::nullopt, 0min, 0min},
      {"recurring, due at once", velkit::BGSchedule{.runs = 2, .pause = 1min}, 0min, 0min},
      {"recurring, stopped just before its moment", velkit::BGSchedule{.delay = 10min, .runs = 2}, 9min, 2min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    Tasks::Operation op = [this]() -> asio::awaitable<void> {
      seen.push_back("made");  // before the operation's first step
      return [](Texts* seen) -> asio::awaitable<void> {
        seen->push_back("ran");
        co_return;
      }(&seen);
    };
    auto h = c.schedule ? tasks().task_create("t", op, *c.schedule) : tasks().task_create("t", op);
    if (c.before > 0min) {
      turn();
      clock->advance(c.before);
      turn();
    }
    EXPECT_TRUE(tasks().task_stop_id(h->id));
    clock->advance(c.after);
    turn();
    EXPECT_TRUE(seen.empty()) << seen.front();
    EXPECT_TRUE(listed().empty());
  }
}

// A task's own check of the session's stop at its first turn, without the creation's check that
// usually comes first: a stop requested after a task was created, before its first turn, cancels
// nothing, and the task still never makes its operation; nor does a recurring one its runs.
TEST_F(TasksTest, AStopRequestedBeforeATasksFirstTurnKeepsItsOperationUnmade) {
  struct Case {
    const char* name;
    std::optional<velkit::BGSchedule> schedule;  // none: a one-off task
  } cases[] = {{"one-off", std::nullopt}, {"recurring", velkit::BGSchedule{.runs = 2, .pause = 1min}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useBroker(std::make_unique<ScriptedBroker>());  // a core whose session has not stopped
    seen.clear();
    Tasks::Operation op = [this]() -> asio::awaitable<void> {
      seen.push_back("made");
      co_return;
    };
    if (c.schedule) tasks().task_create("t", op, *c.schedule);
    else tasks().task_create("t", op);
    core->stop().request(SIGTERM);
    turn();
    clock->advance(2min);
    turn();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(listed().empty());
  }
}

// Stopping them all, as the session's end does, cuts off every running task and ends only once
// all of them have ended; a task started while they stop (on b's way out, at once or a few turns
// before b ends) is cut off before its first turn, so its operation is never made.
TEST_F(TasksTest, StoppingAllEndsOnceEveryTaskHasEnded) {
  for (int turnsBeforeTheEnd : {0, 5}) {
    SCOPED_TRACE(turnsBeforeTheEnd);
    seen.clear();
    // b first: the stop waits on its ending, while c would get its turns.
    tasks().task_create("b", [this, turnsBeforeTheEnd]() -> asio::awaitable<void> {
      try {
        co_await velkit::sleepUntil(velkit::clock().now() + 24h);
      } catch (...) {
        tasks().task_create("c", waiting("c"));
      }
      auto ex = co_await asio::this_coro::executor;
      co_await asio::this_coro::reset_cancellation_state();
      for (int i = 0; i < turnsBeforeTheEnd; ++i) co_await asio::post(ex, asio::use_awaitable);
      seen.push_back("b stopped");
      throw boost::system::system_error(asio::error::operation_aborted);
    });
    tasks().task_create("a", waiting("a"));
    turn();
    std::optional<bool> allEnded;
    std::optional<std::size_t> leftAtTheEnd;
    asio::co_spawn(
        ioc,
        [this, &allEnded, &leftAtTheEnd]() -> asio::awaitable<void> {
          allEnded = co_await tasks().stopAll();
          leftAtTheEnd = tasks().tasks().size();
        },
        asio::detached);
    ASSERT_TRUE(testsupport::runUntil(ioc, [&] { return leftAtTheEnd.has_value(); }));
    EXPECT_TRUE(*allEnded);
    EXPECT_EQ(*leftAtTheEnd, 0u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Texts{"a stopped", "b stopped"}));
    core = std::make_unique<AppCore>(ioc.get_executor(), nullptr, AppCore::Options{});
  }
}

// A stop that reaches a task as it begins or as it ends, from a step of the loop or from outside
// its run, ends the task, which then leaves the list and is let go: nothing of the stop reaches
// it after its end. Run many times, so that what an ended task let go is soon used again.
TEST_F(TasksTest, AStopAsATaskBeginsOrEndsReachesNothingAfterItsEnd) {
  enum class From { outside, aStep };
  enum class When { inItsFirstTurn, asItsWaitEnds, atTheStopOfAll };
  struct Case {
    const char* name;
    When when;
    From from;
  } cases[] = {
      {"in its first turn, from outside", When::inItsFirstTurn, From::outside},
      {"in its first turn, from a step", When::inItsFirstTurn, From::aStep},
      {"as its wait ends, from outside", When::asItsWaitEnds, From::outside},
      {"as its wait ends, from a step", When::asItsWaitEnds, From::aStep},
      {"stopping all as its wait ends", When::atTheStopOfAll, From::aStep},
  };
  constexpr int kRounds = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < kRounds; ++round) {
      Tasks::Operation op = [waits = c.when != When::inItsFirstTurn]() -> asio::awaitable<void> {
        if (waits) co_await velkit::sleepUntil(velkit::clock().now() + 1min);
      };
      // Held weakly: an ended task is let go at once.
      std::vector<std::weak_ptr<TaskHandle>> made;
      std::vector<int> ids;
      auto make = [&] {
        for (int i = 0; i < 3; ++i) {
          auto h = tasks().task_create("t", op);
          made.push_back(h);
          ids.push_back(h->id);
        }
      };
      auto stopThem = [&] {
        for (int id : ids) tasks().task_stop_id(id);
      };
      auto fromItsPlace = [&](std::function<void()> fn) {
        if (c.from == From::outside) fn();
        else asio::post(ioc, std::move(fn));
      };
      if (c.when == When::inItsFirstTurn) {
        fromItsPlace([&] {
          make();
          stopThem();
        });
      } else {
        make();
        turn();
        clock->advance(1min);
        if (c.when == When::atTheStopOfAll)
          asio::co_spawn(ioc, [this]() -> asio::awaitable<void> { co_await tasks().stopAll(); }, asio::detached);
        else
          fromItsPlace(stopThem);
      }
      // From outside, a stop comes again between each two steps of the loop, the last ones as the
      // tasks end.
      for (int step = 0; c.from == From::outside && !listed().empty() && step < 1000; ++step) {
        stopThem();
        ioc.restart();
        ioc.poll_one();
      }
      turn();
      ASSERT_EQ(made.size(), 3u);
      for (const auto& h : made) EXPECT_TRUE(h.expired());
      ASSERT_TRUE(listed().empty());
      if (c.when == When::atTheStopOfAll) core = std::make_unique<AppCore>(ioc.get_executor(), nullptr, AppCore::Options{});
    }
  }
}

// A task that catches its cancellation and waits again does not hold the stop: at the limit the
// stop ends, naming in a warning the task still running; the others have ended by then.
TEST_F(TasksTest, StoppingAllGivesUpOnATaskThatWaitsOnAtItsLimit) {
  tasks().task_create("a", waiting("a"));
  tasks().task_create("stubborn", [this]() -> asio::awaitable<void> {
    try {
      co_await velkit::sleepUntil(velkit::clock().now() + 24h);
    } catch (...) {
      seen.push_back("stubborn stopped");
    }
    co_await asio::this_coro::reset_cancellation_state();
    co_await velkit::sleepFor(24h);
  });
  turn();
  std::optional<bool> allEnded;
  asio::co_spawn(
      ioc, [this, &allEnded]() -> asio::awaitable<void> { allEnded = co_await tasks().stopAll(20ms); }, asio::detached);
  ASSERT_TRUE(testsupport::runUntil(ioc, [&] { return allEnded.has_value(); }));
  EXPECT_FALSE(*allEnded);
  EXPECT_EQ(seen, (Texts{"a stopped", "stubborn stopped"}));
  EXPECT_EQ(listed(), Texts{"stubborn#2"});
  Texts warnings;
  for (const auto& l : sink->lines)
    if (l.rfind("warning|", 0) == 0) warnings.push_back(l);
  EXPECT_EQ(warnings, Texts{"warning|Still running 0.02 s after they were stopped, left as they are: task 2 (stubborn)"});
}

TEST_F(TasksTest, StoppingByIdTextMatchesDecimalIdsOnly) {
  struct Case {
    const char* id;
    bool stops;
  } cases[] = {{"1", true}, {"002", true}, {"3", false}, {"", false}, {"-1", false}, {"+1", false},
               {"1x", false}, {" 1", false}, {"99999999999999999999", false}, {"abc123", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    tasks().task_create("one", waiting("one"));
    tasks().task_create("two", waiting("two"));
    turn();
    EXPECT_EQ(tasks().task_stop_id(std::string_view(c.id)), c.stops);
    turn();
    EXPECT_EQ(listed().size(), c.stops ? 1u : 2u);
    for (const auto& t : tasks().tasks()) tasks().task_stop_id(t->id);
    turn();
    core = std::make_unique<AppCore>(ioc.get_executor(), nullptr, AppCore::Options{});  // ids from 1 again
  }
}

TEST_F(TasksTest, ARecurringTaskRunsOnItsScheduleAndAFailedRunIsFollowedByTheNext) {
  int runs = 0;
  tasks().task_create(
      "every", [&]() -> asio::awaitable<void> {
        ++runs;
        seen.push_back("run " + std::to_string(runs) + " at " + minute());
        if (runs == 2) throw std::runtime_error("second run broke");
        co_return;
      },
      velkit::BGSchedule{.delay = 5min, .runs = 3, .pause = 10min});
  turn();
  for (auto step : {4min, 1min, 9min, 1min, 10min, 60min}) {
    clock->advance(step);
    turn();
  }
  EXPECT_EQ(seen, (Texts{"run 1 at 5", "run 2 at 15", "run 3 at 25"}));
  EXPECT_TRUE(sink->contains("error|[every :: 1] Task run failed: second run broke"));
  EXPECT_TRUE(listed().empty());
}

TEST_F(TasksTest, ARecurringTaskWithoutACountRunsUntilStopped) {
  int runs = 0;
  auto h = tasks().task_create(
      "forever", [&]() -> asio::awaitable<void> {
        ++runs;
        co_return;
      },
      velkit::BGSchedule{.runs = std::nullopt, .pause = 1min});
  for (int i = 0; i < 10; ++i) {
    turn();
    clock->advance(1min);
  }
  turn();
  EXPECT_EQ(runs, 11);
  EXPECT_TRUE(tasks().task_stop_id(h->id));
  turn();
  clock->advance(1h);
  turn();
  EXPECT_EQ(runs, 11);
  EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace qtest
