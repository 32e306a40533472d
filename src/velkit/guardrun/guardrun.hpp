#pragma once
// Top-level runner of a program on one event loop: schedules the main operations as tasks, runs
// the loop until it is stopped or Ctrl-C arrives, cancels and waits for every task on Ctrl-C,
// and always closes the loop.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkit {

// Ctrl-C (SIGINT) ended a run of the loop.
struct KeyboardInterrupt : std::runtime_error {
  KeyboardInterrupt() : std::runtime_error("keyboard interrupt") {}
};

// A request to end the program with `code` as its exit status; the top of the program turns it
// into the process's exit status.
struct SystemExit : std::runtime_error {
  explicit SystemExit(int code) : std::runtime_error("exit " + std::to_string(code)), code(code) {}
  int code;
};

// The loop is closed and takes no more work.
struct LoopClosed : std::runtime_error {
  LoopClosed() : std::runtime_error("the event loop is closed") {}
};

class Loop;

// A failure that no task or waiter took up.
struct LoopContext {
  std::string message;
  std::exception_ptr exception;  // may be empty
  std::string task;              // name of the task it came from, if any
};

using ExceptionHandler = std::function<void(Loop&, const LoopContext&)>;

// An operation scheduled on a loop. Owned jointly by the loop (while pending) and its holders.
// A failure nobody takes up goes to the loop's exception handler; a task ending with SystemExit
// or KeyboardInterrupt ends the loop's run with it.
class Task {
 public:
  const std::string& name() const { return name_; }
  bool done() const { return done_; }
  bool cancelled() const;  // ended by cancellation
  std::exception_ptr exception() const { return error_; }
  // Requests cancellation: the awaited operation ends with operation_aborted. Loop thread only.
  void cancel();
  // Called with the task once it is done (at once when it already is). Registering one means the
  // failure is taken up: it is not reported to the loop's exception handler.
  void addDoneCallback(std::function<void(Task&)> cb);

 private:
  friend class Loop;
  explicit Task(std::string name) : name_(std::move(name)) {}
  void finish(Loop& loop, std::exception_ptr e);

  std::string name_;
  bool done_ = false;
  std::exception_ptr error_;
  boost::asio::cancellation_signal signal_;
  std::vector<std::function<void(Task&)>> callbacks_;
};

// One single-threaded event loop with a registry of its tasks.
class Loop {
 public:
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  boost::asio::io_context& context() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Schedules `op` as a task; it starts when the loop runs. Throws LoopClosed after close().
  std::shared_ptr<Task> createTask(boost::asio::awaitable<void> op, std::string name = "");
  // Tasks not yet done, in creation order.
  std::vector<std::shared_ptr<Task>> allTasks() const;

  // Catches SIGINT from now on (unless it was ignored at start, or the program takes it): one
  // that arrives before the loop runs ends its next run. runForever does it at the latest.
  void catchInterrupts();
  // The program takes SIGINT itself from now on: the loop catches none, and the program calls
  // interrupt() where one arrived. Call it before catchInterrupts or the first run.
  void leaveInterruptsToProgram() { programInterrupts_ = true; }
  // Ends the loop's current run as SIGINT does (runForever throws KeyboardInterrupt), or its
  // next run when none is under way; each call ends one run. Loop thread only.
  void interrupt();
  // Runs until stop(); throws KeyboardInterrupt when SIGINT ends the run.
  void runForever();
  // Runs until `op` has completed; its failure is rethrown.
  void runUntilComplete(boost::asio::awaitable<void> op);
  void stop();
  bool isClosed() const { return closed_; }
  void close();

  // Closes the asynchronous sequences still open on the loop (none are kept in this runtime).
  boost::asio::awaitable<void> shutdownAsyncgens();

  void setExceptionHandler(ExceptionHandler h);  // empty: the default handler
  void callExceptionHandler(const LoopContext& context);
  void defaultExceptionHandler(const LoopContext& context);  // logs the context at error level

 private:
  friend class Task;
  void taskDone(const Task* task);

  boost::asio::io_context io_{1};
  std::optional<boost::asio::signal_set> signals_;
  bool interrupted_ = false;
  bool programInterrupts_ = false;
  bool running_ = false;           // within runForever
  bool pendingInterrupt_ = false;  // interrupt() outside a run
  bool closed_ = false;
  ExceptionHandler handler_;
  mutable std::mutex mu_;  // guards tasks_ and taskCount_: tasks may be created from other threads
  std::vector<std::shared_ptr<Task>> tasks_;
  std::size_t taskCount_ = 0;
};

// The calling thread's loop: the same one on every request until it is closed; a request on a
// thread without an open loop makes a new one (through the installed factory, if any).
std::shared_ptr<Loop> currentLoop();
void setLoopFactory(std::function<std::shared_ptr<Loop>()> factory);  // empty: plain loops

// The process-wide task starter (`create_task`). guardrun installs one bound to its loop when
// none is installed; it refuses to schedule once that loop is closed.
using TaskStarter = std::function<std::shared_ptr<Task>(boost::asio::awaitable<void>)>;
bool hasTaskStarter();
void setTaskStarter(TaskStarter starter);  // empty: none
std::shared_ptr<Task> createTask(boost::asio::awaitable<void> op);  // throws when none is installed

// An alternative loop implementation is installed by calling it. None is built in.
using LoopInstaller = std::function<void()>;
LoopInstaller defaultCustomLoop();

// Where the runner's own lines go ("Done!", "Caught exit request. Canceling tasks...", "Not
// done..."): standard output unless a program installs another writer; empty restores that.
using RunnerOutput = std::function<void(const std::string&)>;
void setRunnerOutput(RunnerOutput out);

// Runs the program's main operation(s) on the calling thread's loop (see the top of this file).
// Prints "Done!" at the end; a failure or SystemExit that ended the run reaches the caller.
void guardrun(boost::asio::awaitable<void> main, LoopInstaller customloop = defaultCustomLoop());
void guardrun(std::vector<boost::asio::awaitable<void>> main, LoopInstaller customloop = defaultCustomLoop());

// Cancels every pending task of the calling thread's loop and runs the loop until all have
// finished; Ctrl-C meanwhile throws SystemExit(1).
void shutdown();

// Drops contexts whose failure is a cancellation; passes the others to the default handler.
void shutdown_exception_handler(Loop& loop, const LoopContext& context);

}  // namespace velkit
