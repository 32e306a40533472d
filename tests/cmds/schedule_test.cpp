// Scheduled command lines: plannew, planstop and planshow over the core's scheduler, on the
// fixture's manual clock (Friday 2026-04-10 10:00 US/Eastern).
#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <future>
#include <sstream>

#include "fixture.hpp"
#include "quorvane/core/scheduler.hpp"
#include "velkit/bgtask/bgtask.hpp"

namespace qtest {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// "hold": a command that waits an hour of the clock; it stands for a scheduled line still running.
struct HoldOp : IOp {
  static constexpr const char* doc = "Waits an hour.";
  asio::awaitable<Value> run() override {
    // The sleep is measured on the velkit clock, which the fixture holds still, so the line stays
    // suspended until a test advances the time by an hour or cancels it.
    co_await velkit::sleepUntil(velkit::clock().now() + 1h);
    co_return nullptr;
  }
};

class ScheduleTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    useStandIns({"add"});
    // Must come before the command table is built, as the table is made from the registry as it
    // stands then; "hold" would otherwise be an unknown command.
    registry.push_back({"HoldOp", {"hold"}, "Test", HoldOp::doc, [] { return std::make_unique<HoldOp>(); }});
    dispatch = std::make_unique<cmds::Dispatch>(cmds::build_cmdtable(registry));
    // Attaches the rebuilt table, so that both typed and scheduled lines can find "hold" and the
    // recording "add".
    cmds::attach(*core, *dispatch);
  }
  // Runs what is ready on the loop; a running scheduled line may stay suspended.
  void turn() {
    // An io_context that ran out of work counts as stopped, and poll() would then return without
    // running anything. poll() itself runs the ready handlers and does not wait for more.
    ioc.restart();
    ioc.poll();
  }
  // Awaits `op` on the loop while a scheduled line may stay suspended (run() would wait for it).
  template <class T>
  T polled(asio::awaitable<T> op) {
    // The operation has to finish within 100 turns of the loop at the present clock time, because
    // get() blocks until the result is there and nothing else drives the loop.
    auto done = asio::co_spawn(ioc, std::move(op), asio::use_future);
    for (int i = 0; i < 100 && done.wait_for(0s) != std::future_status::ready; ++i) turn();
    return done.get();
  }
  void advance(std::chrono::system_clock::duration d) {
    // The clock moves first, so sleeps that have come due by the new time are ready when the loop
    // gets its turn.
    clock->advance(d);
    turn();
  }
  // The log lines holding `needle`.
  Texts logged(const std::string& needle) const {
    Texts out;
    for (const auto& l : sink->lines)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }
  // Shows each held event as name and command line, in the scheduler's own order, so one
  // comparison checks what is held and in what sequence.
  Texts held() const {
    Texts out;
    for (const auto& e : core->scheduler()) out.push_back(e.name + " -> " + e.meta);
    return out;
  }
};

TEST_F(ScheduleTest, AScheduledLineRunsAsTypedAtItsMomentThenFreesTheName) {
  EXPECT_EQ(run(R"(plannew t1 "4/10/2026 10:00:02" "add AAPL MSFT")"), Value());
  // The needle leaves out the closing bracket, so it matches both "[t1 :: ..." and the final
  // "[t1]" lines.
  EXPECT_EQ(logged("[t1"),
            (Texts{"info|[t1 :: 2026-04-10 10:00:02-04:00 EDT :: {'hours': 0, 'minutes': 0, 'seconds': 2}] Scheduling: "
                   "add AAPL MSFT",
                   "info|[t1 :: add AAPL MSFT] command is scheduled to run in 2.00 seconds (0.03 minutes)!",
                   "info|[t1 :: add AAPL MSFT] Scheduled via: ScheduledEvent(name='t1', id=1, start=2026-04-10 "
                   "10:00:02-04:00 EDT, meta='add AAPL MSFT', state=pending)"}));
  EXPECT_EQ(run("planshow"), Value::parse(R"({"events": ["t1"], "count": 1})"));

  sink->lines.clear();
  // One second in, the event is still a second short of its moment, so nothing may have run.
  advance(1s);
  EXPECT_TRUE(recorder("add")->calls.empty());
  advance(1s);
  // The recorder holds the words after the command name, which shows the line was passed on as
  // typed.
  EXPECT_EQ(recorder("add")->calls, Texts{"AAPL MSFT"});
  EXPECT_EQ(logged("[t1"), (Texts{"info|[t1 :: add AAPL MSFT] RUNNING UR CMD!",
                                  "info|[t1 :: add AAPL MSFT] Completed UR CMD!", "info|[t1] Removed scheduled event!"}));
  EXPECT_TRUE(held().empty());
  // The background task that waited for the moment has to leave the task list as well as the
  // schedule.
  EXPECT_TRUE(core->tasks().tasks().empty());
  EXPECT_EQ(run(R"(sadd t1 "10:05" "add NVDA")"), Value());  // the name is free again
  EXPECT_EQ(held(), Texts{"t1 -> add NVDA"});
}

