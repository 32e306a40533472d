#include "quorvane/clients/service_http.hpp"
#include "quorvane/clients/yahoo_session.hpp"

#include <simdjson.h>

#include <future>
#include <mutex>
#include <optional>
#include <regex>

#include "quorvane/clients/yahoo_json.hpp"
#include "velkit/http_client.hpp"

namespace quorvane::clients {

namespace {

// Cookie and crumb of one base address; renewed when the address changes.
struct Session {
  std::string base;
  std::string cookie;
  std::string crumb;
};
// The session, and the fetch of a new one in progress: callers that need a session while it
// runs wait for its outcome, success or failure, instead of fetching again in turn.
struct Fetch {
  std::string base;
  std::shared_future<Session> outcome;
};
std::mutex sessionMu;
std::optional<Session> session;
std::optional<Fetch> fetching;

velkit::HttpResponse send(const ServiceSettings& settings, const std::string& url,
                          std::vector<std::pair<std::string, std::string>> query, const std::string& cookie,
                          const std::string* body) {
  velkit::HttpClient http;
  applyServiceSettings(http, settings);
  velkit::HttpRequest req;
  req.url = url;
  req.query = std::move(query);
  req.timeout = settings.yahooTimeout;
  req.headers = {{"Accept", "application/json"}, {"User-Agent", "Mozilla/5.0"}};
  if (!cookie.empty()) req.headers.emplace_back("Cookie", cookie);
  if (body) {
    req.method = "POST";
    req.body = *body;
    req.headers.emplace_back("Content-Type", "application/json");
  }
  return http.requestBlocking(req);
}

// "name=value" pairs of Set-Cookie lines (joined with ", " by the HTTP client), attributes left out.
std::string cookiePairs(const std::string& setCookie) {
  static const std::regex pair(R"((?:^|, )([A-Za-z0-9_.\-]+)=([^;,]*))");
  static const std::regex attribute("^(expires|max-age|path|domain|samesite|secure|httponly)$", std::regex::icase);
  std::string out;
  for (std::sregex_iterator m(setCookie.begin(), setCookie.end(), pair), end; m != end; ++m) {
    if (std::regex_match((*m)[1].str(), attribute)) continue;
    if (!out.empty()) out += "; ";
    out += (*m)[1].str() + "=" + (*m)[2].str();
  }
  return out;
}

// The service's own error text in a JSON error body ({"<any>": {"error": {"description"}}}).
std::string errorDescription(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(body).get(doc) || !doc.is_object()) return "";
  for (auto [key, inner] : yahoojson::objectOf(doc)) {
    (void)key;
    std::string_view text;
    if (!inner["error"]["description"].get(text)) return std::string(text);
  }
  return "";
}

std::string statusText(long status, const std::string& body) {
  auto desc = errorDescription(body);
  return "HTTP " + std::to_string(status) + (desc.empty() ? "" : ": " + desc);
}

// One request of the run, named `step` in its failures: a transport failure or time-out becomes
// a ServiceError, a 429 a YahooError, both noted by the run; other statuses are answered.
velkit::HttpResponse exchange(ServiceRun& run, const std::string& step, const std::string& url,
                              std::vector<std::pair<std::string, std::string>> query, const std::string& cookie,
                              const std::string* body = nullptr) {
  return run.request(kYahooService, [&] {
    velkit::HttpResponse resp;
    try {
      resp = send(run.settings(), url, std::move(query), cookie, body);
    } catch (const velkit::HttpError& e) {
      throw httpFailure(kYahooService, e, "Yahoo Finance " + step, run.settings().yahooTimeout);
    }
    if (resp.status == 429)
      throw YahooError("Yahoo Finance answered " + statusText(resp.status, resp.body) + " for " + step, resp.status);
    return resp;
  });
}

Session fetchSession(ServiceRun& run, const std::string& base) {
  // Any status but 429: only its cookies count.
  auto cookieResp = exchange(run, "cookie request", run.settings().yahooCookieUrl, {}, "");
  Session s{base, "", ""};
  if (auto it = cookieResp.headers.find("set-cookie"); it != cookieResp.headers.end())
    s.cookie = cookiePairs(it->second);
  auto crumbResp = exchange(run, "crumb request", base + "/v1/test/getcrumb", {}, s.cookie);
  const auto& crumb = crumbResp.body;
  bool looksLikeCrumb = !crumb.empty() && crumb.size() < 64 && crumb.find_first_of("{<\r\n \t") == std::string::npos;
  if (crumbResp.status != 200 || !looksLikeCrumb)
    throw YahooError("Yahoo Finance gave no crumb (" + statusText(crumbResp.status, crumb) + ")", crumbResp.status);
  s.crumb = crumb;
  return s;
}

// Fetches a session and hands its outcome to the readers waiting on `mine`.
Session fetchShared(ServiceRun& run, const std::string& base, std::promise<Session>& mine) {
  try {
    Session s = fetchSession(run, base);
    {
      std::lock_guard lock(sessionMu);
      session = s;
      fetching.reset();
    }
    mine.set_value(s);
    return s;
  } catch (...) {
    {
      std::lock_guard lock(sessionMu);
      fetching.reset();
    }
    mine.set_exception(std::current_exception());
    throw;
  }
}

Session currentSession(ServiceRun& run, const std::string& base, bool renew) {
  run.throwIfClosed(kYahooService);
  std::promise<Session> mine;
  std::shared_future<Session> theirs;
  {
    std::lock_guard lock(sessionMu);
    if (fetching && fetching->base == base) {
      theirs = fetching->outcome;
    } else {
      if (!renew && session && session->base == base) return *session;
      fetching = Fetch{base, mine.get_future().share()};
    }
  }
  try {
    return theirs.valid() ? theirs.get() : fetchShared(run, base, mine);
  } catch (const ServiceError& e) {
    // Every request needs the session: a failed fetch, this run's own or another run's that it
    // waited on, fails the rest of the run, whatever its kind (a body past the limit too).
    run.close(kYahooService, e);
    throw;
  }
}

}  // namespace

void resetYahooSession() {
  std::lock_guard lock(sessionMu);
  session.reset();
}

namespace {

std::string request(ServiceRun& run, const std::string& path, std::vector<std::pair<std::string, std::string>> query,
                    const std::string* body) {
  const auto& base = run.settings().yahooUrl;
  velkit::HttpResponse resp;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto s = currentSession(run, base, attempt > 0);
    auto q = query;
    q.emplace_back("crumb", s.crumb);
    resp = exchange(run, "request " + path, base + path, std::move(q), s.cookie, body);
    if (resp.status != 401 && resp.status != 403) break;
  }
  if (resp.status != 200)
    throw YahooError("Yahoo Finance answered " + statusText(resp.status, resp.body) + " for " + path, resp.status);
  return std::move(resp.body);
}

}  // namespace

std::string yahooGet(ServiceRun& run, const std::string& path, std::vector<std::pair<std::string, std::string>> query) {
  return request(run, path, std::move(query), nullptr);
}

std::string yahooPost(ServiceRun& run, const std::string& path, std::vector<std::pair<std::string, std::string>> query,
                      std::string body) {
  return request(run, path, std::move(query), &body);
}

}  // namespace quorvane::clients
