/*
 * Checks how a ServiceRun turns one failed request into a standing refusal for that service name.
 * The tests make a request whose callable throws a ServiceError, then ask again under the same
 * name and under another one. Synchronous requests take a callable; asynchronous ones take an
 * awaitable that an io_context drives. Both forms must read and write the same closed state, which
 * belongs to the run object.
 */
#include "quorvane/clients/service_run.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>

namespace {

using quorvane::clients::ServiceError;
using quorvane::clients::ServiceFailure;
using quorvane::clients::ServiceRun;

// Has a status that closes its service and a type of its own, so the last checks of the first test
// can tell a rethrow of the original exception from one sliced down to ServiceError.
struct DerivedError : ServiceError {
  DerivedError() : ServiceError("B", ServiceFailure::Refused, "HTTP 429: slow down", 429L) {}
};

// Which failures close a service for the rest of the run, and that a closed service answers
// the first failure again, of its own type, without sending.
TEST(ServiceRun, TransportFailuresAndThrottlingCloseOnlyTheirService) {
  struct Case {
    ServiceError failure;
    bool closes;
  };
  // The kind alone does not decide: 429 and 500 are both Refused, yet 429 closes the service and
  // 500 leaves it open.
  const Case cases[] = {
      {ServiceError("A", ServiceFailure::Transport, "connection refused"), true},
      {ServiceError("A", ServiceFailure::Timeout, "request /x timed out"), true},
      {ServiceError("A", ServiceFailure::Refused, "HTTP 429", 429L), true},
      {ServiceError("A", ServiceFailure::Refused, "HTTP 500", 500L), false},
      {ServiceError("A", ServiceFailure::Unreadable, "not JSON"), false},
      {ServiceError("A", ServiceFailure::NotFound, "no such filing"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.what());
    ServiceRun run;
    EXPECT_THROW(run.request("A", [&]() -> int { throw c.failure; }), ServiceError);
    // Counts how often the callable really ran: it stays 0 behind a closed service, and an open
    // one returns 1 from the first repeat.
    int sent = 0;
    auto again = [&] { return run.request("A", [&] { return ++sent; }); };
    if (c.closes) {
      try {
        again();
        ADD_FAILURE() << "a closed service sent a request";
      } catch (const ServiceError& e) {
        EXPECT_STREQ(e.what(), c.failure.what());
      }
      EXPECT_EQ(sent, 0);
    } else {
      EXPECT_EQ(again(), 1);
    }
    EXPECT_EQ(run.request("other", [] { return 7; }), 7);
  }

  ServiceRun run;
  EXPECT_THROW(run.request("B", []() -> int { throw DerivedError(); }), DerivedError);
  EXPECT_THROW(run.request("B", [] { return 1; }), DerivedError);
}

TEST(ServiceRun, AsynchronousRequestsShareTheRule) {
  auto run = quorvane::clients::makeServiceRun({});
  auto failing = []() -> boost::asio::awaitable<int> {
    throw ServiceError("A", ServiceFailure::Timeout, "timed out");
    // Never reached, but it makes the lambda a coroutine, so the throw happens when the result is
    // awaited and not while failing() is being called.
    co_return 0;
  };
  auto answering = []() -> boost::asio::awaitable<int> { co_return 5; };
  auto body = [&]() -> boost::asio::awaitable<void> {
    EXPECT_THROW(co_await run->request("A", failing()), ServiceError);
    EXPECT_THROW(co_await run->request("A", answering()), ServiceError);
    EXPECT_EQ(co_await run->request("C", answering()), 5);
  };
  boost::asio::io_context ioc;
  boost::asio::co_spawn(ioc, body(), boost::asio::detached);
  // Returns once the coroutine has finished, so the synchronous request below sees the state the
  // awaited ones left.
  ioc.run();
  EXPECT_THROW(run->request("A", [] { return 1; }), ServiceError);
}

// The service closed is the one the request was made to, whatever service its failure names;
// an asynchronous request keeps its own copy of the name until it starts.
TEST(ServiceRun, AFailureClosesTheServiceItWasRequestedFrom) {
  auto run = quorvane::clients::makeServiceRun({});
  auto refused = []() -> int { throw ServiceError("a client", ServiceFailure::Transport, "connection refused"); };
  EXPECT_THROW(run->request("A", refused), ServiceError);
  EXPECT_THROW(run->request("A", [] { return 1; }), ServiceError);
  EXPECT_EQ(run->request("a client", [] { return 2; }), 2);

  auto failing = []() -> boost::asio::awaitable<int> {
    throw ServiceError("b client", ServiceFailure::Timeout, "timed out");
    co_return 0;
  };
  // The string dies when this lambda returns, before body awaits the request, so a request that
  // kept a mere reference would read a dead name.
  auto pending = [&] {
    std::string name = "B";
    return run->request(name, failing());
  }();
  auto body = [&]() -> boost::asio::awaitable<void> { EXPECT_THROW(co_await std::move(pending), ServiceError); };
  boost::asio::io_context ioc;
  boost::asio::co_spawn(ioc, body(), boost::asio::detached);
  ioc.run();
  EXPECT_THROW(run->request("B", [] { return 3; }), ServiceError);
  EXPECT_EQ(run->request("b client", [] { return 4; }), 4);
}

}  // namespace
