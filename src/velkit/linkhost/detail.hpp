#pragma once
// Small helpers shared by the linkhost sources; not part of the library's interface.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <spdlog/spdlog.h>
#include <string_view>

#include "velkit/async.hpp"
#include "velkit/errors.hpp"

namespace velkit::linkhost_detail {

// A log line at the "exception" level: the message, then the failure's own text.
inline void logException(std::string_view message, const std::exception_ptr& e) {
  spdlog::error("{} [{}]", message, describe(e));
}

inline std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// Awaits `op` for at most `limit` seconds; none: no limit.
template <class T>
boost::asio::awaitable<T> within(boost::asio::awaitable<T> op, std::optional<double> limit) {
  if (!limit) co_return co_await std::move(op);
  co_return co_await withTimeout(std::move(op), seconds(*limit));
}

}  // namespace velkit::linkhost_detail
