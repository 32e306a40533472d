/*
 * Exercises the wrappers that turn a service call into a reply holding either a value or a
 * failure. Each case builds an awaitable or a blocking job, drives it to its end through runOn,
 * then looks at the reply or at the exception that came out. An optional predicate narrows which
 * failures are answered; the rest must reach the caller with their own type.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "quorvane/clients/sec_edgar.hpp"
#include "quorvane/cmds/service_reply.hpp"
#include "velkit/errors.hpp"

namespace {

using quorvane::askService;
using quorvane::askServiceBlocking;
using quorvane::ServiceReply;
using quorvane::clients::ServiceError;
using quorvane::clients::ServiceFailure;
namespace asio = boost::asio;

template <class T>
T runOn(asio::awaitable<T> op) {
  // The loop runs on the calling thread until the coroutine has ended, so the future is ready
  // before get(), which returns the value or rethrows what the coroutine threw.
  asio::io_context ioc;
  auto fut = asio::co_spawn(ioc, std::move(op), asio::use_future);
  ioc.run();
  return fut.get();
}

// The co_return is never reached but makes this a coroutine, so the exception rises when it is
// awaited, not when it is called.
asio::awaitable<int> failing(std::exception_ptr e) {
  std::rethrow_exception(e);
  co_return 0;
}

bool onlyNotConfigured(const ServiceError& e) { return e.kind == ServiceFailure::NotConfigured; }

// A failure the command answers comes back whole; one it does not answer keeps its own type.
TEST(ServiceReply, AnsweredFailuresComeBackOthersPassUnchanged) {
  auto ok = runOn(askService([]() -> asio::awaitable<int> { co_return 7; }()));
  EXPECT_EQ(ok.value, 7);
  EXPECT_FALSE(ok.failure);

  auto refused = std::make_exception_ptr(ServiceError("calendar service", ServiceFailure::Refused, "Invalid API key", 401));
  auto got = runOn(askService(failing(refused)));
  ASSERT_TRUE(got.failure);
  EXPECT_FALSE(got.value);
  EXPECT_STREQ(got.failure->what(), "Invalid API key");
  EXPECT_EQ(got.failure->kind, ServiceFailure::Refused);
  EXPECT_EQ(got.failure->status, 401);
  EXPECT_EQ(got.failure->service, "calendar service");

  auto notConfigured = std::make_exception_ptr(ServiceError("option-chain service", ServiceFailure::NotConfigured, "no key"));
  EXPECT_TRUE(runOn(askService(failing(notConfigured), onlyNotConfigured)).failure);

  // Left to pass: a SEC failure stays a SecError, and a failure of another family is untouched.
  auto sec = std::make_exception_ptr(quorvane::clients::sec::SecError("No company found for X", ServiceFailure::NotFound));
  // The kind is NotFound, which the predicate turns down, so the exception must come through.
  EXPECT_THROW(runOn(askService(failing(sec), onlyNotConfigured)), quorvane::clients::sec::SecError);
  auto other = std::make_exception_ptr(velkit::ValueError("not a date"));
  EXPECT_THROW(runOn(askService(failing(other))), velkit::ValueError);
}

TEST(ServiceReply, BlockingJobsFailTheSameWay) {
  auto job = []() -> int { throw ServiceError("SEC EDGAR", ServiceFailure::Timeout, "timed out"); };
  auto got = runOn(askServiceBlocking(job));
  ASSERT_TRUE(got.failure);
  EXPECT_EQ(got.failure->kind, ServiceFailure::Timeout);
  auto fine = [] { return std::string("body"); };
  EXPECT_EQ(runOn(askServiceBlocking(fine)).value, "body");
}

}  // namespace
