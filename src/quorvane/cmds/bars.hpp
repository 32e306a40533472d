#pragma once
// Historical bars as commands use them: the request's duration text and the bar table.
#include <string>
#include <vector>

#include "quorvane/core/broker.hpp"
#include "velkit/table/table.hpp"

namespace quorvane {

// Whole days up to 365 as "N D", longer spans as whole years "N Y" (rounded up).
std::string calcDuration(long long backDays);

// The most bars `barSeconds` long a request may count back from `now`, its span taken as
// calcDuration takes it, without reaching before the first supported date.
long long mostBarsBack(long long barSeconds, TimePoint now);
// Throws velkit::ValueError, naming argument `field`, the count and the supported dates, when
// `count` bars `barSeconds` long reach from `now` back before the first supported date.
void requireBarsWithinSupportedDates(const std::string& field, long long count, long long barSeconds, TimePoint now);

// The bar table: one row per bar, columns as the broker's bar record (date, open, high, low,
// close, volume, average, barCount); intraday times carry the exchange zone, daily bars are
// dates. A numeric column of whole numbers becomes integers.
velkit::Table barTable(const std::vector<BarData>& bars);

// Drops the zone of the "date" column, keeping each wall-clock time; a table whose "date" is
// missing or holds anything but zoned times is left as it is.
velkit::Table& stripTz(velkit::Table& df);

}  // namespace quorvane
