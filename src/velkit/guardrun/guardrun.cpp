/*
 * Runs coroutines as tasks on an event loop until it is stopped, and winds them down on Ctrl-C.
 * Loop::createTask() lists a task and spawns it; Task::finish() takes it off the list, runs its
 * callbacks and lets an exit request escape through io_.run() and runForever(). guardrun() starts
 * the tasks, runs the loop, then closes it and passes on what failed; on KeyboardInterrupt it
 * first calls shutdown(), which cancels the listed tasks and runs the same loop again until they
 * have finished. The task list and the process-wide slots have their own mutexes.
 */
#include "velkit/guardrun/guardrun.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <csignal>
#include <iostream>
#include <utility>

#include "velkit/errors.hpp"
#include "velkit/start_signals.hpp"

namespace velkit {

namespace asio = boost::asio;

// ---- Task ----

bool Task::cancelled() const { return done_ && isCancellation(error_); }

void Task::cancel() {
  if (!done_) signal_.emit(asio::cancellation_type::terminal);
}

void Task::addDoneCallback(std::function<void(Task&)> cb) {
  if (done_) cb(*this);
  else callbacks_.push_back(std::move(cb));
}

namespace {

// An exit request or Ctrl-C raised inside a task ends the loop's run instead of the task alone.
bool endsTheRun(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const SystemExit&) {
    return true;
  } catch (const KeyboardInterrupt&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void Task::finish(Loop& loop, std::exception_ptr e) {
  // Set before the callbacks run, so that a callback added by one of them runs at once instead of
  // waiting in a list that is no longer walked.
  done_ = true;
  error_ = e;
  loop.taskDone(this);
  bool taken = !callbacks_.empty();
  auto callbacks = std::move(callbacks_);
  callbacks_.clear();
  for (auto& cb : callbacks) cb(*this);
  // Thrown inside a completion handler, so it comes out of io_.run(). It waits for the callbacks,
  // which would otherwise be skipped.
  if (endsTheRun(e)) std::rethrow_exception(e);
  // A registered callback counts as taking the failure, so only a failure without one is reported.
  if (!taken && e && !isCancellation(e)) loop.callExceptionHandler({"Task exception was never retrieved", e, name_});
}

// ---- Loop ----

Loop::Loop() = default;
Loop::~Loop() = default;

std::shared_ptr<Task> Loop::createTask(asio::awaitable<void> op, std::string name) {
  if (closed_) throw LoopClosed();
  if (!op.valid()) throw ValueError("not an asynchronous operation");
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(mu_);
    task.reset(new Task(name.empty() ? "Task-" + std::to_string(++taskCount_) : std::move(name)));
    tasks_.push_back(task);
  }
  // Spawned after mu_ is released, because finish() locks it again through taskDone(). The
  // handler's copy of `task` keeps the Task and its cancellation signal alive while the operation
  // can still use the slot.
  asio::co_spawn(io_, std::move(op),
                 asio::bind_cancellation_slot(task->signal_.slot(),
                                              [this, task](std::exception_ptr e) { task->finish(*this, e); }));
  return task;
}

std::vector<std::shared_ptr<Task>> Loop::allTasks() const {
  std::lock_guard lock(mu_);
  return tasks_;
}

void Loop::taskDone(const Task* task) {
  std::lock_guard lock(mu_);
  std::erase_if(tasks_, [task](const auto& t) { return t.get() == task; });
}

void Loop::catchInterrupts() {
  if (signals_ || programInterrupts_) return;
  signals_.emplace(io_);
  if (!ignoredAtStart(SIGINT)) signals_->add(SIGINT);
}

void Loop::runForever() {
  if (closed_) throw LoopClosed();
  catchInterrupts();
  interrupted_ = false;
  if (signals_)
    signals_->async_wait([this](const boost::system::error_code& ec, int) {
      // A wait cancelled at the end of one run may complete only in the next, with an error code,
      // and must not end that run.
      if (!ec) interrupt();
    });
  // One that came before the run ends it once the steps already queued have had their turn.
  if (std::exchange(pendingInterrupt_, false)) asio::post(io_, [this] { interrupt(); });
  auto work = asio::make_work_guard(io_);  // idle is not the end of the run: only stop() is
  // Without this, run() would return at once after an earlier stop(); it also means that a stop()
  // made before the run has no effect.
  io_.restart();
  running_ = true;
  try {
    io_.run();
  } catch (...) {
    running_ = false;
    if (signals_) signals_->cancel();
    throw;
  }
  running_ = false;
  if (signals_) signals_->cancel();
  if (interrupted_) throw KeyboardInterrupt();
}

void Loop::interrupt() {
  if (!running_) {
    pendingInterrupt_ = true;
    return;
  }
  interrupted_ = true;
  io_.stop();
}

void Loop::runUntilComplete(asio::awaitable<void> op) {
  if (closed_) throw LoopClosed();
  struct State {
    bool done = false;
    std::exception_ptr error;
  };
  // Shared with the handler, which can outlive this call when another handler's exception leaves
  // io_.run().
  auto st = std::make_shared<State>();
  asio::co_spawn(io_, std::move(op), [this, st](std::exception_ptr e) {
    st->done = true;
    st->error = e;
    io_.stop();
  });
  // A stop() from elsewhere can end a run before `op` is done, so the loop is restarted until it
  // is.
  while (!st->done) {
    io_.restart();
    io_.run();
  }
  if (st->error) std::rethrow_exception(st->error);
}

void Loop::stop() { io_.stop(); }

void Loop::close() {
  if (closed_) return;
  closed_ = true;
  signals_.reset();  // SIGINT gets its default action back
}

asio::awaitable<void> Loop::shutdownAsyncgens() { co_return; }

void Loop::setExceptionHandler(ExceptionHandler h) { handler_ = std::move(h); }

void Loop::callExceptionHandler(const LoopContext& context) {
  if (!handler_) return defaultExceptionHandler(context);
  try {
    handler_(*this, context);
  } catch (...) {
    spdlog::error("Unhandled error in exception handler: {}", describe(std::current_exception()));
    defaultExceptionHandler(context);
  }
}

void Loop::defaultExceptionHandler(const LoopContext& context) {
  std::string text = context.message;
  if (!context.task.empty()) text += " [" + context.task + "]";
  if (context.exception) text += ": " + describe(context.exception);
  spdlog::error("{}", text);
}

// ---- process-wide slots ----

namespace {

std::mutex slotsMu;
std::function<std::shared_ptr<Loop>()> loopFactory;
TaskStarter taskStarter;

}  // namespace

std::shared_ptr<Loop> currentLoop() {
  thread_local std::shared_ptr<Loop> loop;
  if (!loop || loop->isClosed()) {
    std::function<std::shared_ptr<Loop>()> factory;
    {
      std::lock_guard lock(slotsMu);
      factory = loopFactory;
    }
    // Called without the lock, so the factory may itself use the slots. A closed loop is replaced
    // here, which lets the thread start another run.
    loop = factory ? factory() : std::make_shared<Loop>();
  }
  return loop;
}

void setLoopFactory(std::function<std::shared_ptr<Loop>()> factory) {
  std::lock_guard lock(slotsMu);
  loopFactory = std::move(factory);
}

bool hasTaskStarter() {
  std::lock_guard lock(slotsMu);
  return static_cast<bool>(taskStarter);
}

void setTaskStarter(TaskStarter starter) {
  std::lock_guard lock(slotsMu);
  taskStarter = std::move(starter);
}

std::shared_ptr<Task> createTask(asio::awaitable<void> op) {
  TaskStarter starter;
  {
    std::lock_guard lock(slotsMu);
    starter = taskStarter;
  }
  if (!starter) throw AssertionFailure("no task starter is installed");
  return starter(std::move(op));
}

LoopInstaller defaultCustomLoop() { return {}; }

// ---- runner ----

namespace {
std::mutex outputMu;
RunnerOutput runnerOutput;

// Writes one of the runner's own lines.
void say(const std::string& line) {
  RunnerOutput out;
  {
    std::lock_guard lock(outputMu);
    out = runnerOutput;
  }
  if (out) out(line);
  else std::cout << line << std::endl;
}
}  // namespace

void setRunnerOutput(RunnerOutput out) {
  std::lock_guard lock(outputMu);
  runnerOutput = std::move(out);
}

void guardrun(asio::awaitable<void> main, LoopInstaller customloop) {
  std::vector<asio::awaitable<void>> ops;
  ops.push_back(std::move(main));
  guardrun(std::move(ops), std::move(customloop));
}

void guardrun(std::vector<asio::awaitable<void>> main, LoopInstaller customloop) {
  // Runs first because it may install the loop factory that currentLoop() asks when this thread
  // has no open loop.
  if (customloop) customloop();
  auto loop = currentLoop();
  {
    std::lock_guard lock(slotsMu);
    // Holds the loop weakly: the loop goes with its thread at exit, before the worker pool waits
    // for its jobs, and its going aborts the transfers still open to it.
    if (!taskStarter)
      taskStarter = [weak = std::weak_ptr<Loop>(loop)](asio::awaitable<void> op) {
        auto bound = weak.lock();
        if (!bound) throw LoopClosed();
        return bound->createTask(std::move(op));
      };
  }
  for (auto& op : main) loop->createTask(std::move(op));

  std::exception_ptr failure;
  try {
    // The outer try also covers shutdown(), which throws SystemExit on a further Ctrl-C; the
    // failure is held until the loop is closed.
    try {
      loop->runForever();
    } catch (const KeyboardInterrupt&) {
      shutdown();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  loop->runUntilComplete(loop->shutdownAsyncgens());
  loop->close();
  say("Done!");
  if (failure) std::rethrow_exception(failure);
}

void shutdown() {
  auto loop = currentLoop();
  say("Caught exit request. Canceling tasks...");
  loop->setExceptionHandler(shutdown_exception_handler);

  // Every pending task combined: done when all are; reaching done stops the loop.
  struct Gathered {
    std::size_t remaining = 0;
    bool done() const { return remaining == 0; }
  };
  auto pending = loop->allTasks();
  auto gathered = std::make_shared<Gathered>();
  // Set before the callbacks are added, since one added to a finished task counts down at once.
  gathered->remaining = pending.size();
  // The loop is held as a plain pointer: it owns the tasks and they own the callbacks, so a shared
  // one would form a cycle.
  for (auto& t : pending)
    t->addDoneCallback([gathered, raw = loop.get()](Task&) {
      if (--gathered->remaining == 0) raw->stop();
    });
  for (auto& t : pending) t->cancel();

  // The count is tested before each run, as a stop() made before runForever() would be lost; with
  // no pending task the loop is not run at all.
  while (!gathered->done() && !loop->isClosed()) {
    say("Not done...");
    try {
      loop->runForever();
    } catch (const KeyboardInterrupt&) {
      throw SystemExit(1);
    }
  }
}

void shutdown_exception_handler(Loop& loop, const LoopContext& context) {
  // Cancellations are expected during shutdown and dropped; a context without an exception is
  // still logged.
  if (!context.exception || !isCancellation(context.exception)) loop.defaultExceptionHandler(context);
}

}  // namespace velkit
