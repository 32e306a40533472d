/*
 * Cleans up a typed symbol and builds the usage, no-data and envelope maps; the caller supplies
 * the envelope's date, so no clock is read here.
 */
#include "quorvane/cmds/quotes/research_envelope.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cctype>

#include "quorvane/cmds/usage_answer.hpp"
#include "velkit/clock.hpp"

namespace quorvane::research {

std::string normalizeSymbol(const std::string& field) {
  std::string s = field;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(s.begin(), s.end(), blank);
  auto last = std::find_if_not(s.rbegin(), s.rend(), blank).base();
  // For text of blanks alone, first is the end and last the beginning; building a string from that
  // reversed range would be invalid, hence the test.
  return first < last ? std::string(first, last) : std::string();
}

Value symbolRequired(std::string_view usage) { return cmds::usageAnswer(usage, "Symbol"); }

Value noDataError(const std::string& symbol, const std::string& message) {
  return Value{{"symbol", symbol}, {"error", message}};
}

Value envelope(const std::string& symbol, date::year_month_day asOf) {
  return Value{{"symbol", symbol}, {"source", kSource}, {"as_of", date::format("%F", asOf)}};
}

}  // namespace quorvane::research
