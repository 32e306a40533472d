#pragma once
// The usage answer is the answer of a command run without the words it needs, for commands that answer a usage map
// instead of leaving the check to the dispatcher: {"error": "Usage: ..."}. The console reports
// such an answer as it reports the dispatcher's missing-argument error: a failed line, followed
// by the usage lines of the command's help text.
#include <string_view>

#include "velkit/value.hpp"

namespace quorvane::cmds {

// {"error": "Usage: " + usage}; naming what is `missing`, {"error": "<missing> is required.
// Usage: " + usage}.
velkit::Value usageAnswer(std::string_view usage, std::string_view missing = {});

// Whether `result` is such an answer: a map holding only "error", a text of either form.
bool isUsageAnswer(const velkit::Value& result);

}  // namespace quorvane::cmds
