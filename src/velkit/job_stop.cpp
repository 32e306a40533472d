/*
 * Passes a stop request to the callbacks registered for a job, with one mutex per stop ordering
 * registration, request and unhooking, and a thread-local pointer telling code which stop applies
 * to it.
 */
#include "velkit/job_stop.hpp"

#include <utility>

namespace velkit {

namespace {
thread_local std::shared_ptr<JobStop> threadJobStop;
}  // namespace

JobStop::Hook::~Hook() {
  if (!stop_) return;
  std::lock_guard lock(stop_->mu_);  // a running callback holds it: none runs past this point
  stop_->callbacks_.erase(id_);
}

bool JobStop::requested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

void JobStop::request() {
  std::lock_guard lock(mu_);
  if (requested_) return;
  requested_ = true;
  for (auto& [id, fn] : callbacks_) fn();
}

JobStop::Hook JobStop::onRequest(const std::shared_ptr<JobStop>& stop, std::function<void()> fn) {
  // The flag is tested and the callback stored under one lock, so a request cannot fall between
  // them and leave fn uncalled.
  std::lock_guard lock(stop->mu_);
  if (stop->requested_) {
    fn();
    return {};
  }
  auto id = stop->nextId_++;
  stop->callbacks_.emplace(id, std::move(fn));
  return {stop, id};
}

std::shared_ptr<JobStop> currentJobStop() { return threadJobStop; }

JobStopScope::JobStopScope(std::shared_ptr<JobStop> stop) : outer_(std::exchange(threadJobStop, std::move(stop))) {}

JobStopScope::~JobStopScope() { threadJobStop = std::move(outer_); }

}  // namespace velkit
