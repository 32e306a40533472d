#pragma once
// One command's use of outside services: the settings it reaches them with, and the services
// that already failed during it. Once a request to a service fails on transport (refused,
// reset, timed out) or is answered 429, or a step every request needs fails in any way (see
// close()), every later request of the same run to that service fails at once with the same
// failure, so a silent or throttling service costs a command about one time limit, not one per
// request. Shared by the command's jobs; safe from any thread.
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/clients/service_error.hpp"
#include "quorvane/core/service_settings.hpp"

namespace quorvane::clients {

// Whether `e` closes its service for the rest of a run: Transport, Timeout, or HTTP 429.
bool closesService(const ServiceError& e);

class ServiceRun {
 public:
  // Sets nothing up: the HTTP client library is loaded by the first request that is sent, so a
  // command that answers without a service never loads it.
  explicit ServiceRun(ServiceSettings settings = {});

  const ServiceSettings& settings() const { return settings_; }

  // Rethrows the failure that closed `service` earlier in this run; returns when it is open.
  void throwIfClosed(std::string_view service) const;

  // Remembers the failure being handled (call it inside a catch of `e`) when it closes
  // `service`; the first such failure of a service is the one later requests answer.
  void noteFailure(std::string_view service, const ServiceError& e);

  // The same whatever the kind of `e`: for a step that every request to `service` needs (a
  // session), whose failure leaves nothing else to ask.
  void close(std::string_view service, const ServiceError& e);

  // Runs a blocking request to `service`: fails at once when the service is closed, and
  // notes the ServiceError the request throws before passing it on.
  template <class F>
  auto request(std::string_view service, F&& send) -> decltype(send()) {
    throwIfClosed(service);
    try {
      return std::forward<F>(send)();
    } catch (const ServiceError& e) {
      noteFailure(service, e);
      throw;
    }
  }

  // The same for an asynchronous request; the name is kept by the lazily started frame.
  template <class T>
  boost::asio::awaitable<T> request(std::string service, boost::asio::awaitable<T> send) {
    throwIfClosed(service);
    try {
      co_return co_await std::move(send);
    } catch (const ServiceError& e) {
      noteFailure(service, e);
      throw;
    }
  }

 private:
  ServiceSettings settings_;
  mutable std::mutex mu_;
  std::map<std::string, std::exception_ptr, std::less<>> closed_;
};

using ServiceRunPtr = std::shared_ptr<ServiceRun>;

inline ServiceRunPtr makeServiceRun(ServiceSettings settings) {
  return std::make_shared<ServiceRun>(std::move(settings));
}

}  // namespace quorvane::clients