TEST_F(ScheduleTest, TheWaitIsLoggedInPartsAndMomentsMoreThanASecondPastAreRefused) {
  // Hours are not carried into days: 4pm the next day is 30 hours off, or 108,000 seconds. For
  // 12:05:30.25 the wait is 2*3600 + 5*60 + 30.25 = 7,530.25 seconds, and 7,530.25 / 60 gives
  // 125.50 minutes. The parts drop the fraction toward zero, so half a second past shows as 0
  // seconds. Exactly one second past is still accepted; 9:59:58.999, which is 1.001 seconds past,
  // is not.
  struct Case {
    const char* when;
    bool accepted;
    const char* parts;
    const char* seconds;
  } cases[] = {
      {"4/10/2026 12:05:30.25", true, "{'hours': 2, 'minutes': 5, 'seconds': 30}", "7,530.25 seconds (125.50 minutes)"},
      {"April 11 2026 4pm", true, "{'hours': 30, 'minutes': 0, 'seconds': 0}", "108,000.00 seconds (1,800.00 minutes)"},
      {"9:59:59.5", true, "{'hours': 0, 'minutes': 0, 'seconds': 0}", "-0.50 seconds (-0.01 minutes)"},
      {"9:59:59", true, "{'hours': 0, 'minutes': 0, 'seconds': -1}", "-1.00 seconds (-0.02 minutes)"},
      {"9:59:58.999", false, "", ""},
      {"4/9/2026 16:00", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    sink->lines.clear();
    // An accepted line answers null and a refused one false, which is how the two branches below
    // tell them apart.
    Value got = run(std::string("plannew ev \"") + c.when + "\" \"add X\"");
    if (c.accepted) {
      EXPECT_EQ(got, Value());
      // Stops the case here if lines are missing, since the checks below index into the list.
      ASSERT_GE(logged("[ev").size(), 3u);
      EXPECT_NE(logged("[ev")[0].find(std::string(" :: ") + c.parts + "] Scheduling: add X"), std::string::npos)
          << logged("[ev")[0];
      EXPECT_EQ(logged("[ev")[1], std::string("info|[ev :: add X] command is scheduled to run in ") + c.seconds + "!");
      EXPECT_EQ(logged("Scheduled via:").size(), 1u);
    } else {
      EXPECT_EQ(got, Value(false));
      // Comparing the whole log shows that a refusal writes this single line and nothing about
      // scheduling.
      EXPECT_EQ(sink->lines, Texts{"error|You requested to schedule something in the past? Not scheduling."});
      EXPECT_TRUE(held().empty());
    }
    // Frees the name for the next case, which would otherwise be refused as a duplicate.
    core->scheduler().cancel("ev");
  }
}

TEST_F(ScheduleTest, ATimeAloneIsOnTheEasternDateNotTheHosts) {
  // 23:30 Eastern in April is 03:30 UTC on the 11th; a date taken from UTC would put the event
  // below a day late.
  clock->set(eastern(2026, 4, 10, 23, 30));  // already April 11 in UTC
  EXPECT_EQ(run(R"(plannew late "23:45" "add AAPL")"), Value());
  ASSERT_EQ(core->scheduler().size(), 1u);
  EXPECT_EQ(core->scheduler().begin()->start, eastern(2026, 4, 10, 23, 45));
  // A time alone is not rolled over to tomorrow: 16:00 is read as today's, hours ago, and refused.
  EXPECT_EQ(run(R"(plannew early "16:00" "add AAPL")"), Value(false));  // today's 16:00 has passed
}

TEST_F(ScheduleTest, ADuplicateNameIsRefusedAndTheFirstEventKeepsItsMomentAndLine) {
  run(R"(plannew t1 "10:00:05" "add AAPL")");
  sink->lines.clear();
  // The refused line asks for an earlier moment than the first, so the clock steps below would
  // show it if it had replaced the first event or run beside it.
  EXPECT_EQ(run(R"(plannew t1 "10:00:01" "add MSFT")"), Value(false));
  EXPECT_EQ(sink->lines, Texts{"error|[t1 :: add MSFT] Can't schedule because name already scheduled!"});
  advance(1s);
  EXPECT_TRUE(recorder("add")->calls.empty());
  // Four more seconds reach 10:00:05, the first event's own moment.
  advance(4s);
  EXPECT_EQ(recorder("add")->calls, Texts{"AAPL"});
}

TEST_F(ScheduleTest, AnUnreadableMomentStopsTheCommandBeforeItRuns) {
  // These texts fail while being read, so they raise an error; a readable moment in the past
  // answers false instead.
  for (const char* when : {"tomorrow 9:30", "16:00 EST", "2026-04-10T16:00:00-04:00", "soon", "2/30/2026",
                           // am/pm with no hour before it once read from an empty list
                           "pm", "a.m.",
                           // a day or month past 255 once wrapped to a near date
                           "1/257/2027 10:00", "2025-257-01",
                           // past what the clock holds: once wrapped to a moment seconds away
                           "2611-07-06 10:34:42", "2262-04-12", "9999-12-31 23:59", "0000-01-01", "1600-01-01"}) {
    SCOPED_TRACE(when);
    // Caught by hand because the message matters too: rfind(..., 0) == 0 tests that it starts with
    // the offending text in quotes, leaving the reason in parentheses open.
    try {
      run(std::string("plannew t1 \"") + when + "\" \"add AAPL\"");
      ADD_FAILURE() << "scheduled";
    } catch (const velkit::ArgumentError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string("invalid value for datetime: '") + when + "' (", 0), 0u)
          << e.what();
    }
  }
  // None of the lines above may leave an event behind or get as far as the scheduling message.
  EXPECT_TRUE(held().empty());
  EXPECT_TRUE(logged("Scheduling").empty());
}

