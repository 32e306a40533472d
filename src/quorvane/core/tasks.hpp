#pragma once
// The session's background tasks: operations started on the event loop, listed until they end.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct TaskHandle {
  std::string name;
  int id = 0;
  bool done = false;
  std::shared_ptr<boost::asio::cancellation_signal> cancel;
};

class Tasks {
 public:
  explicit Tasks(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}
  // Cancels every task still running.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts `op` on the loop under `name` with the next id (from 1). The task leaves the list
  // when it ends; a failure other than cancellation is logged with its name.
  std::shared_ptr<TaskHandle> task_create(std::string name, std::function<boost::asio::awaitable<void>()> op);
  // The running tasks in the order they were started.
  std::vector<std::shared_ptr<TaskHandle>> tasks() const;
  // Cancels the running task `id`; false when no such task runs.
  bool task_stop_id(int id);

 private:
  boost::asio::any_io_executor ex_;
  std::list<std::shared_ptr<TaskHandle>> tasks_;
  int nextTaskId_ = 1;
};

}  // namespace quorvane
