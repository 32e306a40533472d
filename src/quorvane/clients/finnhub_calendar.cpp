/*
 * Fetches one calendar over HTTP and turns the outcome into a parsed JSON value or a ServiceError.
 * fetchFinnhubCalendar checks the key, prepares the request as a coroutine and hands it to the
 * run, which awaits it and gives back the response. Transport failures and error statuses are
 * thrown inside that request, while the body is decoded after it.
 */
#include "quorvane/clients/service_http.hpp"
#include "quorvane/clients/finnhub_calendar.hpp"


#include "velkit/errors.hpp"
#include "velkit/http_client.hpp"
#include "velkit/json/json.hpp"

namespace quorvane::clients {

using velkit::Value;

namespace {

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

// The status reported is a fixed 200, since sendCalendarRequest throws for any other status before
// a body gets here.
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

namespace {

// One request of the calendar; transport failures and error statuses as ServiceErrors.
boost::asio::awaitable<velkit::HttpResponse> sendCalendarRequest(ServiceSettings settings, std::string endpoint,
                                                                 Query params) {
  // Declared outside the try so that the response outlives the client and the status check stays
  // out of the catch.
  velkit::HttpResponse resp;
  try {
    velkit::HttpClient http;  // one client per request, closed when it goes
    applyServiceSettings(http, settings);
    velkit::HttpRequest req;
    req.url = settings.finnhubUrl + kFinnhubCalendarPath + "/" + endpoint;
    req.query = std::move(params);
    req.timeout = std::chrono::milliseconds(0);
    req.connectTimeout = settings.finnhubPhaseTimeout;
    req.stallTimeout = settings.finnhubPhaseTimeout;
    // A redirect comes back as its own status, so a 302 ends as "API error: 302".
    req.followRedirects = false;
    resp = co_await http.request(std::move(req));
  } catch (const velkit::HttpError& e) {
    auto failure = httpFailure(kCalendarService, e, "Request");
    // A transport failure is told without its cause.
    if (failure.kind == ServiceFailure::Transport) throw ServiceError(kCalendarService, failure.kind, "Network error");
    throw failure;
  }
  if (resp.status != 200) throw statusError(resp.status);
  co_return resp;
}

}  // namespace

boost::asio::awaitable<Value> fetchFinnhubCalendar(ServiceRunPtr run, std::string endpoint, Query params) {
  const ServiceSettings& settings = run->settings();
  if (settings.finnhubKey.empty()) throw ServiceError(kCalendarService, ServiceFailure::NotConfigured, "FINNHUB_KEY not configured");
  params.emplace_back("token", settings.finnhubKey);
  // The endpoint is copied, not moved, because decodeBody names it in its messages. The request
  // coroutine takes its arguments by value and so owns them whenever the run starts it.
  auto send = sendCalendarRequest(settings, endpoint, std::move(params));
  velkit::HttpResponse resp = co_await run->request(kCalendarService, std::move(send));
  co_return decodeBody(endpoint, resp.body);
}

}  // namespace quorvane::clients
