/*
 * Answers with help text taken from the `doc` strings of the command classes. Without a word it
 * lists the commands by category; with one it looks the word up and returns that class's full text
 * followed by its aliases. An unknown word raises an error that suggests commands with the same
 * beginning.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "quorvane/cmds/base.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/listing.hpp"
#include "velkit/helptext.hpp"

namespace quorvane {

struct IOpCommandHelp : IOp {
  static constexpr const char* doc = R"(Show every command, or the whole help text of one.

    Usage:
        help [word]

    Arguments:
        * word: A command word or alias. Without it, every command by category with its
          one-line description and aliases.

    Returns:
        The help text, shown as is.

    Examples:
        # Every command, by category
        help

        # The whole help text of straddle (a line "straddle?" does the same)
        help straddle
    )";

  std::string word;

  std::vector<DArg> argmap() override { return {velkit::arg("word", word, {.deflt = std::string()})}; }

  asio::awaitable<Value> run() override {
    const auto& table = cmds::CMDTABLE();
    if (word.empty()) co_return overview(table);
    const auto* cls = cmds::findCommand(table, word);
    if (!cls) throw velkit::ArgumentError(unknownWord(table));
    std::string text = velkit::cleanHelpText(cls->doc);
    // The first name is the command word and the rest are aliases, so a class with a single name
    // gets no alias line.
    if (cls->names.size() > 1)
      text += fmt::format("\n\nAliases of {}: {}", cls->names.front(),
                          fmt::join(cls->names.begin() + 1, cls->names.end(), ", "));
    co_return text;
  }

 private:
  // A class's names as listed: the command word, then its aliases.
  static std::string namesOf(const velkit::CommandClass& cls) { return fmt::format("{}", fmt::join(cls.names, ", ")); }

  // Every class once, under its category, in the table's order.
  static std::string overview(const velkit::CommandTable& table) {
    constexpr std::size_t kMaxNameWidth = 24;
    std::size_t width = 0;
    // The column is as wide as the longest name list, but at most 24. Longer lists are not cut:
    // one of 30 characters pushes its own description 6 columns to the right and leaves the other
    // rows aligned.
    for (const auto& [cat, inner] : table)
      for (const auto& [name, cls] : inner) width = std::max(width, std::min(namesOf(*cls).size(), kMaxNameWidth));
    std::string out;
    for (const auto& [cat, inner] : table) {
      std::string rows;
      for (const auto& [name, cls] : inner)
        if (name == cls->names.front())
          rows += fmt::format("  {:<{}}  {}\n", namesOf(*cls), width, cmds::description(*cls));
      // A category without rows is left out, and a blank line separates each category from the one
      // before it.
      if (!rows.empty()) out += fmt::format("{}{}:\n{}", out.empty() ? "" : "\n", cat, rows);
    }
    out += "\nhelp WORD (or WORD? on a line of its own) shows a command's whole help text.";
    return out;
  }

  std::string unknownWord(const velkit::CommandTable& table) const {
    std::string msg = fmt::format("no command named '{}'", word);
    // The search uses the lower-cased word, while the message shows it as typed. Without any match
    // the message ends after its first part.
    auto close = cmds::commandWordsStartingWith(table, velkit::lower(word));
    if (!close.empty()) msg += fmt::format("; commands starting with '{}': {}", word, fmt::join(close, ", "));
    return msg;
  }
};

}  // namespace quorvane

QUORVANE_COMMAND(utilities, help, IOpCommandHelp, "help")
