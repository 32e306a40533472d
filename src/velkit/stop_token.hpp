#pragma once
// A stop that a long computation asks between its items: a view of a flag its owner sets
// (possibly from a signal handler, on any thread). A token made with no flag never stops.
#include <atomic>

namespace velkit {

class StopToken {
 public:
  StopToken() = default;
  // Stops once `flag` is non-zero; the flag outlives every token made of it.
  explicit StopToken(const std::atomic<int>* flag) : flag_(flag) {}

  bool stopRequested() const noexcept { return flag_ && flag_->load(std::memory_order_relaxed) != 0; }
  // Throws operation_aborted once the stop is requested.
  void throwIfStopped() const;

 private:
  const std::atomic<int>* flag_ = nullptr;
};

}  // namespace velkit
