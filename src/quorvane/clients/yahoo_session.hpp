#pragma once
// Yahoo Finance transport: base addresses, time limit, the process-wide proxy and the cookie
// and crumb that every data request carries. All calls block; run them on the worker pool.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/clients/service_error.hpp"

namespace quorvane::clients {

inline constexpr const char* kYahooDefaultUrl = "https://query2.finance.yahoo.com";
inline constexpr const char* kYahooDefaultCookieUrl = "https://fc.yahoo.com";
inline constexpr std::chrono::seconds kYahooTimeout{30};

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

// QUORVANE_YAHOO_URL (trailing "/" removed), else the public service. Read at every call.
std::string yahooBaseUrl();
// Where the session cookie is picked up: the public cookie host by default, the base address
// itself when QUORVANE_YAHOO_URL is set (so one local server serves everything).
std::string yahooCookieUrl();

// Limit of each request, connection included (kYahooTimeout unless changed, as tests do).
std::chrono::milliseconds yahooTimeout();
void setYahooTimeout(std::chrono::milliseconds limit);

// The process-wide proxy: scheme ("https", "http") -> address, used by every later request.
// Written under a lock; a read sees a whole map. Nothing clears it but setYahooProxy({}).
using ProxyMap = std::map<std::string, std::string>;
void setYahooProxy(ProxyMap proxy);
ProxyMap yahooProxy();
// When HTTPS_PROXY is set and not empty, the proxy becomes {"https": it, "http": it}; else
// the setting is left as it is. Answers whether it was written.
bool applyProxyFromEnvironment();

// One GET against the base address with the session's cookie and crumb; answers the body of a
// 200 answer. A 401 or 403 renews cookie and crumb once and repeats the request. Throws
// ServiceError (Transport or Timeout) for transport failures and time-outs (the message names
// the path), and YahooError for any other status or when no crumb can be had (the message
// carries the status and the service's own error description when its body has one).
std::string yahooGet(const std::string& path, std::vector<std::pair<std::string, std::string>> query);
// The same as a POST of the JSON `body`.
std::string yahooPost(const std::string& path, std::vector<std::pair<std::string, std::string>> query,
                      std::string body);

// Forgets the cookie and crumb, so the next request fetches them again.
void resetYahooSession();

}  // namespace quorvane::clients
