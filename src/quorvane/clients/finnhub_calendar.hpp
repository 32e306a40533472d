#pragma once
// The calendar service (economic, earnings and IPO calendars). Base address from
// QUORVANE_FINNHUB_URL, token from FINNHUB_KEY.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/clients/service_error.hpp"
#include "velkit/value.hpp"

namespace quorvane::clients {

inline constexpr const char* kFinnhubDefaultUrl = "https://finnhub.io";
inline constexpr const char* kFinnhubCalendarPath = "/api/v1/calendar";
inline constexpr std::chrono::seconds kFinnhubPhaseTimeout{30};

using Query = std::vector<std::pair<std::string, std::string>>;

// The limit of each phase of a request: connecting, and waiting for or reading the answer
// (kFinnhubPhaseTimeout unless changed, as tests do; the answer's limit counts whole seconds).
std::chrono::milliseconds finnhubPhaseTimeout();
void setFinnhubPhaseTimeout(std::chrono::milliseconds limit);

// The calendar endpoints' base: QUORVANE_FINNHUB_URL (else the public service) followed by
// "/api/v1/calendar", no trailing "/". Read at every call.
std::string finnhubCalendarBase();
// FINNHUB_KEY, read at every call; nullopt when unset or empty.
std::optional<std::string> finnhubKey();

// GET <base>/<endpoint> with `params` followed by "token" (values URL-encoded), following no
// redirect. Answers the decoded body of a 200 answer (a map, or null for a JSON null). A failure
// throws ServiceError, its message being the text the calendar command shows: NotConfigured
// without a token ("FINNHUB_KEY not configured"; nothing is sent); Refused for 401 ("Invalid API
// key"), 403 ("API access forbidden"), 429 ("Rate limited, try again later") and any other
// status ("API error: <status>"); Timeout ("Request timed out"); Transport ("Network error");
// Unreadable for a 200 body that is not JSON, or JSON other than a map or null.
boost::asio::awaitable<velkit::Value> fetchFinnhubCalendar(std::string endpoint, Query params);

}  // namespace quorvane::clients
