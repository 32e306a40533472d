/*
 * Turns a loosely typed period word into a row of a fixed table by trying an exact key, then a
 * prefix match in table order, then the first row.
 */
#include "quorvane/cmds/quotes/yahoo/moneytide_periods.hpp"

#include <algorithm>
#include <cctype>

namespace quorvane {

const std::vector<std::pair<std::string, PeriodRow>> PERIOD_CONFIG = {
    {"1d", {"1d", "1m", "Today (1m bars)"}},
    {"2d", {"2d", "5m", "Last 2 days (5m bars)"}},
    {"5d", {"5d", "15m", "Last 5 days (15m bars)"}},
    {"1w", {"1wk", "30m", "Last week (30m bars)"}},
    {"1mo", {"1mo", "1h", "Last month (1h bars)"}},
    {"3mo", {"3mo", "1d", "Last 3 months (daily bars)"}},
    {"6mo", {"6mo", "1d", "Last 6 months (daily bars)"}},
    {"1y", {"1y", "1d", "Last year (daily bars)"}},
};

const PeriodRow& _pick_config(const std::string& raw) {
  // The result refers into the table, so callers need not copy it.
  const PeriodRow& fallback = PERIOD_CONFIG.front().second;
  if (raw.empty()) return fallback;
  std::string r = raw;
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  r.erase(r.begin(), std::find_if_not(r.begin(), r.end(), blank));
  r.erase(std::find_if_not(r.rbegin(), r.rend(), blank).base(), r.end());
  for (const auto& [key, row] : PERIOD_CONFIG)
    if (key == r) return row;
  // Table order settles ties: "1" gives "1d", while "1m" gives "1mo". Blank input is empty after
  // trimming and so matches the first key.
  for (const auto& [key, row] : PERIOD_CONFIG)
    if (key.starts_with(r) || r.starts_with(key)) return row;
  return fallback;
}

}  // namespace quorvane
