#pragma once
// Tab completion of the console's line editor: the first word of a line completes to the
// command words and aliases of the command table.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velkit/dispatch.hpp"

namespace quorvane::app {

// The completions of `text`, the word being typed, which begins at byte `start` of `line`:
// when it is the command word, or the word after "help", every command word and alias of
// `table` that starts with it, in the table's order; nothing for the other words. With
// `ignoreCase` a letter of the word matches either case of it (the words are ASCII).
std::vector<std::string> completions(const velkit::CommandTable& table, std::string_view line, std::size_t start,
                                     std::string_view text, bool ignoreCase = false);

// The listing of `words` shown when a Tab cannot add to the word: in columns across rows of at
// most `width` columns (one word a row when a word is wider), each row ending with a newline.
std::string completionListing(const std::vector<std::string>& words, std::size_t width);

}  // namespace quorvane::app
