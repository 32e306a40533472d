#pragma once
// The moments a session can start at. Its start needs the sessions on both sides of it: the
// prices held then close a trading day that has one before it, and a market closed then opens
// again. Near the ends of the supported dates those sessions fall outside them.
#include <optional>
#include <string>

#include "quorvane/core/broker.hpp"

namespace quorvane::app {

struct StartMoments {
  TimePoint first;  // the open of the second trading day of the supported dates
  TimePoint end;    // the open of the last one: a start is before it
};
StartMoments startMoments(const BrokerCalendar& calendar);

// Why a session cannot start at `t`, naming `t` and the first or last moment it can start at
// (US/Eastern); nothing when it can.
std::optional<std::string> startRefusal(const BrokerCalendar& calendar, TimePoint t);

}  // namespace quorvane::app
