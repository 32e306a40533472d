#pragma once
// Waiting for a live quote to show a value, for commands that add a quote and need its price.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "velkit/async.hpp"

namespace quorvane {

class QuoteView;

// The bound on one wait for a live quote's value (10 seconds); tests shorten it.
extern std::chrono::steady_clock::duration quoteWaitTimeout;
// How often a wait looks again.
inline constexpr std::chrono::milliseconds kQuotePoll{3};

// Polls `read` until it answers a value, for at most quoteWaitTimeout; an empty answer after that.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> pollFor(F read) {
  const auto tries = std::max<long long>(1, quoteWaitTimeout / kQuotePoll);
  for (long long i = 0;; ++i) {
    if (auto v = read()) co_return v;
    if (i >= tries) co_return std::invoke_result_t<F>{};
    co_await velkit::sleepFor(kQuotePoll);
  }
}

// The bid and ask of a live quote key when both are set and not zero; nothing otherwise.
std::optional<std::pair<double, double>> twoSidedQuote(const QuoteView& quotes, const std::string& key);

// quoteWaitTimeout as people read it: "10 s", "0.03 s".
std::string quoteWaitText();

}  // namespace quorvane
