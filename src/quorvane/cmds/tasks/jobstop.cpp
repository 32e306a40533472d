/*
 * Stops background tasks by id, one after another, and sorts the ids into cancelled and failed by
 * how each attempt went.
 */
#include "quorvane/cmds/tasks/jobstop.hpp"

#include "velkit/errors.hpp"

namespace quorvane {

std::vector<DArg> IOpJobstop::argmap() { return {velkit::arg("*ids", ids)}; }

asio::awaitable<Value> IOpJobstop::run() {
  Value cancelled = Value::array(), failed = Value::array();
  // A repeated id is tried again and listed once for each try.
  for (const auto& id : ids) {
    spdlog::info("[{}] Stopping task...", id);
    bool stopped = false;
    try {
      stopped = stopTask(id);
    } catch (...) {  // a failure with one id counts it as failed; the other ids are still stopped
      // Cancellation of this command itself must leave the loop here; otherwise it would be
      // counted as a failed id and the loop would carry on.
      velkit::rethrowIfCancelled(std::current_exception());
      spdlog::error("[{}] Stopping task failed: {}", id, velkit::describe(std::current_exception()));
    }
    (stopped ? cancelled : failed).push_back(id);
  }
  Value out = Value::object();
  out["cancelled"] = std::move(cancelled);
  out["failed"] = std::move(failed);
  co_return out;
}

bool IOpJobstop::stopTask(const std::string& id) { return state->tasks().task_stop_id(id); }

}  // namespace quorvane

QUORVANE_COMMAND(tasks, jobstop, IOpJobstop, "jobstop")
