#pragma once
// The calendar service (economic, earnings and IPO calendars), reached as the run's settings say.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/clients/service_error.hpp"
#include "quorvane/clients/service_run.hpp"
#include "velkit/value.hpp"

namespace quorvane::clients {

inline constexpr const char* kFinnhubCalendarPath = "/api/v1/calendar";

using Query = std::vector<std::pair<std::string, std::string>>;

// GET <finnhubUrl>/api/v1/calendar/<endpoint> with `params` followed by "token" (values
// URL-encoded), following no redirect, each phase limited to finnhubPhaseTimeout, through the
// run (a service the run already closed fails at once). Answers the
// decoded body of a 200 answer (a map, or null for a JSON null). A failure throws ServiceError, its message being the text the calendar command shows: NotConfigured
// without a token ("FINNHUB_KEY not configured"; nothing is sent); Refused for 401 ("Invalid API
// key"), 403 ("API access forbidden"), 429 ("Rate limited, try again later") and any other
// status ("API error: <status>"); Timeout ("Request timed out"); Transport ("Network error");
// Unreadable for a 200 body that is not JSON, or JSON other than a map or null.
boost::asio::awaitable<velkit::Value> fetchFinnhubCalendar(ServiceRunPtr run, std::string endpoint, Query params);

}  // namespace quorvane::clients
