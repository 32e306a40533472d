// The scheduler of named one-shot events, on the fixture's manual clock.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <random>

#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/scheduler.hpp"
#include "support/core_fixture.hpp"
#include "velkit/errors.hpp"

namespace qtest {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

class SchedulerTest : public CoreTest {
 protected:
  Texts seen;  // what the operations recorded

  Scheduler& sched() { return core->scheduler(); }
  void turn() {
    ioc.restart();
    ioc.poll();  // a spawned task holds work on the loop while it waits, so run() would not return
  }
  velkit::BGSchedule at(std::chrono::seconds fromNow) {
    return {.start = velkit::clock().now() + fromNow, .tz = easternZone()};
  }
  // Records its name and the names of the running tasks.
  asio::awaitable<void> note(std::string name) {
    std::string tasks;
    for (const auto& t : core->tasks().tasks()) tasks += " " + t->name;
    seen.push_back(name + " ran; tasks:" + tasks);
    co_return;
  }
  // Waits for the clock to reach far ahead, recording how it ends.
  asio::awaitable<void> wait(std::string name) {
    try {
      co_await velkit::sleepUntil(velkit::clock().now() + 24h);
      seen.push_back(name + " woke");
    } catch (...) {
      seen.push_back(name + (velkit::isCancellation(std::current_exception()) ? " cancelled" : " failed"));
      throw;
    }
  }
  Texts names() const {
    Texts out;
    for (const auto& e : core->scheduler()) out.push_back(e.name);
    return out;
  }
};

TEST_F(SchedulerTest, EventsRunAsTasksWhenTheClockReachesTheirStartAndThenLeave) {
  auto a = sched().create("a", note("a"), at(10s), "add AAPL");
  sched().create("b", note("b"), at(5s), "add MSFT");
  EXPECT_EQ(a->id, 1u);
  EXPECT_EQ(a->meta, "add AAPL");
  EXPECT_TRUE(sched().contains("a"));
  EXPECT_EQ(sched().size(), 2u);
  EXPECT_EQ(names(), (Texts{"a", "b"}));  // creation order
  EXPECT_EQ(sched().nextStart(), velkit::clock().now() + 5s);

  turn();
  clock->advance(4s);
  turn();
  EXPECT_TRUE(seen.empty());
  clock->advance(1s);
  turn();
  EXPECT_EQ(seen, Texts{"b ran; tasks: b"});
  EXPECT_EQ(names(), Texts{"a"});
  clock->advance(1h);
  turn();
  EXPECT_EQ(seen, (Texts{"b ran; tasks: b", "a ran; tasks: a"}));
  EXPECT_EQ(sched().size(), 0u);
  EXPECT_FALSE(sched().nextStart());
  EXPECT_TRUE(core->tasks().tasks().empty());
}

TEST_F(SchedulerTest, AStartAlreadyPassedRunsOnALaterTurnNotWithinCreate) {
  sched().create("late", note("late"), at(-1s), "x");
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(sched().contains("late"));
  turn();
  EXPECT_EQ(seen, Texts{"late ran; tasks: late"});
  EXPECT_FALSE(sched().contains("late"));
}

TEST_F(SchedulerTest, CancellingAPendingEventDropsItsOperationUnstarted) {
  sched().create("a", note("a"), at(10s), "buy AAPL 100 AF");
  auto b = sched().create("b", note("b"), at(10s), "add MSFT");
  EXPECT_TRUE(sched().cancel("nope").empty());
  EXPECT_TRUE(sched().cancel("b", b->id + 1).empty());  // another event's id: nothing changes
  EXPECT_TRUE(sched().contains("b"));

  auto got = sched().cancel("a");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->meta, "buy AAPL 100 AF");
  EXPECT_EQ(sched().cancel("b", b->id).size(), 1u);
  EXPECT_EQ(sched().size(), 0u);
  clock->advance(1h);
  turn();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(sched().cancel("a").empty());
}

TEST_F(SchedulerTest, CancellingARunningEventStopsItsTask) {
  sched().create("a", wait("a"), at(1s), "x");
  clock->advance(1s);
  turn();
  ASSERT_EQ(core->tasks().tasks().size(), 1u);
  auto got = sched().cancel("a");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0]->running);
  EXPECT_FALSE(sched().contains("a"));
  turn();
  EXPECT_EQ(seen, Texts{"a cancelled"});
  EXPECT_TRUE(core->tasks().tasks().empty());
}

