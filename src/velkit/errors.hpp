#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkit {

// A precondition that failed (never use assert()).
struct AssertionFailure : std::runtime_error {
  explicit AssertionFailure(const std::string& what = "") : std::runtime_error(what) {}
};

// Command word that names no command.
struct UnknownCommand : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A missing or rejected argument word; the command's run is never reached.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
  // The usage lines of the command that refused its words; the dispatcher fills them in.
  std::vector<std::string> usage;
};

// A line that cannot be split into words (an unterminated quote, a dangling escape).
struct LineSyntaxError : ArgumentError {
  using ArgumentError::ArgumentError;
};

// An invalid value (Python's ValueError).
struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// End of stream inside an exact read: the bytes that did arrive, and how many were expected.
struct IncompleteReadError : std::runtime_error {
  IncompleteReadError(std::string partialBytes, std::size_t expectedBytes)
      : std::runtime_error(std::to_string(partialBytes.size()) + " bytes read on a total of " +
                           std::to_string(expectedBytes) + " expected bytes"),
        partial(std::move(partialBytes)),
        expected(expectedBytes) {}
  std::string partial;   // the bytes received before the stream ended
  std::size_t expected;  // the bytes the read needed
};

// True when the exception is a cancellation of the running operation (for operations awaited
// together, when the first of their failures is).
bool isCancellation(const std::exception_ptr& e);

// Rethrows `e` when it is a cancellation; broad catch blocks call this first.
void rethrowIfCancelled(const std::exception_ptr& e);

// The failure's own message, for log lines at "exception" level and for people: "cancelled"
// for a cancellation, "assertion failed" or "unknown failure" when there is no message. The
// failure's type never shows.
std::string describe(const std::exception_ptr& e);

// Throws AssertionFailure(msg) when cond is false.
inline void check(bool cond, const std::string& msg = "") {
  if (!cond) throw AssertionFailure(msg);
}

}  // namespace velkit
