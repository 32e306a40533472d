#include "app/completion.hpp"

#include <editline/readline.h>

#include <cstdlib>
#include <cstring>

#include "quorvane/cmds/cmdtable.hpp"
#include "velkit/errors.hpp"
#include "velkit/words.hpp"

namespace quorvane::app {

std::vector<std::string> completions(const velkit::CommandTable& table, std::string_view line, std::size_t start,
                                     std::string_view text) {
  std::string_view before = line.substr(0, std::min(start, line.size()));
  std::vector<std::string> words;
  try {
    words = velkit::splitWords(before);
  } catch (const velkit::LineSyntaxError&) {
    return {};  // inside an open quote
  }
  if (!words.empty() && !(words.size() == 1 && words[0] == "help")) return {};
  return cmds::commandWordsStartingWith(table, text);
}

namespace {

const velkit::CommandTable* completionTable = nullptr;
std::vector<std::string> candidates;  // the matches of the completion under way
std::size_t nextCandidate = 0;

// The editor asks for one match a call (state 0 on the first) and frees each with free().
char* nextMatch(const char*, int state) {
  if (state == 0) nextCandidate = 0;
  if (nextCandidate >= candidates.size()) return nullptr;
  return ::strdup(candidates[nextCandidate++].c_str());
}

char** attemptCompletion(const char* text, int start, int) {
  rl_attempted_completion_over = 1;  // never fall back to file names
  if (!completionTable || start < 0) return nullptr;
  candidates = completions(*completionTable, rl_line_buffer ? rl_line_buffer : "", static_cast<std::size_t>(start),
                           text ? text : "");
  if (candidates.empty()) return nullptr;
  return rl_completion_matches(text, nextMatch);
}

}  // namespace

void installCompletion(const velkit::CommandTable& table) {
  completionTable = &table;
  rl_attempted_completion_function = attemptCompletion;
}

}  // namespace quorvane::app
