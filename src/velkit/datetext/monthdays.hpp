#pragma once
// Dates fixed by a rule within a month.
#include <date/date.h>

namespace velkit {

// The third Friday of a month (the standard monthly expiration date, before holiday adjustment).
date::year_month_day thirdFriday(date::year y, date::month m);

}  // namespace velkit
