/*
 * Answers with the names of the scheduled events, in the order the scheduler walks them, and their
 * number, after asking the scheduler for its own report.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/scheduler.hpp"

namespace quorvane {

struct IOpScheduleEventList : IOp {
  static constexpr const char* doc = R"(List all scheduled events.

    Usage:
        planshow

    Arguments:
        None

    Returns:
        Dictionary with keys:
            - events: List of scheduled event names
            - count: Number of scheduled events

    Examples:
        # List all scheduled events
        planshow
    )";

  asio::awaitable<Value> run() override {
    spdlog::info("Listing {} scheduled events by name...", state->scheduler().size());
    state->scheduler().report();
    Value events = Value::array();
    for (const auto& e : state->scheduler()) events.push_back(e.name);
    // Counted before events is moved into the answer, since the moved-from list can no longer be
    // relied on for its size.
    const std::size_t count = events.size();
    Value out = Value::object();
    out["events"] = std::move(events);
    out["count"] = count;
    co_return out;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(schedule, planshow, IOpScheduleEventList, "planshow", "slist")
