/*
 * Cleans up a typed symbol and builds the small result maps that research commands answer with:
 * usage error, envelope and no-data error.
 */
#include "quorvane/cmds/quotes/research_common.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <cctype>

#include "velkit/clock.hpp"

namespace quorvane::research {

std::string normaliseSymbol(std::string_view typed) {
  std::string s(typed);
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // The range is half open; for blank text first meets last and the result is empty.
  std::size_t first = 0, last = s.size();
  while (first < last && blank(s[first])) ++first;
  while (last > first && blank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

velkit::Value symbolRequired(std::string_view usage) {
  return velkit::Value{{"error", "Symbol is required. Usage: " + std::string(usage)}};
}

velkit::Value envelope(const std::string& symbol) {
  // Converted to local time before the floor to days, so the date changes at local midnight.
  auto local = date::current_zone()->to_local(velkit::clock().now());
  return velkit::Value{
      {"symbol", symbol}, {"source", "tickerwell"}, {"as_of", date::format("%Y-%m-%d", date::floor<date::days>(local))}};
}

velkit::Value noData(const std::string& symbol, std::string_view message) {
  return velkit::Value{{"symbol", symbol}, {"error", std::string(message)}};
}

}  // namespace quorvane::research
