#pragma once
// Where a log record comes from. A log origin is one flow of work: a script line, a background
// task. A coroutine spawned on the executor that withLogOrigin makes runs each of its steps with
// its origin current on the thread, and so do the coroutines it spawns on that executor and the
// operations it awaits; what they log is charged to it (see ErrorTally).
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace velkit {

class LogOrigin : public std::enable_shared_from_this<LogOrigin> {
 public:
  // A foreground origin (a line) answers for its errors itself while it runs; the errors of a
  // background one (a task), or of a foreground one after end(), are loose: its own answer no
  // longer tells of them.
  enum class Kind { foreground, background };

  LogOrigin(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}

  const std::string& name() const { return name_; }
  Kind kind() const { return kind_; }
  // Error records charged to it.
  std::uint64_t errors() const { return errors_.load(std::memory_order_relaxed); }
  void end() { ended_.store(true, std::memory_order_relaxed); }
  // Whether an error charged now would be loose.
  bool loose() const { return kind_ == Kind::background || ended_.load(std::memory_order_relaxed); }

 private:
  friend class ErrorTally;
  std::string name_;
  Kind kind_;
  std::atomic<std::uint64_t> errors_{0};
  std::atomic<bool> ended_{false};
};

// The origin current on this thread; null outside every origin. Origins are held by shared_ptr, so
// that what outlives the current step (a job on another thread) can hold it too.
LogOrigin* currentLogOrigin();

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

}  // namespace velkit
