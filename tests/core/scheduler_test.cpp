// The scheduler of named one-shot events, on the fixture's manual clock.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <map>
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

// A plain model of the scheduler: the held events by name, each with its id, start and state.
class SchedulerModel {
 public:
  struct Held {
    std::uint64_t id;
    velkit::TimePoint start;
    bool stays;  // its operation runs until stopped
    bool running = false;
  };
  std::map<std::string, Held> held;
  Texts started;  // "name#id" in the order the operations started

  static std::string label(const std::string& name, std::uint64_t id) { return name + "#" + std::to_string(id); }
  std::uint64_t create(const std::string& name, velkit::TimePoint start, bool stays) {
    held[name] = {++lastId_, start, stays};
    return lastId_;
  }
  // Starts what is due at `now`: earliest start first, then creation order; those that end at
  // once leave.
  void step(velkit::TimePoint now) {
    std::vector<std::pair<const std::string*, Held*>> due;
    for (auto& [name, h] : held)
      if (!h.running && h.start <= now) due.push_back({&name, &h});
    std::sort(due.begin(), due.end(), [](const auto& x, const auto& y) {
      return std::pair(x.second->start, x.second->id) < std::pair(y.second->start, y.second->id);
    });
    for (auto [name, h] : due) {
      started.push_back(label(*name, h->id));
      h->running = true;
    }
    std::erase_if(held, [](const auto& kv) { return kv.second.running && !kv.second.stays; });
  }
  // The held events in creation order, as "name#id running|pending".
  Texts listed() const {
    std::vector<std::pair<std::uint64_t, std::string>> byId;
    for (const auto& [name, h] : held) byId.push_back({h.id, state(label(name, h.id), h.running)});
    std::sort(byId.begin(), byId.end());
    Texts out;
    for (auto& [id, text] : byId) out.push_back(std::move(text));
    return out;
  }
  std::optional<velkit::TimePoint> nextStart() const {
    std::optional<velkit::TimePoint> next;
    for (const auto& [name, h] : held)
      if (!h.running && (!next || h.start < *next)) next = h.start;
    return next;
  }
  static std::string state(const std::string& label, bool running) {
    return label + (running ? " running" : " pending");
  }

 private:
  std::uint64_t lastId_ = 0;
};

// Random creates (names reused, duplicates refused), cancels (by name, by the right and a wrong
// id) and clock steps, against the model: after every step the held events, their creation order
// and state, the next start and what has started agree with it. Starts are whole seconds, so many
// fall on one moment; some operations end at once, the others run until cancelled.
class SchedulerModelTest : public SchedulerTest {
 protected:
  SchedulerModel model;

  static asio::awaitable<void> fire(Texts* into, std::string label, bool stays) {
    into->push_back(std::move(label));
    if (stays) co_await velkit::sleepUntil(velkit::clock().now() + 24h);
  }
  // `steps` random steps over the names n0 … n<names-1>, starts up to `spread` seconds ahead.
  void walk(int names, int spread, int steps, unsigned seed) {
    std::mt19937 rng(seed);
    for (int step = 0; step < steps; ++step) {
      const std::string name = "n" + std::to_string(rng() % names);
      const unsigned action = rng() % 6;
      if (action < 3)
        create(name, std::chrono::seconds(rng() % (spread + 1)) - 1s, rng() % 4 == 0);
      else if (action < 5)
        cancel(name, action == 4, rng() % 2 == 0);
      else
        advance(std::chrono::seconds(rng() % 3));
      ASSERT_NO_FATAL_FAILURE(agree(names)) << "step " << step;
    }
  }
  void create(const std::string& name, std::chrono::seconds fromNow, bool stays) {
    if (model.held.contains(name)) {
      EXPECT_THROW(sched().create(name, fire(&seen, "refused", stays), at(fromNow), "x"), velkit::ValueError);
      return;
    }
    auto label = SchedulerModel::label(name, model.create(name, *at(fromNow).start, stays));
    EXPECT_EQ(SchedulerModel::label(name, sched().create(name, fire(&seen, label, stays), at(fromNow), "x")->id),
              label);
  }
  void cancel(const std::string& name, bool byId, bool rightId) {
    auto held = model.held.find(name);
    byId = byId && held != model.held.end();
    auto got = byId ? sched().cancel(name, held->second.id + (rightId ? 0 : 1)) : sched().cancel(name);
    const bool removes = held != model.held.end() && (!byId || rightId);
    ASSERT_EQ(got.size(), removes ? 1u : 0u) << name;
    if (!removes) return;
    EXPECT_EQ(shown(*got[0]), SchedulerModel::state(SchedulerModel::label(name, held->second.id), held->second.running));
    model.held.erase(held);
  }
  void advance(std::chrono::seconds by) {
    clock->advance(by);
    model.step(velkit::clock().now());
    turn();
  }
  static std::string shown(const ScheduledEvent& e) {
    return SchedulerModel::state(SchedulerModel::label(e.name, e.id), e.running);
  }
  void agree(int names) {
    Texts listed;
    for (const auto& e : sched()) listed.push_back(shown(e));
    ASSERT_EQ(listed, model.listed());
    ASSERT_EQ(sched().size(), model.held.size());
    for (int i = 0; i < names; ++i)
      ASSERT_EQ(sched().contains("n" + std::to_string(i)), model.held.contains("n" + std::to_string(i))) << i;
    ASSERT_EQ(sched().nextStart(), model.nextStart());
    ASSERT_EQ(seen, model.started);
  }
};

TEST_F(SchedulerModelTest, RandomCreatesCancelsAndStepsAgreeWithAModel) {
  struct Case {
    int names;   // few: a name is taken again soon after it leaves; many: hundreds are held at once
    int spread;  // seconds ahead the starts fall: far ahead, cancelled events pile up unstarted
    int steps;
    unsigned seed;
  };
  for (const Case& c : {Case{7, 5, 2000, 23}, Case{600, 40, 4000, 5}, Case{600, 3600, 4000, 9}}) {
    SCOPED_TRACE(c.names);
    ASSERT_NO_FATAL_FAILURE(walk(c.names, c.spread, c.steps, c.seed));
  }
}

}  // namespace
}  // namespace qtest