// The help's own examples read their moments: each is scheduled, or refused only as past.
TEST_F(ScheduleTest, TheHelpExamplesReadTheirMoments) {
  // Reads the help text from the command table, so the examples tried are the ones a user sees.
  const auto* cls = dispatch->d->find("plannew");
  ASSERT_NE(cls, nullptr);
  std::istringstream doc(cls->doc);
  int examples = 0;
  for (std::string line; std::getline(doc, line);) {
    auto at = line.find("plannew ");
    // Takes a line as an example when it names the command and has a quoted part; other mentions
    // of the command are passed over.
    if (at == std::string::npos || line.find('"') == std::string::npos) continue;
    ++examples;
    SCOPED_TRACE(line);
    Value r;
    // Runs the text from the command name onward, dropping whatever indentation or prompt stands
    // before it.
    EXPECT_NO_THROW(r = run(line.substr(at)));
    EXPECT_TRUE(r.is_null() || r == Value(false)) << r.dump();
  }
  // Pins the count, so that a change to the help that leaves the loop with nothing to match cannot
  // pass unnoticed.
  EXPECT_EQ(examples, 2);
  EXPECT_EQ(held().size(), 1u);  // the dated example lies in the past
}

// A line that raises or answers a failure (an error map, failed items) fails its event.
TEST_F(ScheduleTest, AFailingLineIsLoggedWithItsFailureAndTheEventStillLeaves) {
  // Three ways for a line to fail: it throws, it answers a map with an error, or it answers a list
  // of failed items. Each has to end in the same log line, with its own reason in the parentheses.
  struct Case {
    std::function<void(Recorder&)> arrange;
    const char* failure;
  } cases[] = {
      {[](Recorder& r) { r.effect = [](const std::string&) { throw std::runtime_error("no such symbol"); }; },
       "no such symbol"},
      {[](Recorder& r) { r.answer = Value{{"error", "No options returned"}}; }, "No options returned"},
      {[](Recorder& r) { r.answer = Value{{"added", Value::array()}, {"failed", {"BOGUS"}}}; }, "failed: BOGUS"},
  };
  // The clock is not reset between cases, so each one is scheduled a second after the last:
  // 10:00:01, 10:00:02, 10:00:03.
  int second = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    *recorder("add") = Recorder{};
    c.arrange(*recorder("add"));
    // The same name is used each time, which works because the failed event before it has already
    // left the schedule.
    run(fmt::format(R"(plannew t1 "10:00:{:02}" "add BOGUS")", ++second));
    // Drops the scheduling messages, leaving the lines of the run itself to compare.
    sink->lines.clear();
    advance(1s);
    EXPECT_EQ(logged("[t1"),
              (Texts{"info|[t1 :: add BOGUS] RUNNING UR CMD!",
                     std::string("error|[t1 :: add BOGUS] Scheduled event failed? (") + c.failure + ")",
                     "info|[t1] Removed scheduled event!"}));
    EXPECT_TRUE(logged("Task failed").empty());  // nothing passes on to the task list
  }
  EXPECT_EQ(run(R"(plannew t1 "10:05" "add AAPL")"), Value());
}

