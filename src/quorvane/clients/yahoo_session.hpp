#pragma once
// Yahoo Finance transport: the cookie and crumb that every data request carries, kept
// process-wide for each base address. Addresses, time limit and proxy come from the run's
// settings. All calls block; run them on the worker pool.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/clients/service_error.hpp"
#include "quorvane/clients/service_run.hpp"

namespace quorvane::clients {

inline constexpr const char* kYahooService = "Yahoo Finance";

// The service answered, but not with data: an error status, no crumb, or an error member.
struct YahooError : ServiceError {
  explicit YahooError(const std::string& reason, std::optional<long> status = std::nullopt)
      : ServiceError(kYahooService, ServiceFailure::Refused, reason, status) {}
};

// An answer of the wrong shape: not JSON, or a member missing or of another kind.
inline ServiceError yahooUnreadable(const std::string& reason) {
  return ServiceError(kYahooService, ServiceFailure::Unreadable, reason);
}

// One GET against the run's Yahoo address with the session's cookie and crumb; answers the
// body of a 200 answer. A 401 or 403 renews cookie and crumb once and repeats the request.
// Every request (cookie, crumb, data) goes through run.request(kYahooService, ...), under the
// run's time limit and through its proxy, so a service that failed on transport or answered
// 429 earlier in the run is not asked again; nor is one whose cookie and crumb could not be
// had earlier in the run, whatever the failure: the run's later requests answer it at once.
// Throws ServiceError (Transport or Timeout) for transport failures and time-outs, Unreadable
// for a body past the limit (the message names the step that failed: the cookie request, the
// crumb request or the data path), and YahooError for any other status or when no crumb can
// be had (the message carries the status and the service's own error description when its
// body has one).
std::string yahooGet(ServiceRun& run, const std::string& path, std::vector<std::pair<std::string, std::string>> query);
// The same as a POST of the JSON `body`.
std::string yahooPost(ServiceRun& run, const std::string& path, std::vector<std::pair<std::string, std::string>> query,
                      std::string body);

// Forgets the cookie and crumb, so the next request fetches them again.
void resetYahooSession();

}  // namespace quorvane::clients
