#pragma once
// The HTTP client of an outside-service request, set up as the settings say, and its failures
// as failures of the service.
#include <chrono>
#include <optional>
#include <string>

#include "quorvane/clients/service_error.hpp"
#include "quorvane/core/service_settings.hpp"
#include "velkit/http_client.hpp"

namespace quorvane::clients {

// Proxy, the hosts reached without it, and the largest body read.
void applyServiceSettings(velkit::HttpClient& http, const ServiceSettings& settings);

// A failure of velkit's HTTP client on the request `subject` names ("Yahoo Finance crumb
// request"), as a failure of `service`:
//   a body past the limit   Unreadable: "<subject>: answer larger than the limit of <n> bytes";
//                           the service did answer, so it stays open for the run
//   a time-out              Timeout: "<subject> timed out[ after <limit> ms]"
//   anything else           Transport: "<subject> failed: <cause>"
ServiceError httpFailure(std::string service, const velkit::HttpError& e, const std::string& subject,
                         std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace quorvane::clients
