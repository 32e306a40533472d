#pragma once
// Small helpers shared by the linkhost sources; not part of the library's interface.
#include <chrono>
#include <exception>
#include <spdlog/spdlog.h>
#include <string_view>

#include "velkit/errors.hpp"

namespace velkit::linkhost_detail {

// A log line at the "exception" level: the message, then the failure's own text.
inline void logException(std::string_view message, const std::exception_ptr& e) {
  spdlog::error("{} [{}]", message, describe(e));
}

inline std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace velkit::linkhost_detail
