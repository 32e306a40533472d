#include <date/tz.h>

#include "quorvane/cmds/base.hpp"
#include "quorvane/core/failure_answer.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "quorvane/core/scheduler.hpp"
#include "velkit/bgtask/bgtask.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

namespace {

using EasternTime = date::zoned_time<std::chrono::microseconds>;

// What a scheduled run reads of its command, kept by the event's operation for its whole life.
struct ScheduledLine {
  std::string name;
  std::string cmd;
  std::uint64_t eventId = 0;  // set once the scheduler has taken the event
};

EasternTime easternDateTime(const std::string& text) {
  auto t = readEasternDateTime(text, velkit::clock().now());
  return EasternTime(easternZone(), std::chrono::floor<std::chrono::microseconds>(t));
}

std::string easternText(const EasternTime& t) { return velkit::momentText(t.get_sys_time(), easternZone()); }

// The wait split into whole hours (not wrapped at a day), minutes and seconds.
Value waitParts(std::chrono::system_clock::duration wait) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  Value parts = Value::object();
  parts["hours"] = secs / 3600;
  parts["minutes"] = secs % 3600 / 60;
  parts["seconds"] = secs % 60;
  return parts;
}

// Runs the line as typed input when the event is due; logs every failure of it (a failure answer
// and an error it logs among them) and its cancellation, then removes its own event (by id, so a
// newer event of the same name stays). A cancellation then goes on as one.
asio::awaitable<void> doit(AppCore* state, std::shared_ptr<const ScheduledLine> line) {
  std::exception_ptr cancelled;
  try {
    spdlog::info("[{} :: {}] RUNNING UR CMD!", line->name, line->cmd);
    (co_await runLineOutcome(state->buildAndRun(line->cmd))).throwIfFailed();
    spdlog::info("[{} :: {}] Completed UR CMD!", line->name, line->cmd);
  } catch (...) {
    if (velkit::isCancellation(std::current_exception())) {
      spdlog::warn("[{} :: {}] Future Scheduled Task Canceled!", line->name, line->cmd);
      cancelled = std::current_exception();
    } else {
      spdlog::error("[{} :: {}] Scheduled event failed? ({})", line->name, line->cmd,
                    velkit::describe(std::current_exception()));
    }
  }
  state->scheduler().cancel(line->name, line->eventId);
  spdlog::info("[{}] Removed scheduled event!", line->name);
  if (cancelled) std::rethrow_exception(cancelled);
}

}  // namespace

struct IOpScheduleEvent : IOp {
  static constexpr const char* doc = R"(Schedule a command to execute at a specific date+time.

    Usage:
        plannew <name> <datetime> <command>

    Arguments:
        * name: Unique name for this scheduled event
        * datetime: Date and time for execution (Eastern Time)
        * command: The marvix command to run at the scheduled time

    Returns:
        False if name already exists or time is in the past

    Examples:
        # Schedule a buy for 15:55 today
        plannew mybuy "15:55" "buy AAPL 100 AF"

        # Schedule at specific datetime
        plannew sellall "2025-04-15 16:00" "evict SPXW* -1 0"
    )";

  std::string name;
  EasternTime datetime;
  std::string cmd;

  std::vector<DArg> argmap() override {
    return {
        velkit::arg("name", name, {.desc = "Name of event (for listing and canceling in the future if needed)"}),
        velkit::arg("datetime", datetime, easternDateTime,
                    {.desc = "Date and Time of event (timezone will be Eastern Time)"}),
        velkit::arg("cmd", cmd, {.desc = "marvix command to run at the given time"}),
    };
  }

  asio::awaitable<Value> run() override {
    if (state->scheduler().contains(name)) {
      spdlog::error("[{} :: {}] Can't schedule because name already scheduled!", name, cmd);
      co_return false;
    }
    const auto now = velkit::clock().now();
    const auto when = datetime.get_sys_time();
    if (now - std::chrono::seconds(1) > when) {
      spdlog::error("You requested to schedule something in the past? Not scheduling.");
      co_return false;
    }
    spdlog::info("[{} :: {} :: {}] Scheduling: {}", name, easternText(datetime), velkit::pyRepr(waitParts(when - now)),
                 cmd);
    auto line = std::make_shared<ScheduledLine>(ScheduledLine{name, cmd});
    const double howlong = std::chrono::duration<double>(when - now).count();
    spdlog::info("[{} :: {}] command is scheduled to run in {} seconds ({} minutes)!", name, cmd,
                 velkit::pyFormat(howlong, ",.2f"), velkit::pyFormat(howlong / 60, ",.2f"));
    auto sched = state->scheduler().create(name, doit(state, line),
                                           velkit::BGSchedule{.start = when, .tz = easternZone()}, cmd);
    line->eventId = sched->id;  // the operation starts on a later turn of the loop
    spdlog::info("[{} :: {}] Scheduled via: {}", name, cmd, sched->text());
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(schedule, plannew, IOpScheduleEvent, "plannew", "sadd")
