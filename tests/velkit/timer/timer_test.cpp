/*
 * Drives a timer from a clock that moves only when a test advances it, and compares the log lines
 * with exact text. Once entered, the timer counts steps and writes an interval line when the count
 * reaches a multiple of its period; leaving writes the remaining interval, if steps were counted,
 * and then the total. The fixture swaps the default logger and the clock before each test, so
 * lines and readings come from the test alone.
 */
#include "velkit/timer/timer.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "velkit/clock.hpp"
#include "velkit/errors.hpp"

using namespace velkit;

namespace {

class TimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(50);
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  std::shared_ptr<FixedClock> fixed = std::make_shared<FixedClock>(Clock::time_point(std::chrono::seconds(5000)));

  void SetUp() override {
    sink->set_pattern("%l|%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("timer-test", sink));
    setClock(fixed);
  }
  void TearDown() override {
    spdlog::set_default_logger(previous);
    setClock(nullptr);
  }

  void advance(double s) {
    fixed->advance(std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s)));
  }
  std::vector<std::string> lines() {
    auto out = sink->last_formatted();
    for (auto& l : out)
      while (!l.empty() && l.back() == '\n') l.pop_back();
    return out;
  }
  // Runs `steps` steps of one second each inside a scope, then half a second more.
  std::vector<std::string> stepped(const std::string& name, long long every, int steps) {
    {
      Timer t(name, every);
      // Declared after the timer and so destroyed before it: closing the block writes the final
      // lines while the timer still exists, and before lines() reads the sink.
      auto scope = t.scoped();
      for (int i = 0; i < steps; ++i) {
        advance(1);
        t.step();
      }
      advance(0.5);
    }
    return lines();
  }
};

}  // namespace

TEST_F(TimerTest, StepLinesAndTotals) {
  struct Case {
    std::string name;
    long long every;
    int steps;
    // With a period of 5 and 12 steps, steps 5 and 10 each close 5 s, the scope's end adds 2 + 0.5
    // = 2.5 s under count 12, and the total is 12.5 s. With 10 steps the last line repeats count
    // 10 for the closing 0.5 s. A period of -3 acts as 3.
    std::vector<std::string> want;
  } cases[] = {
      {"", std::numeric_limits<std::ptrdiff_t>::max(), 0, {"info|Duration: 0.5000"}},
      {"X", std::numeric_limits<std::ptrdiff_t>::max(), 3,
       {"info|[X] Duration (3): 3.5000", "info|[X] Duration: 3.5000"}},
      {"Event Processor", 5, 12,
       {"info|[Event Processor] Duration (5): 5.0000", "info|[Event Processor] Duration (10): 5.0000",
        "info|[Event Processor] Duration (12): 2.5000", "info|[Event Processor] Duration: 12.5000"}},
      {"E", 5, 10,
       {"info|[E] Duration (5): 5.0000", "info|[E] Duration (10): 5.0000", "info|[E] Duration (10): 0.5000",
        "info|[E] Duration: 10.5000"}},
      {"N", -3, 6,
       {"info|[N] Duration (3): 3.0000", "info|[N] Duration (6): 3.0000", "info|[N] Duration (6): 0.5000",
        "info|[N] Duration: 6.5000"}},
  };
  for (const auto& c : cases) {
    // A new sink keeps the lines of earlier cases out of the comparison; the logger is rebuilt
    // with it, since it holds the sink it was made with.
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(50);
    sink->set_pattern("%l|%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("timer-test", sink));
    EXPECT_EQ(stepped(c.name, c.every, c.steps), c.want) << c.name;
  }
}

TEST_F(TimerTest, ExtraTextAndGrouping) {
  struct Case {
    // Null, zero, false and the empty string drop the parentheses; other numbers are grouped by
    // thousands, and floating-point ones also get four decimals.
    Value extra;
    std::string want;
  } cases[] = {
      {nullptr, "info|Duration: 1,234.5000"}, {0, "info|Duration: 1,234.5000"},
      {"", "info|Duration: 1,234.5000"},      {false, "info|Duration: 1,234.5000"},
      {0.0, "info|Duration: 1,234.5000"},     {2.5, "info|Duration (2.5000): 1,234.5000"},
      {1500, "info|Duration (1,500): 1,234.5000"}, {-1234567, "info|Duration (-1,234,567): 1,234.5000"},
      {1234567.891, "info|Duration (1,234,567.8910): 1,234.5000"}, {"abc", "info|Duration (abc): 1,234.5000"},
  };
  for (const auto& c : cases) {
    Timer t;
    t.enter();
    // Set by hand because log() writes no line while the count is 0.
    t.count = 1;
    advance(1234.5);
    auto before = lines().size();
    t.log(c.extra);
    auto out = lines();
    ASSERT_EQ(out.size(), before + 1) << c.extra;
    EXPECT_EQ(out.back(), c.want) << c.extra;
  }
}

TEST_F(TimerTest, LogWithoutStepsOnlyMeasures) {
  Timer t("Q");
  t.enter();
  double started = *t.start;
  advance(2);
  t.log("ignored");
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(*t.interval, 2.0);
  EXPECT_EQ(*t.end, started + 2);
  EXPECT_EQ(*t.start, started);  // not restarted

  // A count of 1 lets the next log() write; its line covers 2 + 1 = 3 s because the earlier call
  // left start alone.
  t.step();
  advance(1);
  t.log();
  EXPECT_EQ(*t.start, started + 3);  // restarted at a fresh reading
  EXPECT_EQ(lines(), (std::vector<std::string>{"info|[Q] Duration: 3.0000"}));
}

TEST_F(TimerTest, FailureInTheScopeStillWritesTheLines) {
  Timer t("F");
  try {
    auto scope = t.scoped();
    t.step();
    advance(1);
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "work failed");
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{"info|[F] Duration (1): 1.0000", "info|[F] Duration: 1.0000"}));
}

TEST_F(TimerTest, MisuseIsAClearError) {
  EXPECT_THROW(Timer("Z", 0), ValueError);

  Timer notEntered("U", 2);
  EXPECT_THROW(notEntered.log(), AssertionFailure);
  notEntered.step();  // 1 is not a multiple of 2: nothing to write yet
  // The count goes up before the line is attempted, so it stays at 2 although this step throws.
  EXPECT_THROW(notEntered.step(), AssertionFailure);
  EXPECT_EQ(notEntered.count, 2);
  EXPECT_THROW(notEntered.leave(), AssertionFailure);
  EXPECT_TRUE(lines().empty());
}

TEST_F(TimerTest, ReenteringKeepsTheCount) {
  Timer t("R");
  EXPECT_EQ(t.every, 9223372036854775807LL);
  EXPECT_FALSE(t.start.has_value());
  t.enter();
  t.step();
  advance(5);
  t.enter();  // both clocks anew
  advance(1);
  t.leave();
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{"info|[R] Duration (1): 1.0000", "info|[R] Duration: 1.0000"}));
}

TEST_F(TimerTest, LinesNameTheCallersSourceLocation) {
  sink->set_pattern("%s");
  {
    Timer t("S");
    // Without steps, leaving writes the total alone, hence the single line expected below.
    auto scope = t.scoped();
  }
  auto out = lines();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "timer_test.cpp");
}
