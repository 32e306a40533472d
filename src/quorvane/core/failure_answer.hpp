#pragma once
// Failure answers: a command's answer that fails whatever ran it, a typed line, a rule's
// command, a scheduled event or an expanded line alike. An answer is one when it is a map
// whose "error" member is set, or one whose "failed" member lists the items it could not do.
// A command line also fails by an error it logs while it runs.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "velkit/log_origin.hpp"
#include "velkit/value.hpp"

namespace quorvane {

// The failure an answer reports: the "error" member's text (a non-text error as its repr),
// closed by ": " and the "reason" member when that is a text that is not empty; else "failed: " and the failed items joined by ", "; none for any other answer.
std::optional<std::string> answerFailure(const velkit::Value& answer);

// Why a command line failed: the failure its answer reports, else the first error charged to
// `origin` (the line's own log origin, or its part) while it ran; nothing when it succeeded.
std::optional<std::string> lineFailure(const velkit::Value& answer, const velkit::LogOrigin& origin);

// Throws velkit::ValueError carrying the failure of a failure answer, for runners that report
// failures as raised ones; answers nothing otherwise.
void throwIfFailureAnswer(const velkit::Value& answer);

// What a command line answered, and why it failed: the failure its answer reports, else the
// first error it logged while it ran; nothing when it succeeded.
struct LineOutcome {
  velkit::Value answer;
  std::optional<std::string> failure;
  // Throws velkit::ValueError carrying the failure, when there is one.
  void throwIfFailed() const;
};

// Awaits `line` (the run of a command line) as a part of the current log origin
// (velkit::LogOrigin::partOf), so that what it logs is told apart from what runs beside it, and
// answers its outcome. A failure it raises reaches the caller.
boost::asio::awaitable<LineOutcome> runLineOutcome(boost::asio::awaitable<velkit::Value> line);

}  // namespace quorvane
