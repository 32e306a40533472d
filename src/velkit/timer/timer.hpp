#pragma once
// Scope timer: logs how long a scope took and, for work done in steps, how long each group of
// `every` steps took. Lines are written at info level with the caller's source location.
#include <cstddef>
#include <limits>
#include <optional>
#include <source_location>
#include <string>

#include "velkit/value.hpp"

namespace velkit {

class Timer {
 public:
  // `every` must not be 0 (ValueError). No clock is read here.
  explicit Timer(std::string name = "", long long every = std::numeric_limits<std::ptrdiff_t>::max());

  std::string name;  // "[name] " when a name was given, else empty
  long long every;
  long long count = 0;
  // Readings of the monotonic clock, in seconds; unset until the timer is entered.
  std::optional<double> start;         // beginning of the current interval
  std::optional<double> start_global;  // entering
  std::optional<double> end;           // latest reading of `log` or of leaving
  std::optional<double> interval;      // end - start as last computed

  // Sets both start readings; keeps `count`.
  Timer& enter();
  // Counts a step; every multiple of `every` logs the interval with the count.
  void step(std::source_location where = std::source_location::current());
  // Logs "{name}Duration{ (extra)}: seconds" for the time since the last restart and restarts
  // it, when steps have been counted; with none, only `end` and `interval` change.
  void log(const Value& extra = nullptr, std::source_location where = std::source_location::current());
  // Logs the steps since the last line (when any were counted) and then the whole duration.
  void leave(std::source_location where = std::source_location::current());

  // Enters now and leaves when the guard goes out of scope (also on a failure, which passes on).
  class Scope {
   public:
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class Timer;
    Scope(Timer& t, std::source_location where) : timer_(t), where_(where) {}
    Timer& timer_;
    std::source_location where_;
  };
  [[nodiscard]] Scope scoped(std::source_location where = std::source_location::current());

 private:
  double elapsedSinceStart(const char* what);
};

}  // namespace velkit
