/*
 * Answers with the name and id of each background task the core holds, in the order of its task
 * list, and changes nothing.
 */
#include "quorvane/cmds/base.hpp"

namespace quorvane {

struct IOpJobshow : IOp {
  static constexpr const char* doc = R"(List all running background tasks.

    Usage:
        jobshow

    Arguments:
        None

    Returns:
        Dictionary with keys:
            - tasks: List of tasks with name and id

    Examples:
        # List all tasks
        jobshow
    )";

  asio::awaitable<Value> run() override {
    Value tasks = Value::array();
    for (const auto& t : state->tasks().tasks()) {
      Value entry = Value::object();
      entry["name"] = t->name;
      // This is the id to pass to jobstop, which stops tasks by id and not by name.
      entry["id"] = t->id;
      tasks.push_back(std::move(entry));
    }
    Value out = Value::object();
    out["tasks"] = std::move(tasks);
    co_return out;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(tasks, jobshow, IOpJobshow, "jobshow")
