#include "quorvane/clients/finnhub_calendar.hpp"

#include <atomic>
#include <cstdlib>

#include "velkit/errors.hpp"
#include "velkit/http_client.hpp"
#include "velkit/json/json.hpp"

namespace quorvane::clients {

using velkit::Value;

namespace {

std::atomic<long long> phaseMs{std::chrono::milliseconds(kFinnhubPhaseTimeout).count()};

constexpr const char* kCalendarService = "calendar service";

ServiceError statusError(long status) {
  auto refused = [status](std::string reason) { return ServiceError(kCalendarService, ServiceFailure::Refused, reason, status); };
  switch (status) {
    case 401: return refused("Invalid API key");
    case 403: return refused("API access forbidden");
    case 429: return refused("Rate limited, try again later");
    default: return refused("API error: " + std::to_string(status));
  }
}

Value decodeBody(const std::string& endpoint, const std::string& body) {
  auto unreadable = [&](const std::string& why) {
    return ServiceError(kCalendarService, ServiceFailure::Unreadable,
                        "calendar service answer for \"" + endpoint + "\" " + why, 200);
  };
  Value v;
  try {
    v = velkit::parseJson(body);
  } catch (const Value::parse_error& e) {
    throw unreadable(std::string("is not JSON: ") + e.what());
  }
  if (!v.is_object() && !v.is_null()) throw unreadable("is not a map");
  return v;
}

}  // namespace

std::chrono::milliseconds finnhubPhaseTimeout() { return std::chrono::milliseconds(phaseMs.load()); }
void setFinnhubPhaseTimeout(std::chrono::milliseconds limit) { phaseMs = limit.count(); }

std::string finnhubCalendarBase() {
  const char* url = std::getenv("QUORVANE_FINNHUB_URL");
  std::string base = url && *url ? url : kFinnhubDefaultUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + kFinnhubCalendarPath;
}

std::optional<std::string> finnhubKey() {
  const char* key = std::getenv("FINNHUB_KEY");
  if (!key || !*key) return std::nullopt;
  return std::string(key);
}

boost::asio::awaitable<Value> fetchFinnhubCalendar(std::string endpoint, Query params) {
  auto key = finnhubKey();
  if (!key) throw ServiceError(kCalendarService, ServiceFailure::NotConfigured, "FINNHUB_KEY not configured");
  params.emplace_back("token", *key);
  velkit::HttpResponse resp;
  try {
    velkit::HttpClient http;  // one client per request, closed when it goes
    velkit::HttpRequest req;
    req.url = finnhubCalendarBase() + "/" + endpoint;
    req.query = std::move(params);
    req.timeout = std::chrono::milliseconds(0);
    req.connectTimeout = finnhubPhaseTimeout();
    req.stallTimeout = finnhubPhaseTimeout();
    req.followRedirects = false;
    resp = co_await http.request(std::move(req));
  } catch (const velkit::HttpError& e) {
    throw transportError(kCalendarService, e, isTimeout(e) ? "Request timed out" : "Network error");
  }
  if (resp.status != 200) throw statusError(resp.status);
  co_return decodeBody(endpoint, resp.body);
}

}  // namespace quorvane::clients
