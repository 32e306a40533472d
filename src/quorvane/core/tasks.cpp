#include "quorvane/core/tasks.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include "velkit/errors.hpp"

namespace quorvane {

namespace asio = boost::asio;

Tasks::~Tasks() {
  for (auto& t : tasks_)
    if (!t->done) t->cancel->emit(asio::cancellation_type::all);
}

std::shared_ptr<TaskHandle> Tasks::task_create(std::string name, std::function<asio::awaitable<void>()> op) {
  auto h = std::make_shared<TaskHandle>();
  h->name = std::move(name);
  h->id = nextTaskId_++;
  h->cancel = std::make_shared<asio::cancellation_signal>();
  tasks_.push_back(h);
  std::weak_ptr<TaskHandle> weak = h;
  asio::co_spawn(ex_, std::move(op)(),
                 asio::bind_cancellation_slot(h->cancel->slot(), [weak, this](std::exception_ptr e) {
                   auto t = weak.lock();
                   if (!t) return;
                   t->done = true;
                   if (e && !velkit::isCancellation(e))
                     spdlog::error("[{}] Task failed: {}", t->name, velkit::describe(e));
                   tasks_.remove(t);
                 }));
  return h;
}

std::vector<std::shared_ptr<TaskHandle>> Tasks::tasks() const { return {tasks_.begin(), tasks_.end()}; }

bool Tasks::task_stop_id(int id) {
  for (auto& t : tasks_)
    if (t->id == id && !t->done) {
      t->cancel->emit(asio::cancellation_type::all);
      return true;
    }
  return false;
}

}  // namespace quorvane
