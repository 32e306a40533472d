#pragma once
// A log sink that counts the records at error level or above and charges each to the log origin
// current where it was logged, so a caller can tell what logged an error: a line itself, or
// something beside it (a background task). Records logged through errorNotice keep their level
// and count for nothing: they report a success or a fallback. Both marks are the logging
// thread's, read when the record reaches the sink: the logger must hand records to its sinks on
// the thread that logs them (a synchronous logger). A record that reaches it on another thread
// counts as a loose error of no origin, notice or not.
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velkit/log_origin.hpp"

namespace velkit {

class ErrorTally final : public spdlog::sinks::sink {
 public:
  // What loose errors of no origin are put down to.
  static constexpr const char* kNoOrigin = LogOrigin::kNoOriginName;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // Error records since the start, notices aside.
  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  // Loose error records since the start: those of a background origin, of a foreground one that
  // has ended, or of none.
  std::uint64_t looseCount() const;
  // The names of the origins of the loose errors after the first `from` (a looseCount() taken
  // earlier), each once, in the order of their first loose error.
  std::vector<std::string> looseOriginsSince(std::uint64_t from) const;

 private:
  std::atomic<std::uint64_t> count_{0};
  mutable std::mutex mu_;
  std::uint64_t loose_ = 0;
  // Origin names, in the order of their first loose error, with the number of their latest.
  // Repeated runs of a task share its name, so the list grows with what failed, not how often.
  std::vector<std::pair<std::string, std::uint64_t>> latest_;
};

// The process-wide tally; it counts once added to a logger's sinks.
const std::shared_ptr<ErrorTally>& errorTally();

namespace detail {
// Set while errorNotice logs.
class NoticeScope {
 public:
  NoticeScope();
  ~NoticeScope();
  NoticeScope(const NoticeScope&) = delete;
  NoticeScope& operator=(const NoticeScope&) = delete;

 private:
  bool before_;
};
}  // namespace detail

// Logs at error level a record that reports a success or a fallback: shown as any error is, and
// counted by no tally.
template <class... Args>
void errorNotice(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  detail::NoticeScope notice;
  spdlog::error(fmt, std::forward<Args>(args)...);
}

}  // namespace velkit
