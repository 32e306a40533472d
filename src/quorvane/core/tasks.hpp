#pragma once
// The session's background tasks: operations started on the event loop, listed until they end.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/session_stop.hpp"
#include "velkit/bgtask/bgtask.hpp"
#include "velkit/completion.hpp"

namespace quorvane {

struct TaskHandle {
  std::string name;
  int id = 0;
  bool done = false;
  // The task's stop, emitted on the loop. It stays alive until the task has ended and one more
  // step queued on the loop after that ending has run: a stop emitted from outside the loop
  // reaches the task through a step holding co_spawn's part of the signal, which thus runs first.
  std::shared_ptr<boost::asio::cancellation_signal> cancel;
  velkit::Completion ended;  // signalled once the task has ended and left the list

  // "task ID (NAME)", as warnings and log origins name it.
  std::string label() const { return "task " + std::to_string(id) + " (" + name + ")"; }
};

// How long the end of a session waits for what it stopped to end.
inline constexpr std::chrono::seconds kStopLimit{5};

class Tasks {
 public:
  using Operation = std::function<boost::asio::awaitable<void>()>;

  // Once `stop` is requested no task makes its operation (nor a recurring task its next run):
  // a task started then is cut off before its first turn. `stop` outlives the tasks.
  Tasks(boost::asio::any_io_executor ex, const SessionStop& stop);
  // Cancels every task still running.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts `op` on the loop under `name` with the next id (from 1) and returns without waiting:
  // the operation begins on the loop's next turn, after the caller's step. The task leaves the list when it ends; a failure other than cancellation is logged at error
  // level with its name and id.
  // Every task runs under a background log origin of its own (velkit::LogOrigin): what it logs,
  // and what the operations it awaits log, is charged to it. The origin is named `origin`, or
  // "task ID (NAME)" when that is empty; tasks that do the same work (a rule's firings) share a
  // name.
  std::shared_ptr<TaskHandle> task_create(std::string name, Operation op, std::string origin = {});
  // A recurring task: runs a fresh operation from `factory` at the schedule's start (or after its
  // delay), then again `pause` after each run ends, `runs` times in all (until stopped when no
  // count is given). A failed run is logged at error level with the task's name and id, and the
  // next run follows. Listed from now until the last run ends or the task is stopped.
  std::shared_ptr<TaskHandle> task_create(std::string name, Operation factory, velkit::BGSchedule schedule);
  // The running tasks in the order they were started.
  std::vector<std::shared_ptr<TaskHandle>> tasks() const;
  // Cancels the running task `id`; false when no such task runs.
  bool task_stop_id(int id);
  // The same for an id as typed: decimal digits naming a task's id ("7" or "007"); any other
  // text names no task and answers false.
  bool task_stop_id(std::string_view id);
  // Cuts off every running task, and every task started from now on (before its first turn),
  // and returns once all of them have ended: what they hold (subscriptions, orders in flight)
  // is let go while the parts they use still exist. A task still running `limit` after the
  // stop began (one that caught its cancellation and waits again) is named in a warning and
  // left as it is; the answer is then false.
  boost::asio::awaitable<bool> stopAll(std::chrono::steady_clock::duration limit = kStopLimit);
  // Whether a task started now would be cut off: the session's stop came, or stopAll began.
  bool closed() const;

 private:
  using List = std::list<std::shared_ptr<TaskHandle>>;
  std::shared_ptr<TaskHandle> listed(std::string name);
  void spawn(const std::shared_ptr<TaskHandle>& h, boost::asio::awaitable<void> body, std::string origin);
  boost::asio::any_io_executor ex_;
  const SessionStop& stop_;
  std::shared_ptr<List> tasks_ = std::make_shared<List>();  // reached weakly by ending tasks
  int nextTaskId_ = 1;
  bool stopping_ = false;  // stopAll has begun
};

}  // namespace quorvane
