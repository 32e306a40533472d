#include "velkit/errors.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace {

template <class E>
std::exception_ptr failure(E e) {
  return std::make_exception_ptr(std::move(e));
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
      {"cancellation", failure(boost::system::system_error(boost::asio::error::operation_aborted)), "cancelled"},
      {"empty assertion", failure(velkit::AssertionFailure()), "assertion failed"},
      {"empty message", failure(std::runtime_error("")), "unknown failure"},
      {"not an exception", failure(42), "unknown failure"},
      {"nothing", nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(velkit::describe(c.e), c.shown) << c.what;
}

}  // namespace
