/*
 * Sets up an HTTP client from the settings and sorts what that client throws into the ServiceError
 * kinds Unreadable, Timeout and Transport.
 */
#include "quorvane/clients/service_http.hpp"

#include <string_view>

namespace quorvane::clients {

void applyServiceSettings(velkit::HttpClient& http, const ServiceSettings& settings) {
  http.setProxy(settings.httpsProxy);
  http.setNoProxy(settings.noProxy);
  http.setBodyLimit(settings.bodyLimit);
}

namespace {

// velkit's HttpTimeout, or a failure whose text says it timed out (a connection the system gave
// up on).
bool isTimeout(const velkit::HttpError& e) {
  // The cast gives null for other exception types, which leaves the text to decide; the search is
  // case-sensitive and matches anywhere in what().
  return dynamic_cast<const velkit::HttpTimeout*>(&e) != nullptr ||
         std::string_view(e.what()).find("timed out") != std::string_view::npos;
}

}  // namespace

ServiceError httpFailure(std::string service, const velkit::HttpError& e, const std::string& subject,
                         std::optional<std::chrono::milliseconds> limit) {
  if (const auto* large = dynamic_cast<const velkit::HttpBodyTooLarge*>(&e))
    return ServiceError(std::move(service), ServiceFailure::Unreadable,
                        subject + ": answer larger than the limit of " + std::to_string(large->limit) + " bytes");
  if (isTimeout(e))
    return ServiceError(std::move(service), ServiceFailure::Timeout,
                        subject + " timed out" + (limit ? " after " + std::to_string(limit->count()) + " ms" : ""));
  // Reached when neither test above matched; closesService shuts the service for the run on this
  // kind and on Timeout, but not on Unreadable.
  return ServiceError(std::move(service), ServiceFailure::Transport, subject + " failed: " + e.what());
}

}  // namespace quorvane::clients
