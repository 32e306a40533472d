#include "velkit/pacegate/pacegate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "velkit/async.hpp"
#include "velkit/errors.hpp"

namespace velkit {

namespace {

void checkRate(int rate) {
  if (rate < 1) throw ValueError(fmt::format("rate must be at least 1, not {}", rate));
}

asio::awaitable<void> timerSleep(double seconds) {
  co_await sleepFor(std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

Pacegate::Pacegate(int rate, double bucket_seconds, std::optional<double> updated, std::shared_ptr<const Clock> clock,
                   Sleeper sleeper)
    : rate(rate),
      bucket_seconds(bucket_seconds),
      updated(0),
      clock_(std::move(clock)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(timerSleep)) {
  checkRate(rate);
  this->updated = updated ? *updated : now();
}

double Pacegate::now() const { return clock_ ? clock_->monotonic() : clock().monotonic(); }

std::optional<double> Pacegate::admit(bool& waited) {
  checkRate(rate);
  double t = now();
  while (!_timestamps.empty() && t - _timestamps.front() >= bucket_seconds) _timestamps.pop_front();
  auto limit = static_cast<std::size_t>(rate);
  if (_timestamps.size() < limit) {
    _timestamps.push_back(t);
    return std::nullopt;
  }
  // Sleep until enough admissions have left the window for one more (after `rate` was
  // lowered, that is more than the oldest one).
  double oldest = _timestamps[_timestamps.size() - limit];
  double sleep_for = std::max(0.0, bucket_seconds - (t - oldest));
  if (sleep_for > 0) waited = true;
  return sleep_for;
}

// The check-and-record step never suspends, so on the one loop thread no other caller can run
// inside it: it is indivisible without a lock, and nothing is held while sleeping.
asio::awaitable<bool> Pacegate::guard() {
  bool waited = false;
  while (auto sleep_for = admit(waited)) co_await sleeper_(*sleep_for);
  co_return waited;
}

bool Pacegate::guardBlocking(const BlockingSleeper& sleeper) {
  bool waited = false;
  while (auto sleep_for = admit(waited)) {
    if (sleeper)
      sleeper(*sleep_for);
    else
      std::this_thread::sleep_for(std::chrono::duration<double>(*sleep_for));
  }
  return waited;
}

}  // namespace velkit
