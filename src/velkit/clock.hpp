#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velkit {

// Every "now" comes from here so tests can pin or advance time.
class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const { return std::chrono::system_clock::now(); }
  // Monotonic seconds, for elapsed-time measurements.
  virtual double monotonic() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  // True for a clock that moves only when told to: waits on it follow its moves, not real time.
  virtual bool manual() const { return false; }
  // Calls `fn` after every move of a manual clock (from the thread that moved it) for as long as
  // the answer is held; a clock that follows real time never calls it and answers nothing.
  virtual std::shared_ptr<void> onMove(std::function<void()> fn) {
    (void)fn;
    return nullptr;
  }
};

// A clock that stands still until moved.
class FixedClock : public Clock {
 public:
  explicit FixedClock(time_point t) : t_(t.time_since_epoch().count()) {}
  time_point now() const override { return time_point(time_point::duration(t_.load())); }
  double monotonic() const override { return std::chrono::duration<double>(now().time_since_epoch()).count(); }
  bool manual() const override { return true; }
  std::shared_ptr<void> onMove(std::function<void()> fn) override;
  void set(time_point t);
  void advance(std::chrono::system_clock::duration d);

 private:
  struct Watchers {
    std::mutex mu;
    std::vector<std::weak_ptr<std::function<void()>>> fns;
  };
  void moved();

  std::atomic<time_point::duration::rep> t_;
  std::shared_ptr<Watchers> watchers_ = std::make_shared<Watchers>();
};

// The system clock moved to start at a chosen moment: time runs on from there at its normal pace.
class ShiftedClock : public Clock {
 public:
  explicit ShiftedClock(time_point start) : offset_(start - std::chrono::system_clock::now()) {}
  time_point now() const override { return std::chrono::system_clock::now() + offset_; }

 private:
  std::chrono::system_clock::duration offset_;
};

// The process-wide clock (the system clock unless a test installs another).
//
// Threading rule: reading is safe from any thread (the loop and worker jobs alike), since every
// clock here reads its time atomically; FixedClock::set and advance may be called from any
// thread, and its onMove callbacks run on the thread that moved it. Installing is not guarded:
// call setClock only while no other thread can be reading the clock (at start-up before the loop
// and the worker pool run, or in a test before its loop and jobs start and after they end), and
// hold no reference from clock() across a setClock.
Clock& clock();
void setClock(std::shared_ptr<Clock> c);  // nullptr restores the system clock

}  // namespace velkit
