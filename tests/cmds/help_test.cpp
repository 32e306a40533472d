// help: every command by category, or one command's whole help text.
#include <sstream>

#include "fixture.hpp"
#include "quorvane/cmds/listing.hpp"

namespace qtest {

namespace {
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
}  // namespace

// Each class once, under its category, in the table's order, its aliases beside its word.
TEST_F(CmdTest, HelpListsEveryCommandOnceByCategory) {
  std::vector<std::string> lines = linesOf(run("help").get<std::string>());
  std::vector<std::string> categories, wantCategories, words, wantWords;
  for (const auto& [cat, inner] : cmds::loadCommandPackage()) {
    wantCategories.push_back(cat + ":");
    for (const auto& [name, cls] : inner)
      if (name == cls->names.front()) wantWords.push_back(name);
  }
  for (const auto& l : lines) {
    if (!l.empty() && l.back() == ':') categories.push_back(l);
    if (l.rfind("  ", 0) == 0) words.push_back(l.substr(2, l.find_first_of(", ", 2) - 2));
  }
  EXPECT_EQ(categories, wantCategories);
  EXPECT_EQ(words, wantWords);

  auto line = [&lines](const std::string& head) {
    for (const auto& l : lines)
      if (l.rfind(head, 0) == 0) return l;
    return std::string();
  };
  // Descriptions start in one column, after the widest names.
  std::size_t column = line("  remove, rm ").find("Remove live");
  ASSERT_NE(column, std::string::npos);
  EXPECT_EQ(line("  remove, rm "), "  remove, rm" + std::string(column - 12, ' ') +
                                       "Remove live quotes by row reference or contract id.");
  EXPECT_EQ(line("  help "), "  help" + std::string(column - 6, ' ') + "Show every command, or the whole help text of one.");
  EXPECT_EQ(lines.back(), "help WORD (or WORD? on a line of its own) shows a command's whole help text.");
}

// A word, an alias or the word in capitals gives the command's whole help text, flush left.
TEST_F(CmdTest, HelpWordShowsTheWholeHelpText) {
  std::string text = run("help rm").get<std::string>();
  EXPECT_EQ(text,
            "Remove live quotes by row reference or contract id.\n\n"
            "Usage:\n    remove <:row or conId...>\n\n"
            "Returns:\n    The quote keys removed.\n\n"
            "Examples:\n    rm :3 :5\n    remove 756733\n\n"
            "Aliases of remove: rm");
  EXPECT_EQ(run("help remove"), Value(text));
  EXPECT_EQ(run("help REMOVE"), Value(text));

  std::string own = run("help help").get<std::string>();
  EXPECT_EQ(own.substr(0, own.find("\n\nArguments")),
            "Show every command, or the whole help text of one.\n\nUsage:\n    help [word]");
}

// Every command, those built on a shared template among them, carries its own help text: a
// one-line description for the overview and usage lines for its argument errors.
TEST_F(CmdTest, EveryCommandHasADescriptionAndItsOwnUsage) {
  for (const auto& [cat, inner] : cmds::loadCommandPackage())
    for (const auto& [name, cls] : inner) EXPECT_FALSE(cmds::description(*cls).empty()) << name;

  struct Case {
    std::string word, description, usage;
  } cases[] = {
      {"deltaload", "Calculate delta exposure per strike for an options expiration.",
       "deltaload <symbol> <expiration> [money]"},
      {"gammaload", "Calculate gamma exposure per strike for an options expiration.",
       "gammaload <symbol> <expiration> [money]"},
  };
  for (const auto& c : cases) {
    std::string text = run("help " + c.word).get<std::string>();
    EXPECT_EQ(text.substr(0, text.find('\n')), c.description);
    try {
      run(c.word);
      ADD_FAILURE() << "no error for " << c.word;
    } catch (const velkit::ArgumentError& e) {
      EXPECT_EQ(e.usage, std::vector<std::string>{c.usage});
    }
  }
}

TEST_F(CmdTest, HelpForAnUnknownWordNamesTheWordsStartingSo) {
  struct Case {
    std::string line, message;
  } cases[] = {
      {"help bogus", "no command named 'bogus'"},
      {"help grpf", "no command named 'grpf'; commands starting with 'grpf': grpfreeze"},
  };
  for (const auto& c : cases) {
    try {
      run(c.line);
      ADD_FAILURE() << "no error for " << c.line;
    } catch (const velkit::ArgumentError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.usage, std::vector<std::string>{"help [word]"});
    }
  }
}

}  // namespace qtest
