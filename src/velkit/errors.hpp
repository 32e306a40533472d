#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkit {

// A failure whose message is kept whole: what() ends at the message's first NUL, message()
// holds every byte of it (a typed word or a service's text may hold a NUL).
class MessageError : public std::runtime_error {
 public:
  explicit MessageError(const std::string& message) : std::runtime_error(message), message_(message) {}
  explicit MessageError(const char* message) : MessageError(std::string(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The whole message of `e`: a MessageError's message(), else what().
std::string messageOf(const std::exception& e);

// A precondition that failed (never use assert()).
struct AssertionFailure : MessageError {
  explicit AssertionFailure(const std::string& what = "") : MessageError(what) {}
};

// Command word that names no command.
struct UnknownCommand : MessageError {
  using MessageError::MessageError;
};

// A missing or rejected argument word; the command's run is never reached.
struct ArgumentError : MessageError {
  using MessageError::MessageError;
  // The usage lines of the command that refused its words; the dispatcher fills them in.
  std::vector<std::string> usage;
};

// A line that cannot be split into words (an unterminated quote, a dangling escape).
struct LineSyntaxError : ArgumentError {
  using ArgumentError::ArgumentError;
};

// An invalid value (Python's ValueError).
struct ValueError : MessageError {
  using MessageError::MessageError;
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
