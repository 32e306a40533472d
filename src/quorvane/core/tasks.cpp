#include "quorvane/core/tasks.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <set>

#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/log_origin.hpp"

namespace quorvane {

namespace asio = boost::asio;

namespace {

void logFailure(std::string_view what, const TaskHandle& t, const std::exception_ptr& e) {
  spdlog::error("[{} :: {}] {}: {}", t.name, t.id, what, velkit::describe(e));
}

asio::awaitable<void> runOnce(Tasks::Operation op, const SessionStop& stop) {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
  co_await velkit::throwIfCancelled();  // stopped before its first turn: never made
  stop.throwIfRequested();              // nor made once the session is ending
  auto run = op();
  co_await std::move(run);
}

asio::awaitable<void> runRecurring(std::shared_ptr<TaskHandle> task, Tasks::Operation factory,
                                   velkit::BGSchedule schedule, velkit::TimePoint first, const SessionStop& stop) {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
  co_await velkit::sleepUntil(first);
  for (long long done = 0;;) {
    stop.throwIfRequested();  // no run starts once the session is ending
    try {
      auto run = factory();
      co_await std::move(run);
    } catch (...) {
      velkit::rethrowIfCancelled(std::current_exception());
      logFailure("Task run failed", *task, std::current_exception());
    }
    if (!schedule.another(++done)) break;
    co_await asio::post(ex, asio::use_awaitable);  // a run that never suspends still lets others in
    co_await velkit::sleepUntil(velkit::clock().now() + schedule.pause);
  }
}

// Cancels `t` when it still runs; held over the emit, within which it may end.
void stop(std::shared_ptr<TaskHandle> t) {
  if (!t->done) t->cancel->emit(asio::cancellation_type::all);
}

}  // namespace

Tasks::Tasks(asio::any_io_executor ex, const SessionStop& stop) : ex_(std::move(ex)), stop_(stop) {}

bool Tasks::closed() const { return stopping_ || stop_.requested(); }

Tasks::~Tasks() {
  for (const auto& t : tasks()) {
    try {
      stop(t);
    } catch (...) {  // a task that fails to stop must not end the process from a destructor
      logFailure("Stopping task failed", *t, std::current_exception());
    }
  }
}

std::shared_ptr<TaskHandle> Tasks::listed(std::string name) {
  auto h = std::make_shared<TaskHandle>();
  h->name = std::move(name);
  h->id = nextTaskId_++;
  h->cancel = std::make_shared<asio::cancellation_signal>();
  tasks_->push_back(h);
  return h;
}

void Tasks::spawn(const std::shared_ptr<TaskHandle>& h, asio::awaitable<void> body, std::string origin) {
  if (origin.empty()) origin = h->label();
  auto ex = velkit::withLogOrigin(
      ex_, velkit::LogOrigin::make(std::move(origin), velkit::LogOrigin::Kind::background));
  std::weak_ptr<List> list = tasks_;
  // The ending keeps the signal alive: the coroutine stays bound to its slot until it ends. A stop
  // emitted from outside the loop's run reaches the coroutine through a step queued on the loop,
  // which holds co_spawn's part of the signal: the signal goes on a step queued after it.
  auto ended = [list, h, signal = h->cancel, loop = ex_](std::exception_ptr e) mutable {
    h->done = true;
    if (e && !velkit::isCancellation(e)) logFailure("Task failed", *h, e);
    if (auto l = list.lock()) l->remove(h);
    h->ended.signal();
    asio::post(loop, [signal = std::move(signal)] {});
  };
  // The ending runs under the task's origin too: its failure is the task's.
  asio::co_spawn(ex, std::move(body), asio::bind_cancellation_slot(h->cancel->slot(), std::move(ended)));
  if (closed()) stop(h);  // never made
}

std::shared_ptr<TaskHandle> Tasks::task_create(std::string name, Operation op, std::string origin) {
  auto h = listed(std::move(name));
  spawn(h, runOnce(std::move(op), stop_), std::move(origin));
  return h;
}

std::shared_ptr<TaskHandle> Tasks::task_create(std::string name, Operation factory, velkit::BGSchedule schedule) {
  auto h = listed(std::move(name));
  auto first = schedule.firstRun(velkit::clock().now());
  spawn(h, runRecurring(h, std::move(factory), std::move(schedule), first, stop_), {});
  return h;
}

std::vector<std::shared_ptr<TaskHandle>> Tasks::tasks() const { return {tasks_->begin(), tasks_->end()}; }

bool Tasks::task_stop_id(int id) {
  for (auto& t : *tasks_)
    if (t->id == id && !t->done) {
      stop(t);
      return true;
    }
  return false;
}

asio::awaitable<bool> Tasks::stopAll(std::chrono::steady_clock::duration limit) {
  // Each task is cancelled once: a task that handles its cancellation may still wait on its
  // own ending. The list is read again after each ending, for what a task started on its way out.
  stopping_ = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::set<int> stopped;
  for (auto running = tasks(); !running.empty(); running = tasks()) {
    for (const auto& t : running)
      if (stopped.insert(t->id).second) stop(t);
    if (!co_await running.front()->ended.wait(deadline - std::chrono::steady_clock::now())) {
      std::string names;
      for (const auto& t : tasks()) names += (names.empty() ? "" : ", ") + t->label();
      spdlog::warn("Still running {} s after they were stopped, left as they are: {}",
                   std::chrono::duration<double>(limit).count(), names);
      co_return false;
    }
  }
  co_return true;
}

bool Tasks::task_stop_id(std::string_view id) {
  int n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (id.empty() || ec != std::errc() || end != id.data() + id.size() || id.front() == '-') return false;
  return task_stop_id(n);
}

}  // namespace quorvane
