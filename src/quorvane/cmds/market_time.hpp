#pragma once
// US/Eastern market time for commands.
#include <chrono>
#include <date/date.h>
#include <date/tz.h>

namespace quorvane {

// The current instant as a US/Eastern zoned time.
date::zoned_time<std::chrono::system_clock::duration> easternNow();

// Resolves a US/Eastern local time the "compatible" way: a time skipped by a daylight-saving
// change moves forward by the gap; a time that occurs twice takes the earlier instant.
std::chrono::system_clock::time_point easternToSys(date::local_time<std::chrono::system_clock::duration> lt);

// The first date whose options still trade at the US/Eastern time `now`: its own date before
// 16:00, the next day from 16:00.
date::year_month_day optionTradingDay(date::local_time<std::chrono::system_clock::duration> now);

// A YYYYMMDD text as a valid calendar date; throws velkit::ValueError otherwise.
date::year_month_day parseYmd(const std::string& text);

// YYYYMMDD of a calendar date.
std::string ymdText(date::year_month_day d);

}  // namespace quorvane
