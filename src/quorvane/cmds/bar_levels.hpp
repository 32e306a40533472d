#pragma once
// Price levels from rows of a bar indicator table.
#include <string>
#include <vector>

#include "quorvane/core/price_levels.hpp"
#include "velkit/table/table.hpp"

namespace quorvane {

// Collects the levels of one run over bars of `barDiffSec` seconds.
struct BarLevels {
  long long barDiffSec = 0;
  std::vector<LevelLevels> levels;

  // Appends the levels of one row, in column order: the moving averages (labelled "sma", the
  // window as look-back) when populateSMA; from 1800-second bars on, "<prefix> <desc>" for
  // open and the Bollinger bands, and for high, low, close and average when the row is not
  // today. Missing cells give nothing.
  void buildLevelsFromRow(const velkit::Record& row, const std::string& desc, bool populateSMA = true,
                          bool isToday = false);
};

}  // namespace quorvane
