#pragma once
// Indicator columns of a bar table: change, moving averages with marks, Bollinger bands and
// z-score, range and average true range, then the whole table rounded to the price digits.
#include <optional>
#include <string>
#include <vector>

#include "velkit/table/table.hpp"

namespace quorvane {

// A column of numbers; NaN marks a missing value.
using Series = std::vector<double>;

// The numbers of a column: bools, integers and reals as doubles, anything else missing.
Series seriesOf(const velkit::Column& cells);

// Mean over the n values ending at each row; missing unless all n are present.
Series rollingMean(const Series& values, int n);
// Population standard deviation over the n values ending at each row; missing likewise.
Series rollingStd(const Series& values, int n);

// Wilder moving average: exponential with alpha 1/n, no bias adjustment; missing values are
// skipped; missing until n present values have been seen.
Series wwma(const Series& values, int n);
// Average true range of a table with high, low and close: wwma of the row's largest of
// |high - low|, |high - previous close| and |low - previous close| (those present).
Series atr(const velkit::Table& df, int n = 14);
// One column per multiplier k, named prefix + k: the window mean plus k standard deviations.
velkit::Table bollinger_bands(const Series& series, int length = 20, const std::vector<double>& num_stds = {2, 0, -2},
                              const std::string& prefix = "");
// (value - window mean) / window standard deviation; missing where the window is not full.
Series bollinger_zscore(const Series& series, int length = 20);

// Price digits when the instrument's are unknown.
inline constexpr int kDefaultPriceDigits = 2;

// Rounds half to even at `digits` decimals, as Python's round.
double roundDigits(double x, int digits);

// Appends the indicator columns (diff; sma_N and N± for N in 5, 10, 20, 30, 60, 220, 325;
// bb_2, bb_0, bb_-2; bb_zscore; range; atr) and rounds every real column to `digits`
// (kDefaultPriceDigits when nothing). Marks compare the close as delivered with the rounded
// average.
void addBarIndicators(velkit::Table& bars, std::optional<int> digits);

// The moving-average windows, in column order.
inline const std::vector<int> kSmaWindows = {5, 10, 20, 30, 60, 220, 325};

}  // namespace quorvane
