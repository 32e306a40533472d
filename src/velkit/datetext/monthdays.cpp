/*
 * Picks a month's third Friday with the date library's indexed weekday.
 */
#include "velkit/datetext/monthdays.hpp"

namespace velkit {

date::year_month_day thirdFriday(date::year y, date::month m) { return date::year_month_day{y / m / date::Friday[3]}; }

}  // namespace velkit
