#pragma once
// Background scheduling: the schedule of a background task (`BGSchedule`), an alarm that fires
// when the process clock reaches a moment, and a sleep until a moment of that clock. On a manual
// clock (tests) both follow the clock's moves; an alarm then holds no work on the loop.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velkit/clock.hpp"

namespace date {
class time_zone;
}

namespace velkit {

using TimePoint = Clock::time_point;

// When a background operation runs: first at `start` (or `delay` after it is started when no
// start is given), then again `pause` after each run ends, `runs` times in all.
struct BGSchedule {
  std::optional<TimePoint> start;
  const date::time_zone* tz = nullptr;  // the zone `start` is given in; UTC when unset
  std::chrono::system_clock::duration delay{};
  std::optional<long long> runs = 1;  // unset: until stopped
  std::chrono::system_clock::duration pause{};

  // The moment of the first run for an operation started at `now`.
  TimePoint firstRun(TimePoint now) const { return start ? *start : now + delay; }
  // Whether another run follows the `done` runs made so far.
  bool another(long long done) const { return !runs || done < *runs; }
  // "BGSchedule(start=..., tz=...)" with the fields that differ from a single immediate run.
  std::string text() const;
};

// A moment as "YYYY-MM-DD HH:MM:SS[.ffffff]+HH:MM ABBR" in `tz` (UTC when null).
std::string momentText(TimePoint t, const date::time_zone* tz);

// Calls `due` on the executor once the process clock reads the set moment or later. Setting again
// replaces the moment; nothing is called after `clear` or destruction.
class ClockAlarm {
 public:
  ClockAlarm(boost::asio::any_io_executor ex, std::function<void()> due);
  ~ClockAlarm();
  ClockAlarm(const ClockAlarm&) = delete;
  ClockAlarm& operator=(const ClockAlarm&) = delete;

  void set(TimePoint at);
  void clear();
  std::optional<TimePoint> at() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// Suspends until the process clock reads `t` or later; cancellable (operation_aborted).
boost::asio::awaitable<void> sleepUntil(TimePoint t);

}  // namespace velkit
