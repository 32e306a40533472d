/*
 * Keeps the one process-wide clock and lets a manual clock tell its subscribers about each move:
 * `set` and `advance` store the new time first, then `moved` runs the callbacks.
 */
#include "velkit/clock.hpp"

namespace velkit {

static std::shared_ptr<Clock>& slot() {
  static std::shared_ptr<Clock> c = std::make_shared<Clock>();
  return c;
}

Clock& clock() { return *slot(); }

void setClock(std::shared_ptr<Clock> c) { slot() = c ? std::move(c) : std::make_shared<Clock>(); }

std::shared_ptr<void> FixedClock::onMove(std::function<void()> fn) {
  auto held = std::make_shared<std::function<void()>>(std::move(fn));
  std::lock_guard lock(watchers_->mu);
  std::erase_if(watchers_->fns, [](const auto& w) { return w.expired(); });
  watchers_->fns.push_back(held);
  return held;
}

void FixedClock::set(time_point t) {
  t_ = t.time_since_epoch().count();
  moved();
}

void FixedClock::advance(std::chrono::system_clock::duration d) {
  t_ += d.count();
  moved();
}

void FixedClock::moved() {
  std::vector<std::shared_ptr<std::function<void()>>> live;
  {
    std::lock_guard lock(watchers_->mu);
    for (const auto& w : watchers_->fns)
      if (auto f = w.lock()) live.push_back(std::move(f));
  }
  // Run after the lock is released, so a callback may itself subscribe through `onMove`, which
  // takes the same mutex.
  for (const auto& f : live) (*f)();
}

}  // namespace velkit
