#pragma once
// The prompt's history file. It is written in the editor library's own form, a line per entry;
// a file in the form of the console's earlier editor (a "_HiStOrY_V2_" first line, each entry's
// blanks, backslashes and control characters escaped) is read as the entries it holds.
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app {

// The first line of a history file in the earlier form.
inline constexpr std::string_view kEarlierHistoryMark = "_HiStOrY_V2_";

// One entry of the earlier form as typed: "\040" and other octal escapes, "\^X" and "\M-X"
// control and meta forms, C escapes ("\n", "\t", "\s", "\E", "\\") undone; anything else as
// written.
std::string unescapedHistoryEntry(std::string_view line);

// The entries of the history file at `path`, oldest first: those of either form. A missing
// file holds none.
std::vector<std::string> historyEntries(const std::string& path);

}  // namespace quorvane::app
