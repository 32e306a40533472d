#pragma once
// Sliding-window rate limiter: at most `rate` admissions in any `bucket_seconds` window,
// measured on the monotonic clock. Callers await guard() before each event.
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "velkit/clock.hpp"

namespace velkit {

class Pacegate {
 public:
  // Suspends the caller for the given number of seconds on its event loop.
  using Sleeper = std::function<boost::asio::awaitable<void>(double seconds)>;
  // Blocks the calling thread for the given number of seconds.
  using BlockingSleeper = std::function<void(double seconds)>;

  // `clock` defaults to the process clock, `sleeper` to a timer on the caller's executor.
  explicit Pacegate(int rate = 120, double bucket_seconds = 60, std::optional<double> updated = std::nullopt,
                    std::shared_ptr<const Clock> clock = nullptr, Sleeper sleeper = nullptr);

  // Returns once the caller is admitted and recorded: true when it had to sleep first.
  // Both fields may be changed at any time; the next pass uses the new values.
  boost::asio::awaitable<bool> guard();
  // The same admission for blocking code: sleeps with `sleeper` (a thread sleep by default).
  // Not synchronised: callers on several threads hold one lock around it.
  bool guardBlocking(const BlockingSleeper& sleeper = nullptr);

  int rate;
  double bucket_seconds;
  double updated;  // monotonic reading at construction; not used by the limiter

  // Admission times still inside the window, oldest first.
  const std::deque<double>& timestamps() const { return _timestamps; }

 private:
  double now() const;
  // Admits and records the caller (none), or answers how long to sleep before trying again.
  std::optional<double> admit(bool& waited);

  std::shared_ptr<const Clock> clock_;
  Sleeper sleeper_;
  std::deque<double> _timestamps;
};

}  // namespace velkit
