#include "quorvane/clients/yahoo_session.hpp"

#include <simdjson.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>

#include "quorvane/clients/yahoo_json.hpp"
#include "velkit/http_client.hpp"

namespace quorvane::clients {

namespace {

std::atomic<long long> yahooTimeoutMs{std::chrono::milliseconds(kYahooTimeout).count()};

std::mutex proxyMu;
ProxyMap proxyMap;

// Cookie and crumb of one base address; renewed when the address changes.
struct Session {
  std::string base;
  std::string cookie;
  std::string crumb;
};
std::mutex sessionMu;
std::optional<Session> session;

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

velkit::HttpResponse send(const std::string& url, std::vector<std::pair<std::string, std::string>> query,
                          const std::string& cookie, const std::string* body = nullptr) {
  velkit::HttpClient http;
  auto proxy = yahooProxy();
  auto scheme = url.rfind("https:", 0) == 0 ? "https" : "http";
  auto it = proxy.find(scheme);
  http.setProxy(it == proxy.end() ? "" : it->second);
  velkit::HttpRequest req;
  req.url = url;
  req.query = std::move(query);
  req.timeout = yahooTimeout();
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

Session fetchSession(const std::string& base) {
  auto cookieResp = send(yahooCookieUrl(), {}, "");  // any status: only its cookies count
  Session s{base, "", ""};
  if (auto it = cookieResp.headers.find("set-cookie"); it != cookieResp.headers.end())
    s.cookie = cookiePairs(it->second);
  auto crumbResp = send(base + "/v1/test/getcrumb", {}, s.cookie);
  const auto& crumb = crumbResp.body;
  bool looksLikeCrumb = !crumb.empty() && crumb.size() < 64 && crumb.find_first_of("{<\r\n \t") == std::string::npos;
  if (crumbResp.status != 200 || !looksLikeCrumb)
    throw YahooError("Yahoo Finance gave no crumb (" + statusText(crumbResp.status, crumb) + ")", crumbResp.status);
  s.crumb = crumb;
  return s;
}

Session currentSession(const std::string& base, bool renew) {
  std::lock_guard lock(sessionMu);
  if (renew || !session || session->base != base) session = fetchSession(base);
  return *session;
}

}  // namespace

std::string yahooBaseUrl() {
  auto base = envText("QUORVANE_YAHOO_URL");
  if (base.empty()) base = kYahooDefaultUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string yahooCookieUrl() {
  return envText("QUORVANE_YAHOO_URL").empty() ? kYahooDefaultCookieUrl : yahooBaseUrl() + "/";
}

std::chrono::milliseconds yahooTimeout() { return std::chrono::milliseconds(yahooTimeoutMs.load()); }
void setYahooTimeout(std::chrono::milliseconds limit) { yahooTimeoutMs = limit.count(); }

void setYahooProxy(ProxyMap proxy) {
  std::lock_guard lock(proxyMu);
  proxyMap = std::move(proxy);
}

ProxyMap yahooProxy() {
  std::lock_guard lock(proxyMu);
  return proxyMap;
}

bool applyProxyFromEnvironment() {
  auto proxy = envText("HTTPS_PROXY");
  if (proxy.empty()) return false;
  setYahooProxy({{"https", proxy}, {"http", proxy}});
  return true;
}

void resetYahooSession() {
  std::lock_guard lock(sessionMu);
  session.reset();
}

namespace {

std::string request(const std::string& path, std::vector<std::pair<std::string, std::string>> query,
                    const std::string* body) {
  auto base = yahooBaseUrl();
  try {
    velkit::HttpResponse resp;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto s = currentSession(base, attempt > 0);
      auto q = query;
      q.emplace_back("crumb", s.crumb);
      resp = send(base + path, std::move(q), s.cookie, body);
      if (resp.status != 401 && resp.status != 403) break;
    }
    if (resp.status != 200)
      throw YahooError("Yahoo Finance answered " + statusText(resp.status, resp.body) + " for " + path, resp.status);
    return std::move(resp.body);
  } catch (const velkit::HttpError& e) {
    throw transportError(kYahooService, e,
                         isTimeout(e) ? "Yahoo Finance request " + path + " timed out after " +
                                            std::to_string(yahooTimeout().count()) + " ms"
                                      : "Yahoo Finance request " + path + " failed: " + e.what());
  }
}

}  // namespace

std::string yahooGet(const std::string& path, std::vector<std::pair<std::string, std::string>> query) {
  return request(path, std::move(query), nullptr);
}

std::string yahooPost(const std::string& path, std::vector<std::pair<std::string, std::string>> query,
                      std::string body) {
  return request(path, std::move(query), &body);
}

}  // namespace quorvane::clients
