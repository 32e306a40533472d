#pragma once
// SEC EDGAR transport, inside the client: blocking GETs with the identity as User-Agent, one
// process-wide rate limit, and the day cache of successful answers.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/clients/sec_edgar.hpp"
#include "velkit/clock.hpp"
#include "velkit/pacegate/pacegate.hpp"

namespace quorvane::clients::sec {

// Replaces the process-wide limiter by one of kSecRequestsPerSecond a second reading `clock`
// and sleeping with `sleeper` (tests: virtual time); nullptr for both restores the real ones.
void resetSecRateLimit(std::shared_ptr<const velkit::Clock> clock = nullptr,
                       velkit::Pacegate::BlockingSleeper sleeper = nullptr);

// The answer to a GET of `url`: today's cached body (status 200), else fetched after passing
// the rate limit with the run's identity, time limit and body limit; a 2xx body is kept for the
// day. Throws ServiceError (Transport or Timeout) for transport failures, and at once when an
// earlier one closed SEC EDGAR for the run; SecError (Unreadable) for a body past the limit.
struct SecAnswer {
  long status = 0;
  std::string body;
};
SecAnswer secGet(ServiceRun& run, const std::string& url);

// The body of a 2xx answer; none for a 404; SecError (Refused) naming the status and address
// otherwise.
std::optional<std::string> secFetchOptional(ServiceRun& run, const std::string& url);
// The same, a 404 being a SecError too (NotFound).
std::string secFetch(ServiceRun& run, const std::string& url);

// Drops today's cached copy of `url`.
void secForget(const ServiceRun& run, const std::string& url);

// Answers read(); when it throws SecError (a body of the wrong shape), today's cached copy of
// `url` is dropped first, so a garbled answer is not kept for the day.
template <class Read>
auto readOrForget(const ServiceRun& run, const std::string& url, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const SecError&) {
    secForget(run, url);
    throw;
  }
}

// The file name a URL is cached under: its path made safe, then a short hash of the whole URL.
std::string secCacheName(const std::string& url);

// The US/Eastern calendar day of velkit::clock(), "YYYY-MM-DD".
std::string easternDay();

}  // namespace quorvane::clients::sec
