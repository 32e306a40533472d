#pragma once
// The one way a command meets outside services: one service run per command run, and the
// client's ServiceError coming back as a value the command turns into its own answer.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

#include "quorvane/clients/service_error.hpp"
#include "quorvane/clients/service_run.hpp"
#include "quorvane/core/app_core.hpp"
#include "velkit/async.hpp"

namespace quorvane {

// A fresh run over the core's settings: make one at the start of each command run and hand it
// to every client call of that run.
inline clients::ServiceRunPtr serviceRun(const AppCore& core) { return clients::makeServiceRun(core.services); }

template <class T>
struct ServiceReply {
  std::optional<T> value;
  std::optional<clients::ServiceError> failure;  // set exactly when value is not
};

// Answers every failure kind.
struct AnyServiceFailure {
  bool operator()(const clients::ServiceError&) const { return true; }
};

// Awaits `op`; a ServiceError that `answered` accepts comes back as the reply's failure. Other
// ServiceErrors, other failures and cancellation pass unchanged.
template <class T, class Answered = AnyServiceFailure>
boost::asio::awaitable<ServiceReply<T>> askService(boost::asio::awaitable<T> op, Answered answered = {}) {
  ServiceReply<T> out;
  try {
    out.value.emplace(co_await std::move(op));
  } catch (const clients::ServiceError& e) {
    if (!answered(e)) throw;
    out.failure.emplace(e);
  }
  co_return out;
}

// The same for a blocking job, run on the worker pool.
template <class F, class Answered = AnyServiceFailure>
boost::asio::awaitable<ServiceReply<std::invoke_result_t<F>>> askServiceBlocking(F fn, Answered answered = {}) {
  auto job = velkit::run_blocking(std::move(fn));
  auto asked = askService(std::move(job), std::move(answered));
  co_return co_await std::move(asked);
}

}  // namespace quorvane
