#include "quorvane/clients/service_http.hpp"

namespace quorvane::clients {

void applyServiceSettings(velkit::HttpClient& http, const ServiceSettings& settings) {
  http.setProxy(settings.httpsProxy);
  http.setNoProxy(settings.noProxy);
  http.setBodyLimit(settings.bodyLimit);
}

}  // namespace quorvane::clients