TEST_F(ScheduleTest, StoppingARunningLineLeavesANewerEventOfTheSameNameInPlace) {
  // 10:00 is the present moment, so "hold" starts at once and stays suspended. polled() is used
  // because run() would wait for it.
  polled(core->buildAndRun(R"(plannew t1 "10:00" "hold")"));
  ASSERT_EQ(logged("RUNNING UR CMD!").size(), 1u);
  sink->lines.clear();
  // Both lines run before the stopped line's closing step gets its turn.
  polled([this]() -> asio::awaitable<bool> {
    co_await core->buildAndRun("planstop t1");
    co_await core->buildAndRun(R"(plannew t1 "10:30" "add NEW")");
    co_return true;
  }());
  turn();
  EXPECT_EQ(logged("Command(s) deleted!"), Texts{"info|[t1 :: ['hold']] Command(s) deleted!"});
  EXPECT_EQ(logged("Canceled!"), Texts{"warning|[t1 :: hold] Future Scheduled Task Canceled!"});
  EXPECT_EQ(logged("Task(s) deleted!").size(), 1u);
  // The deleted event is reported as running, which shows that the stop met the line midway and
  // not while it waited for its moment.
  EXPECT_NE(logged("Task(s) deleted!")[0].find("meta='hold', state=running)]"), std::string::npos);
  // One removal is logged. The stopped line's closing step comes after the new event has taken the
  // name, and must not remove that event by name alone.
  EXPECT_EQ(logged("Removed scheduled event!"), Texts{"info|[t1] Removed scheduled event!"});
  EXPECT_EQ(held(), Texts{"t1 -> add NEW"});
  // Moves to 10:30, the new event's moment, to show that it is still able to run and not merely
  // listed.
  advance(30min);
  EXPECT_EQ(recorder("add")->calls, Texts{"NEW"});
}

TEST_F(ScheduleTest, PlanstopAnswersFalseWhenNothingOfThatNameIsHeld) {
  // This event is due on the Monday after the fixture's Friday, so it is still pending when it is
  // stopped.
  run(R"(plannew mybuy "4/13/2026 9:30" "buy AAPL 100 AF")");
  run(R"(plannew done "10:00:01" "add AAPL")");
  advance(1s);  // ran and removed itself
  sink->lines.clear();
  EXPECT_EQ(run("planstop mybuy"), Value());
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0], "info|[mybuy :: ['buy AAPL 100 AF']] Command(s) deleted!");
  EXPECT_EQ(sink->lines[1],
            "info|[mybuy :: [ScheduledEvent(name='mybuy', id=1, start=2026-04-13 09:30:00-04:00 EDT, meta='buy AAPL 100 "
            "AF', state=pending)]] Task(s) deleted!");
  // Three ways for a name not to be held: stopped already, run and gone, or not scheduled at all.
  // The answer is the same for each.
  for (const char* name : {"mybuy", "done", "never"}) {
    sink->lines.clear();
    EXPECT_EQ(run(std::string("scancel ") + name), Value(false));
    EXPECT_EQ(sink->lines, Texts{std::string("error|[") + name + "] Scheduled event not found?"});
  }
  // 72 hours from Friday 10:00:01 ends on Monday 10:00:01, past the stopped event's 9:30, so it
  // would have run by now had the stop failed.
  advance(72h);
  EXPECT_TRUE(logged("RUNNING UR CMD").empty());
}

TEST_F(ScheduleTest, PlanshowNamesTheEventsInOrderWithTheirCount) {
  // Compares the dumped text and not the value, which pins the order of the keys as well.
  EXPECT_EQ(run("planshow").dump(), R"({"events":[],"count":0})");
  EXPECT_EQ(sink->lines, (Texts{"info|Listing 0 scheduled events by name...", "info|Scheduled events: 0"}));
  // All three share one moment, so the listing below, c, a, b, shows the order of scheduling and
  // not of names.
  for (const char* name : {"c", "a", "b"}) run(std::string("plannew ") + name + " \"11:00\" \"add " + name + "\"");
  sink->lines.clear();
  EXPECT_EQ(run("slist").dump(), R"({"events":["c","a","b"],"count":3})");
  EXPECT_EQ(sink->lines.front(), "info|Listing 3 scheduled events by name...");
  EXPECT_EQ(sink->lines.size(), 5u);  // the listing line and the scheduler's report of 1 + 3 lines
}

}  // namespace
}  // namespace qtest
