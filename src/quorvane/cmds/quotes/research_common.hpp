#pragma once
// What the Yahoo Finance research commands share: the symbol rule, the result envelope, the
// no-data answer and the guarded sections of their blocking fetch.
#include <spdlog/spdlog.h>

#include <exception>
#include <string>
#include <string_view>

#include "velkit/errors.hpp"
#include "velkit/value.hpp"

namespace quorvane::research {

// The typed symbol upper-cased, then trimmed of white space at both ends ("" for none).
std::string normaliseSymbol(std::string_view typed);

// {"error": "Symbol is required. Usage: " + usage}; nothing else, no envelope.
velkit::Value symbolRequired(std::string_view usage);

// {"symbol", "source": "tickerwell", "as_of"}: as_of is today's date on the host's local
// clock, "%Y-%m-%d", read once per call. The command's own keys follow.
velkit::Value envelope(const std::string& symbol);

// {"symbol", "error"}: the answer when the fetch brought nothing.
velkit::Value noData(const std::string& symbol, std::string_view message);

// Runs one reading of a blocking fetch. An ordinary failure inside `body` ends this section
// only: it is logged at warning level as "[<command>] tickerwell <section> failed: <message>"
// and swallowed; what the section stored before failing stays.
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
