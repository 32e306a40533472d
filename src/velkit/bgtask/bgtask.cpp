#include "velkit/bgtask/bgtask.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "velkit/async.hpp"

namespace velkit {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// A real-time wait re-reads the clock at least this often, so a moved system clock is noticed.
constexpr auto kRecheck = std::chrono::minutes(1);

std::string spanText(std::chrono::system_clock::duration d) {
  return fmt::format("{}s", std::chrono::duration<double>(d).count());
}
}  // namespace

std::string momentText(TimePoint t, const date::time_zone* tz) {
  auto us = std::chrono::floor<std::chrono::microseconds>(t);
  bool whole = us == std::chrono::floor<std::chrono::seconds>(us);
  auto zoned = date::make_zoned(tz ? tz : date::locate_zone("UTC"), us);
  return whole ? date::format("%F %T%Ez %Z", date::make_zoned(zoned.get_time_zone(),
                                                                std::chrono::floor<std::chrono::seconds>(us)))
               : date::format("%F %T%Ez %Z", zoned);
}

std::string BGSchedule::text() const {
  std::string out = "BGSchedule(";
  auto add = [&out](const std::string& field) { out += (out.back() == '(' ? "" : ", ") + field; };
  if (start) add("start=" + momentText(*start, tz));
  if (tz) add("tz=" + tz->name());
  if (delay != delay.zero()) add("delay=" + spanText(delay));
  if (runs != 1) add("runs=" + (runs ? std::to_string(*runs) : std::string("forever")));
  if (pause != pause.zero()) add("pause=" + spanText(pause));
  return out + ")";
}

struct ClockAlarm::State : std::enable_shared_from_this<State> {
  asio::any_io_executor ex;
  asio::steady_timer timer;
  std::function<void()> due;
  std::optional<TimePoint> at;
  std::uint64_t generation = 0;  // a wait of an older setting finds a newer number and does nothing
  std::shared_ptr<void> watch;   // the manual clock's move subscription

  State(asio::any_io_executor e, std::function<void()> fn) : ex(e), timer(e), due(std::move(fn)) {}

  void postCheck() {
    asio::post(ex, [w = weak_from_this()] {
      if (auto s = w.lock()) s->check();
    });
  }

  void arm() {
    ++generation;
    timer.cancel();
    if (!at) return;
    Clock& c = clock();
    TimePoint now = c.now();
    if (now >= *at) return postCheck();
    if (c.manual()) {
      watch = c.onMove([w = weak_from_this()] {
        if (auto s = w.lock()) s->postCheck();
      });
      return;
    }
    watch.reset();
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(*at - now, kRecheck));
    timer.async_wait([w = weak_from_this(), g = generation](error_code ec) {
      auto s = w.lock();
      if (s && !ec && g == s->generation) s->check();
    });
  }

  void check() {
    if (!at) return;
    if (clock().now() < *at) return arm();
    at.reset();
    ++generation;
    watch.reset();
    auto keep = shared_from_this();  // `due` may destroy the alarm
    auto fn = due;
    if (fn) fn();
  }
};

ClockAlarm::ClockAlarm(asio::any_io_executor ex, std::function<void()> due)
    : st_(std::make_shared<State>(std::move(ex), std::move(due))) {}

ClockAlarm::~ClockAlarm() {
  st_->due = nullptr;
  clear();
}

void ClockAlarm::set(TimePoint at) {
  st_->at = at;
  st_->arm();
}

void ClockAlarm::clear() {
  st_->at.reset();
  st_->watch.reset();
  st_->arm();
}

std::optional<TimePoint> ClockAlarm::at() const { return st_->at; }

namespace {

// Suspends until the alarm for `t` rings or the caller is cancelled (operation_aborted).
asio::awaitable<void> waitForMoment(TimePoint t) {
  auto ex = co_await asio::this_coro::executor;
  // A timer that never expires by itself: the alarm ends its wait once the clock gets there, and
  // a cancellation of the caller ends it too. The loop owns the pending wait like any other.
  asio::steady_timer wake(ex, asio::steady_timer::time_point::max());
  bool reached = false;
  ClockAlarm alarm(ex, [&] {
    reached = true;
    wake.cancel();
  });
  alarm.set(t);
  try {
    co_await wake.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    if (!reached) throw;
  }
}

}  // namespace

asio::awaitable<void> sleepUntil(TimePoint t) {
  if (clock().now() < t) co_await waitForMoment(t);
  // A stop and the alarm both end the wait by cancelling it; when both came before the wait
  // resumed, the stop wins, so nothing of a stopped caller runs after its wait.
  co_await throwIfCancelled();
}

}  // namespace velkit
