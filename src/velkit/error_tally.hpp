#pragma once
// A log sink that counts the records at error level or above, so a caller can tell whether
// anything logged an error while it ran.
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace velkit {

class ErrorTally final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // Records at error level or above (critical among them) since the start.
  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// The process-wide tally; it counts once added to a logger's sinks.
const std::shared_ptr<ErrorTally>& errorTally();

}  // namespace velkit
