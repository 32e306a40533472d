#pragma once
// The look-back periods of moneytide: period word -> data period, bar interval and label.
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

struct PeriodRow {
  std::string period;    // the price history's data period
  std::string interval;  // its bar interval
  std::string label;     // for the reader
};

// In matching order: "1d", "2d", "5d", "1w", "1mo", "3mo", "6mo", "1y".
extern const std::vector<std::pair<std::string, PeriodRow>> PERIOD_CONFIG;

// The row of a period word: "" gives "1d"; otherwise the word lower-cased and trimmed, matched
// exactly, else the first key (in table order) that begins with it or that it begins with,
// else "1d".
const PeriodRow& _pick_config(const std::string& raw);

}  // namespace quorvane
