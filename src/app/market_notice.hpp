#pragma once
// The line a start outside a trading session logs: when the market opens next.
#include <optional>
#include <string>

#include "quorvane/core/broker.hpp"

namespace quorvane::app {

// "The market is closed; it opens at YYYY-MM-DD HH:MM US/Eastern (in 1 h 25 min)" at a moment
// outside the regular session of `calendar`; nothing while a session runs.
std::optional<std::string> closedMarketNotice(const BrokerCalendar& calendar, TimePoint now);

}  // namespace quorvane::app
