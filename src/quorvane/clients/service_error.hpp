#pragma once
// How every outside-service client reports a request that failed: one exception family
// carrying the service, the kind of failure, the HTTP status when there is one, and the reason
// (message(), what() up to a NUL). An answer that is ordinary ("no such document") is stated in the function's
// signature instead, as std::optional.
#include <optional>
#include <stdexcept>
#include <string>

#include "velkit/errors.hpp"

namespace quorvane::clients {

enum class ServiceFailure {
  Transport,      // refused, reset, name lookup, TLS: no answer arrived
  Timeout,        // connecting or answering took longer than the limit
  Refused,        // the service answered with an error status or an error member
  Unreadable,     // the answer arrived but is not of the expected shape
  NotConfigured,  // a key or address the request needs is missing; nothing was sent
  NotFound,       // the service holds no such item where one was required
};

struct ServiceError : velkit::MessageError {
  ServiceError(std::string serviceName, ServiceFailure failureKind, const std::string& reason,
               std::optional<long> httpStatus = std::nullopt)
      : velkit::MessageError(reason), service(std::move(serviceName)), kind(failureKind), status(httpStatus) {}

  std::string service;
  ServiceFailure kind;
  std::optional<long> status;
};

}  // namespace quorvane::clients
