#pragma once
// Log lines as a terminal shows them.
#include <spdlog/formatter.h>

#include <memory>
#include <string>

namespace velkit {

// A formatter for `pattern` (spdlog's flags) in which %v writes the message with every control
// character escaped as printableLines does, so no text echoed into a log line (typed or
// received) can move the cursor, retitle the window or forge a line of its own; the line
// breaks of a multi-line message stay.
std::unique_ptr<spdlog::formatter> printableFormatter(const std::string& pattern);

}  // namespace velkit
