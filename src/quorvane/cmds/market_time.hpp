#pragma once
// US/Eastern market time for commands: the present moment and the options' trading day. Dates
// as YYYYMMDD texts and the reading of a US/Eastern wall clock live with the market calendar
// (core/market_calendar.hpp).
#include <chrono>
#include <date/date.h>
#include <date/tz.h>
#include <string>

namespace quorvane {

// The current instant as a US/Eastern zoned time.
date::zoned_time<std::chrono::system_clock::duration> easternNow();

// The first date whose options still trade at the US/Eastern time `now`: its own date before
// 16:00, the next day from 16:00.
date::year_month_day optionTradingDay(date::local_time<std::chrono::system_clock::duration> now);

// Whether `name` names a dated contract whose last day has passed by now (US/Eastern): an option
// or a future dated YYYYMMDD whose date's close has passed, or a future dated YYYYMM whose month
// has ended. Such a contract is no longer listed, so it is said to have expired rather than not
// be found.
bool namesExpiredContract(const std::string& name);

}  // namespace quorvane
