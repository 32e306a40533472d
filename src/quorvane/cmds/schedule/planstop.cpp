/*
 * Cancels what is scheduled under one name, logs the commands and tasks removed, and answers null,
 * or false when the name matched nothing.
 */
#include "quorvane/cmds/base.hpp"
#include "quorvane/core/scheduler.hpp"
#include "velkit/pyfmt/pyfmt.hpp"

namespace quorvane {

struct IOpScheduleEventCancel : IOp {
  static constexpr const char* doc = R"(Cancel a scheduled event by name.

    Usage:
        planstop <name>

    Arguments:
        * name: Name of the scheduled event to cancel

    Returns:
        False if event not found

    Examples:
        # Cancel a scheduled event
        planstop mybuy
    )";

  std::string name;

  std::vector<DArg> argmap() override { return {velkit::arg("name", name, {.desc = "Name of event to cancel"})}; }

  asio::awaitable<Value> run() override {
    // Goes by name alone, while a scheduled run that ends also passes its event id so that it
    // removes just itself.
    auto got = state->scheduler().cancel(name);
    if (got.empty()) {
      spdlog::error("[{}] Scheduled event not found?", name);
      co_return false;
    }
    Value lines = Value::array();
    // The cancel hands back what it removed, so the log can still describe events the scheduler no
    // longer lists.
    for (const auto& e : got) lines.push_back(e->meta);
    spdlog::info("[{} :: {}] Command(s) deleted!", name, velkit::pyRepr(lines));
    spdlog::info("[{} :: {}] Task(s) deleted!", name, eventsText(got));
    co_return nullptr;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(schedule, planstop, IOpScheduleEventCancel, "planstop", "scancel")
