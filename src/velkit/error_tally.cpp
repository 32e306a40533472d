#include "velkit/error_tally.hpp"

namespace velkit {

void ErrorTally::log(const spdlog::details::log_msg& msg) {
  if (msg.level >= spdlog::level::err && msg.level != spdlog::level::off) count_.fetch_add(1, std::memory_order_relaxed);
}

const std::shared_ptr<ErrorTally>& errorTally() {
  static const auto tally = std::make_shared<ErrorTally>();
  return tally;
}

}  // namespace velkit
