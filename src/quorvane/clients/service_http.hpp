#pragma once
// The HTTP client of an outside-service request, set up as the settings say.
#include "quorvane/core/service_settings.hpp"
#include "velkit/http_client.hpp"

namespace quorvane::clients {

// Proxy, the hosts reached without it, and the largest body read.
void applyServiceSettings(velkit::HttpClient& http, const ServiceSettings& settings);

}  // namespace quorvane::clients
