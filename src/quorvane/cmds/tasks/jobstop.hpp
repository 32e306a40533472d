#pragma once
// jobstop's command class; a test may stand in for the stopping of one task.
#include "quorvane/cmds/base.hpp"

namespace quorvane {

struct IOpJobstop : IOp {
  static constexpr const char* doc = R"(Cancel one or more background tasks by ID.

    Usage:
        jobstop <id> [id ...]

    Arguments:
        * id: One or more task IDs to cancel

    Returns:
        Dictionary with keys:
            - cancelled: List of successfully cancelled task IDs
            - failed: List of task IDs that failed to cancel

    Examples:
        # Cancel single task
        jobstop abc123

        # Cancel multiple tasks
        jobstop abc123 def456
    )";

  std::vector<std::string> ids;

  std::vector<DArg> argmap() override;
  asio::awaitable<Value> run() override;
  // Stops the task of one id as typed (the core's task_stop_id): true when found and stopped.
  virtual bool stopTask(const std::string& id);
};

}  // namespace quorvane
