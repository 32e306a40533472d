/*
 * Checks how a caught failure is turned into words for a person and when it counts as a
 * cancellation. Failures travel as exception pointers, so thrown types, non-exceptions and null
 * all go through one table. The second part cancels two real timer waits on an io_context to get
 * the combined failure that Asio produces.
 */
#include "velkit/errors.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

namespace {

// Takes the failure by value and stores it under its static type E, so the type named at the call
// is the one a rethrow gives.
template <class E>
std::exception_ptr failure(E e) {
  return std::make_exception_ptr(std::move(e));
}

// Lets the JSON library throw its own error, so the expected text is checked against a real
// message with its tag.
std::exception_ptr readTextAsNumber() {
  try {
    (void)nlohmann::json("x").get<int>();
  } catch (...) {
    return std::current_exception();
  }
  // Reached only if the read succeeds; null is described as "", so the row would then fail.
  return nullptr;
}

// A failure reads as its own message: a person never sees the failure's kind.
TEST(Describe, TellsTheFailuresOwnMessage) {
  struct Case {
    const char* what;
    std::exception_ptr e;
    std::string shown;
  } cases[] = {
      {"typed", failure(velkit::UnknownCommand("unknown command: x")), "unknown command: x"},
      {"library", failure(std::runtime_error("no such symbol")), "no such symbol"},
      {"json tag", readTextAsNumber(), "type must be number, but is string"},
      {"cancellation", failure(boost::system::system_error(boost::asio::error::operation_aborted)), "cancelled"},
      {"empty assertion", failure(velkit::AssertionFailure()), "assertion failed"},
      {"empty message", failure(std::runtime_error("")), "unknown failure"},
      {"not an exception", failure(42), "unknown failure"},
      {"nothing", nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(velkit::describe(c.e), c.shown) << c.what;
}

// Two waits awaited together and cancelled together fail with both their cancellations, which is
// still a cancellation; a real failure first is not.
TEST(IsCancellation, WaitsCancelledTogetherAreACancellation) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::exception_ptr ended;
  // The coroutine reaches io through this closure, so the lambda must stay alive until run()
  // returns.
  auto both = [&]() -> asio::awaitable<void> {
    asio::steady_timer a(io, std::chrono::hours(1)), b(io, std::chrono::hours(1));
    co_await (a.async_wait(asio::use_awaitable) || b.async_wait(asio::use_awaitable));
  };
  asio::co_spawn(io, both(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { ended = e; }));
  // Queued, so the signal fires inside run(); without it the waits would hold run() for an hour.
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  io.run();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(velkit::isCancellation(ended)) << velkit::describe(ended);
  EXPECT_EQ(velkit::describe(ended), "cancelled");

  // The wrapper is judged and described by the first failure it holds.
  auto real = failure(asio::multiple_exceptions(failure(std::runtime_error("disk full"))));
  EXPECT_FALSE(velkit::isCancellation(real));
  EXPECT_EQ(velkit::describe(real), "disk full");
}

}  // namespace

