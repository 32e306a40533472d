#pragma once
// Failure answers: a command's answer that fails whatever ran it, a typed line, a rule's
// command, a scheduled event or an expanded line alike. An answer is one when it is a map
// whose "error" member is set, or one whose "failed" member lists the items it could not do.
#include <optional>
#include <string>

#include "velkit/value.hpp"

namespace quorvane {

// The failure an answer reports: the "error" member's text (a non-text error as its repr),
// else "failed: " and the failed items joined by ", "; none for any other answer.
std::optional<std::string> answerFailure(const velkit::Value& answer);

// Throws velkit::ValueError carrying the failure of a failure answer, for runners that report
// failures as raised ones; answers nothing otherwise.
void throwIfFailureAnswer(const velkit::Value& answer);

}  // namespace quorvane
