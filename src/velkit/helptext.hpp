#pragma once
// Reading a command's help text: its first line is the one-line description; an indented
// "Usage:" section lists the command's forms, one a line.
#include <string>
#include <string_view>
#include <vector>

namespace velkit {

// The text with its leading and trailing blank lines dropped, its first line stripped, and the
// common indentation of the other lines removed (tabs count as one column each).
std::string cleanHelpText(std::string_view doc);

// The lines of the "Usage:" section (each stripped), up to the first blank line or the next
// section; empty when the text has no such section.
std::vector<std::string> usageLines(std::string_view doc);

}  // namespace velkit