TEST_F(SchedulerTest, AnEndingOperationLeavesANewerEventOfItsNameAlone) {
  sched().create("a", wait("old"), at(0s), "old line");
  turn();
  sched().cancel("a");
  auto newer = sched().create("a", note("new"), at(60s), "new line");  // before the old one has ended
  turn();
  EXPECT_EQ(seen, Texts{"old cancelled"});
  ASSERT_TRUE(sched().contains("a"));
  EXPECT_EQ(sched().begin()->id, newer->id);
  clock->advance(60s);
  turn();
  EXPECT_EQ(seen, (Texts{"old cancelled", "new ran; tasks: a"}));
}

TEST_F(SchedulerTest, ADuplicateNameIsRefusedAndChangesNothing) {
  sched().create("a", note("first"), at(5s), "first");
  EXPECT_THROW(sched().create("a", note("second"), at(1s), "second"), velkit::ValueError);
  EXPECT_EQ(sched().size(), 1u);
  EXPECT_EQ(sched().begin()->meta, "first");
  clock->advance(5s);
  turn();
  EXPECT_EQ(seen, Texts{"first ran; tasks: a"});
}

TEST_F(SchedulerTest, AFailingOperationIsLoggedWithItsTaskAndTheEventLeaves) {
  auto boom = []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  };
  sched().create("a", boom(), at(0s), "x");
  turn();
  EXPECT_FALSE(sched().contains("a"));
  EXPECT_TRUE(sink->contains("error|[a :: 1] Task failed: boom")) << ::testing::PrintToString(sink->lines);
}

TEST_F(SchedulerTest, ReportAccountsForEveryEvent) {
  sched().create("a", wait("a"), at(0s), "add AAPL");
  turn();
  sched().create("b", note("b"), at(7530s), "add MSFT");
  sink->lines.clear();
  sched().report();
  EXPECT_EQ(sink->lines, (Texts{"info|Scheduled events: 2",
                                "info|[a :: add AAPL] running since 2026-04-10 10:00:00-04:00 EDT",
                                "info|[b :: add MSFT] starts 2026-04-10 12:05:30-04:00 EDT, in 7,530.00 seconds"}));
  EXPECT_EQ(sched().begin()->text(),
            "ScheduledEvent(name='a', id=1, start=2026-04-10 10:00:00-04:00 EDT, meta='add AAPL', state=running)");
}

// Hundreds of events, many sharing a start, with a random third cancelled (some only after a
// wrong id was refused): every name is found or not as it should be, and the rest start in start
// order, creation order among equal starts, as the clock passes them.
TEST_F(SchedulerTest, ManyEventsThroughCancelsStayFoundAndStartInOrder) {
  std::mt19937 rng(11);
  struct Made {
    std::string name;
    std::chrono::seconds start;
    std::uint64_t id;
    bool cancelled = false;
  };
  std::vector<Made> made;
  for (int i = 0; i < 600; ++i) {
    std::string name = "ev" + std::to_string(i);
    auto start = std::chrono::seconds(1 + rng() % 200);
    // No captures: a coroutine lambda's captures live in the closure, gone after this turn.
    auto mark = [](Texts* into, std::string n) -> asio::awaitable<void> {
      into->push_back(std::move(n));
      co_return;
    };
    made.push_back({name, start, sched().create(name, mark(&seen, name), at(start), "x")->id});
  }
  for (Made& m : made) {
    if (rng() % 3 != 0) continue;
    EXPECT_TRUE(sched().cancel(m.name, m.id + 1000).empty());
    ASSERT_EQ(sched().cancel(m.name).size(), 1u) << m.name;
    m.cancelled = true;
  }
  std::vector<const Made*> left;
  for (const Made& m : made) {
    EXPECT_EQ(sched().contains(m.name), !m.cancelled) << m.name;
    if (!m.cancelled) left.push_back(&m);
  }
  ASSERT_EQ(sched().size(), left.size());
  std::stable_sort(left.begin(), left.end(), [](const Made* a, const Made* b) { return a->start < b->start; });
  EXPECT_EQ(sched().nextStart(), velkit::clock().now() + left.front()->start);

  Texts want;
  for (const Made* m : left) want.push_back(m->name);
  for (int s = 0; s <= 200; ++s) {
    turn();
    clock->advance(1s);
  }
  turn();
  EXPECT_EQ(seen, want);
  EXPECT_EQ(sched().size(), 0u);
}

}  // namespace
}  // namespace qtest
