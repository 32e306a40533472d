#pragma once
// How every outside-service client reports a request that failed: one exception family
// carrying the service, the kind of failure, the HTTP status when there is one, and the reason
// (what()). An answer that is ordinary ("no such document") is stated in the function's
// signature instead, as std::optional.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velkit/http_client.hpp"

namespace quorvane::clients {

enum class ServiceFailure {
  Transport,      // refused, reset, name lookup, TLS: no answer arrived
  Timeout,        // connecting or answering took longer than the limit
  Refused,        // the service answered with an error status or an error member
  Unreadable,     // the answer arrived but is not of the expected shape
  NotConfigured,  // a key or address the request needs is missing; nothing was sent
  NotFound,       // the service holds no such item where one was required
};

struct ServiceError : std::runtime_error {
  ServiceError(std::string serviceName, ServiceFailure failureKind, const std::string& reason,
               std::optional<long> httpStatus = std::nullopt)
      : std::runtime_error(reason), service(std::move(serviceName)), kind(failureKind), status(httpStatus) {}

  std::string service;
  ServiceFailure kind;
  std::optional<long> status;
};

// Whether a transport failure is a time-out: velkit's HttpTimeout, or a failure whose text says
// it timed out (a connection the system gave up on).
inline bool isTimeout(const velkit::HttpError& e) {
  return dynamic_cast<const velkit::HttpTimeout*>(&e) != nullptr ||
         std::string_view(e.what()).find("timed out") != std::string_view::npos;
}

// A transport failure of velkit's HTTP client as a failure of `service`: Timeout or Transport
// (isTimeout), with `reason` as the message.
inline ServiceError transportError(std::string service, const velkit::HttpError& e, const std::string& reason) {
  return ServiceError(std::move(service), isTimeout(e) ? ServiceFailure::Timeout : ServiceFailure::Transport, reason);
}

}  // namespace quorvane::clients
