#pragma once
// What the Yahoo research commands share: the symbol rule, the result envelope with its date,
// the error maps, and guarded sections of a blocking fetch.
#include <date/date.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <string>
#include <string_view>

#include "velkit/errors.hpp"
#include "velkit/value.hpp"

namespace quorvane::research {

using velkit::Value;

inline constexpr const char* kSource = "tickerwell";

// The symbol field upper-cased and trimmed of white space at both ends ("" stays "").
std::string normalizeSymbol(const std::string& field);

// {"error": "Symbol is required. Usage: <usage>"}.
Value symbolRequired(std::string_view usage);

// {"symbol": symbol, "error": message}: a fetch that found nothing.
Value noDataError(const std::string& symbol, const std::string& message);

// {"symbol", "source": "tickerwell", "as_of": "YYYY-MM-DD" of `asOf`}; the command's own keys follow.
Value envelope(const std::string& symbol, date::year_month_day asOf);

// Runs one reading of a fetch: an ordinary failure inside it is logged as the warning
// "[<command>] tickerwell <section> failed: <message>" and ends that section only.
template <class F>
void guardedSection(std::string_view command, std::string_view section, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    velkit::rethrowIfCancelled(std::current_exception());
    spdlog::warn("[{}] tickerwell {} failed: {}", command, section, e.what());
  }
}

}  // namespace quorvane::research
