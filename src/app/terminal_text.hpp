#pragma once
// How text shows on the terminal: its lines, and the columns it takes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app {

// The lines of `text`, split at each line break (a pasted block's carriage returns among them).
std::vector<std::string> linesOf(const std::string& text);

// linesOf as views into `text`.
std::vector<std::string_view> lineViewsOf(std::string_view text);

// The columns `text` takes on the terminal, in the locale's character set: a wide character two,
// a control character two (as ^X), a byte that makes no character four (as an octal escape).
std::size_t columnsOf(std::string_view text);

}  // namespace quorvane::app
