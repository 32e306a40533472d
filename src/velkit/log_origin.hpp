#pragma once
// Where a log record comes from. A log origin is one flow of work: a script line, a background
// task. What is logged while an origin is current on the thread is charged to it (see
// ErrorTally). Two executors carry origins across the steps of coroutines: withLogOrigin runs
// each function with one origin current; followLogOrigin runs each with the origin that was
// current where the function was handed to it, or where the operation it ends was begun. A
// coroutine spawned on either spawns its own coroutines on it, so their origin follows too;
// jobs of run_blocking are charged to the origin current where they were started.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velkit {

class LogOrigin : public std::enable_shared_from_this<LogOrigin> {
  struct Made {};

 public:
  // A foreground origin (a line) answers for its errors itself while it runs; the errors of a
  // background one (a task), or of a foreground one after end(), are loose: its own answer no
  // longer tells of them.
  enum class Kind { foreground, background };

  // What errors logged outside every origin are put down to.
  static constexpr const char* kNoOriginName = "the session";

  // Origins are always owned by a shared_ptr, so that what outlives the current step (a job on
  // another thread, an executor) can hold the one current there.
  static std::shared_ptr<LogOrigin> make(std::string name, Kind kind) {
    return std::make_shared<LogOrigin>(Made{}, std::move(name), kind, nullptr);
  }
  // A part of `parent`'s work (one command among those a line or a task runs): the errors
  // charged to it are told apart (errors, firstError) and are charged to its parent as well,
  // loose or not as the parent's are. Without a parent it stands for none: its errors are
  // loose errors of the session.
  static std::shared_ptr<LogOrigin> partOf(std::shared_ptr<LogOrigin> parent);
  LogOrigin(Made, std::string name, Kind kind, std::shared_ptr<LogOrigin> parent)
      : name_(std::move(name)), kind_(kind), parent_(std::move(parent)) {}

  // A part's name is its parent's.
  const std::string& name() const { return parent_ ? parent_->name() : name_; }
  Kind kind() const { return kind_; }
  // The origin this is a part of; null for a whole one.
  LogOrigin* parent() const { return parent_.get(); }
  // The text of the first error record charged to it before its end; nothing when none was.
  std::optional<std::string> firstError() const;
  // Error records charged to it, before and after its end.
  std::uint64_t errors() const { return state_.load(std::memory_order_acquire) >> 1; }
  // Ends it and answers the error records charged before: each record charged to it is counted
  // there or is loose, never neither nor both, whatever thread logs it meanwhile. Later calls
  // answer the same.
  std::uint64_t end();
  // Whether an error charged now would be loose.
  bool loose() const { return kind_ == Kind::background || (state_.load(std::memory_order_acquire) & kEnded); }

 private:
  friend class ErrorTally;
  // Charges one error record with its text; answers whether it is loose (a part's own answer
  // is not its parent's).
  bool charge(std::string_view text);

  static constexpr std::uint64_t kEnded = 1;  // the low bit; the count of records above it
  std::string name_;
  Kind kind_;
  std::atomic<std::uint64_t> state_{0};
  std::atomic<std::uint64_t> ownErrors_{0};  // the count at the end
  std::shared_ptr<LogOrigin> parent_;
  mutable std::mutex firstMu_;
  std::optional<std::string> firstError_;
};

// The origin current on this thread; null outside every origin.
LogOrigin* currentLogOrigin();
// The same, held: what outlives the current step may keep it.
std::shared_ptr<LogOrigin> heldLogOrigin();

// Makes `origin` current on this thread for its lifetime (null: none), then restores the one before.
class LogOriginScope {
 public:
  explicit LogOriginScope(LogOrigin* origin);
  ~LogOriginScope();
  LogOriginScope(const LogOriginScope&) = delete;
  LogOriginScope& operator=(const LogOriginScope&) = delete;

 private:
  LogOrigin* before_;
};

// `ex` running each function it is given with `origin` current.
boost::asio::any_io_executor withLogOrigin(boost::asio::any_io_executor ex, std::shared_ptr<LogOrigin> origin);

// `ex` running each function it is given with the origin current where it was given, or where
// the operation whose ending it is was begun. A coroutine spawned on it takes the origin of
// whoever resumes it; withCurrentLogOrigin sets one for what a coroutine awaits.
boost::asio::any_io_executor followLogOrigin(boost::asio::any_io_executor ex);

// Whether `ex` is one of followLogOrigin's.
bool followsLogOrigin(const boost::asio::any_io_executor& ex);

// Awaits `op` with `origin` current on its steps: what it logs, spawns on its executor, or starts
// on the worker pool is charged to the origin. Within a coroutine on an executor of
// followLogOrigin's `op` is awaited at once; elsewhere it is spawned on one.
template <class T>
boost::asio::awaitable<T> withCurrentLogOrigin(std::shared_ptr<LogOrigin> origin, boost::asio::awaitable<T> op) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  if (!followsLogOrigin(ex)) {
    co_return co_await asio::co_spawn(followLogOrigin(ex), withCurrentLogOrigin(std::move(origin), std::move(op)),
                                      asio::use_awaitable);
  }
  // Each step of the coroutine this runs in ends on the executor, which then puts back the
  // origin current before the step: the scope holds for the steps of `op` alone.
  LogOriginScope current(origin.get());
  co_return co_await std::move(op);
}

}  // namespace velkit
