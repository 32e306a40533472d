/*
 * Completes command words by looking at what precedes the typed word, and lays out the matches in
 * padded columns.
 */
#include "app/completion.hpp"

#include <algorithm>

#include "quorvane/cmds/cmdtable.hpp"
#include "velkit/errors.hpp"
#include "velkit/pyfmt/pyfmt.hpp"
#include "velkit/words.hpp"

namespace quorvane::app {

std::vector<std::string> completions(const velkit::CommandTable& table, std::string_view line, std::size_t start,
                                     std::string_view text, bool ignoreCase) {
  // Clamped because substr throws when the start lies past the end of the line.
  std::string_view before = line.substr(0, std::min(start, line.size()));
  std::vector<std::string> words;
  try {
    words = velkit::splitWords(before);
  } catch (const velkit::LineSyntaxError&) {
    return {};  // inside an open quote
  }
  if (!words.empty() && !(words.size() == 1 && words[0] == "help")) return {};
  if (!ignoreCase) return cmds::commandWordsStartingWith(table, text);
  std::vector<std::string> found;
  const std::string folded = velkit::lower(std::string(text));
  // An empty prefix fetches all the words, which are then compared in lower case but returned in
  // their own spelling.
  for (auto& word : cmds::commandWordsStartingWith(table, ""))
    if (velkit::lower(word).starts_with(folded)) found.push_back(std::move(word));
  return found;
}

std::string completionListing(const std::vector<std::string>& words, std::size_t width) {
  std::size_t widest = 0;
  for (const auto& w : words) widest = std::max(widest, velkit::utf8Length(w));
  const std::size_t cell = widest + 2;
  // The last word of a row has no gap after it, hence the + 2: with a widest word of 8 and width
  // 78, 80 / 10 gives 8 columns, filling exactly 78.
  const std::size_t perRow = std::max<std::size_t>(1, (width + 2) / cell);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    bool rowEnds = (i + 1) % perRow == 0 || i + 1 == words.size();
    out += words[i];
    out += rowEnds ? std::string("\n") : std::string(cell - velkit::utf8Length(words[i]), ' ');
  }
  return out;
}

}  // namespace quorvane::app
