/*
 * Defines the adjustable wait bound, its display text and the check for a usable two-sided quote.
 */
#include "quorvane/cmds/quote_wait.hpp"

#include <fmt/format.h>

#include "quorvane/core/instruments.hpp"
#include "quorvane/core/quote_view.hpp"

namespace quorvane {

std::chrono::steady_clock::duration quoteWaitTimeout = std::chrono::seconds(10);

std::optional<std::pair<double, double>> twoSidedQuote(const QuoteView& quotes, const std::string& key) {
  auto q = quotes.currentQuote(key);
  // The entry and both sides are tested before either is dereferenced; a zero on one side rejects
  // the whole pair.
  if (!q || !isset(q->first) || !isset(q->second) || *q->first == 0 || *q->second == 0) return std::nullopt;
  return std::pair{*q->first, *q->second};
}

std::string quoteWaitText() {
  return fmt::format("{:g} s", std::chrono::duration<double>(quoteWaitTimeout).count());
}

}  // namespace quorvane
