/*
 * Remembers per service the first failure that closed it and rethrows it to later requests; the
 * map is read and written under one mutex.
 */
#include "quorvane/clients/service_run.hpp"

namespace quorvane::clients {

ServiceRun::ServiceRun(ServiceSettings settings) : settings_(std::move(settings)) {}

bool closesService(const ServiceError& e) {
  return e.kind == ServiceFailure::Transport || e.kind == ServiceFailure::Timeout || e.status == 429L;
}

void ServiceRun::throwIfClosed(std::string_view service) const {
  std::exception_ptr failure;
  {
    std::lock_guard lock(mu_);
    if (auto it = closed_.find(service); it != closed_.end()) failure = it->second;
  }
  // Rethrown after the lock is released; the copied exception_ptr keeps the failure alive.
  if (failure) std::rethrow_exception(failure);
}

void ServiceRun::noteFailure(std::string_view service, const ServiceError& e) {
  if (closesService(e)) close(service, e);
}

void ServiceRun::close(std::string_view service, const ServiceError& e) {
  auto failure = std::current_exception();
  // Outside a catch there is no current exception, so a copy of e is kept.
  if (!failure) failure = std::make_exception_ptr(e);
  std::lock_guard lock(mu_);
  closed_.try_emplace(std::string(service), failure);
}

}  // namespace quorvane::clients
