/*
 * Turns one bar record into price levels: present numeric cells whose column starts with a listed
 * prefix may be appended to `levels`, which is not cleared here, so successive rows accumulate.
 */
#include "quorvane/cmds/bar_levels.hpp"

#include <array>
#include <string_view>

#include "velkit/dispatch.hpp"

namespace quorvane {

namespace {

constexpr std::array<std::string_view, 9> kPopulate = {"open", "high",  "low",   "close", "average",
                                                       "sma",  "bb_2", "bb_0", "bb_-2"};

}  // namespace

void BarLevels::buildLevelsFromRow(const velkit::Record& row, const std::string& desc, bool populateSMA,
                                   bool isToday) {
  for (const auto& [column, cell] : row) {
    if (velkit::isMissing(cell)) continue;
    auto value = velkit::asNumber(cell);
    if (!value) continue;
    for (std::string_view prefix : kPopulate) {
      if (!column.starts_with(prefix)) continue;
      long long lookback = barDiffSec;
      std::string lookbackText;
      if (auto cut = column.find('_'); cut != std::string::npos) {
        auto end = column.find('_', cut + 1);
        // Takes the text between the first underscore and the next, or the end: "sma_20" gives
        // "20" and lookback 20.
        lookbackText = column.substr(cut + 1, end == std::string::npos ? std::string::npos : end - cut - 1);
        lookback = velkit::toInt(lookbackText);
      } else {
        lookbackText = convert_time(barDiffSec);
      }
      // Averages depend on `populateSMA` alone; the rest need bars of at least 1800 seconds, and
      // today's row then yields just its open and bands.
      if (prefix == "sma") {
        if (populateSMA) levels.emplace_back("sma", lookback, lookbackText, *value);
      } else if (barDiffSec >= 1800 && (!isToday || prefix == "open" || prefix.starts_with("bb"))) {
        levels.emplace_back(std::string(prefix) + " " + desc, lookback, lookbackText, *value);
      }
    }
  }
}

}  // namespace quorvane
