/*
 * Blocking GETs to SEC EDGAR for one run, with a process-wide limiter and a file cache around
 * them. A request goes from secFetch through secFetchOptional and secGet to fetchOnce, which asks
 * the cache and hands it the limiter as a callback. On the way back each layer narrows the answer:
 * fetchOnce turns HTTP errors into service failures, secGet throws on 429, secFetchOptional sorts
 * the other statuses and secFetch insists on a body. The limiter is the state shared between
 * threads, and its mutex guards both the gate and the sleeper.
 */
#include "quorvane/clients/service_http.hpp"
#include "quorvane/clients/sec_transport.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <mutex>

#include "quorvane/clients/sec_edgar.hpp"
#include "velkit/fetchvault/fetch_cache.hpp"
#include "velkit/http_client.hpp"

namespace quorvane::clients::sec {

namespace {

// One limiter for the process. Admission happens under the lock, so callers on several worker
// threads queue for it; a caller that must wait sleeps holding it, which keeps later callers
// behind it in the window.
struct RateLimit {
  std::mutex mu;
  velkit::Pacegate gate{kSecRequestsPerSecond, 1.0};
  velkit::Pacegate::BlockingSleeper sleeper;
};
// The function-local static is built on first use, and C++ makes that initialisation thread-safe,
// so no start-up call is needed.
RateLimit& rateLimit() {
  static RateLimit limit;
  return limit;
}

void passRateLimit() {
  auto& limit = rateLimit();
  std::lock_guard lock(limit.mu);
  limit.gate.guardBlocking(limit.sleeper);
}

bool safeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// FNV-1a, 64 bits.
std::uint64_t urlHash(const std::string& s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    // The unsigned product wraps modulo 2^64, which the hash relies on.
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

void resetSecRateLimit(std::shared_ptr<const velkit::Clock> clock, velkit::Pacegate::BlockingSleeper sleeper) {
  auto& limit = rateLimit();
  std::lock_guard lock(limit.mu);
  // Gate and sleeper are replaced under the one lock that passRateLimit takes, so no request waits
  // on a new gate with the old sleeper.
  limit.gate = velkit::Pacegate(kSecRequestsPerSecond, 1.0, std::nullopt, std::move(clock));
  limit.sleeper = std::move(sleeper);
}

std::string secCacheName(const std::string& url) {
  auto scheme = url.find("://");
  auto pathStart = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string path = pathStart == std::string::npos ? "" : url.substr(pathStart + 1);
  std::string name;
  for (char c : path) {
    if (name.size() >= 80) break;
    name += safeChar(c) ? c : '_';
  }
  return fmt::format("{}-{:016x}", name.empty() ? "root" : name, urlHash(url));
}

std::string easternDay() {
  // The instant is converted to New York time before it is cut to a day, so 01:30 UTC on 2 January
  // still gives 1 January.
  auto now = date::floor<std::chrono::seconds>(velkit::clock().now());
  auto local = date::make_zoned(date::locate_zone("America/New_York"), now).get_local_time();
  return date::format("%Y-%m-%d", date::floor<date::days>(local));
}

namespace {

// Fetching and forgetting both build their cache here, so they agree on the entry's name and
// directory for a URL.
velkit::FetchCache cacheFor(velkit::HttpClient& http, const ServiceSettings& settings, const std::string& url) {
  applyServiceSettings(http, settings);
  return velkit::FetchCache(http, url, secCacheName(url),
                            {.headers = velkit::FetchCache::Pairs{{"User-Agent", settings.secIdentity}},
                             .cacheDir = settings.secCacheDir,
                             .timeout = settings.secTimeout});
}

SecAnswer fetchOnce(const ServiceSettings& settings, const std::string& url) {
  velkit::HttpClient http;
  try {
    auto resp = cacheFor(http, settings, url).getBlocking(passRateLimit);
    return {resp.status, std::move(resp.body)};
  } catch (const velkit::HttpError& e) {
    auto failure = httpFailure(kSecService, e, "SEC EDGAR request for " + url, settings.secTimeout);
    // An answer too large to take is a SecError, as one of the wrong shape is.
    if (failure.kind == ServiceFailure::Unreadable) throw SecError(failure.message());
    // Other kinds, such as a time-out, leave as the plain ServiceFailure error, so a handler for
    // SecError does not take them for a bad document.
    throw failure;
  }
}

SecError refusedError(long status, const std::string& url) {
  return SecError(fmt::format("SEC EDGAR answered status {} for {}", status, url), ServiceFailure::Refused, status);
}

}  // namespace

SecAnswer secGet(ServiceRun& run, const std::string& url) {
  return run.request(kSecService, [&] {
    auto answer = fetchOnce(run.settings(), url);
    // The throw has to happen inside the callback, where run.request can see it. Other statuses,
    // 404 and 500 included, return as ordinary answers for the caller to judge.
    if (answer.status == 429) throw refusedError(answer.status, url);  // closes the service for the run
    return answer;
  });
}

void secForget(const ServiceRun& run, const std::string& url) {
  velkit::HttpClient http;
  cacheFor(http, run.settings(), url).forget();
}

std::optional<std::string> secFetchOptional(ServiceRun& run, const std::string& url) {
  auto answer = secGet(run, url);
  if (answer.status >= 200 && answer.status <= 299) return std::move(answer.body);
  if (answer.status == 404) return std::nullopt;
  throw refusedError(answer.status, url);
}

std::string secFetch(ServiceRun& run, const std::string& url) {
  auto body = secFetchOptional(run, url);
  if (!body) throw SecError(fmt::format("SEC EDGAR has no document at {} (status 404)", url), ServiceFailure::NotFound, 404);
  return std::move(*body);
}

}  // namespace quorvane::clients::sec
