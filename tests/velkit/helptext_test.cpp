/*
 * Runs two help-text functions over tables of literal strings, one tidying a text's layout and the
 * other extracting its usage lines.
 */
#include <gtest/gtest.h>

#include "velkit/helptext.hpp"

using namespace velkit;

// Both ways the help texts are written: the rest flush left, or indented under the first line.
TEST(HelpText, CleanDropsTheCommonIndentAndOuterBlankLines) {
  // The first line does not count towards the common indent: in the first case it has none, yet
  // four spaces come off the rest, taking "show [x]" from eight to four.
  struct Case {
    std::string doc, clean;
  } cases[] = {
      {"Show it.\n\n    Usage:\n        show [x]\n\n    Returns:\n        Text.\n    ", "Show it.\n\nUsage:\n    show [x]\n\nReturns:\n    Text."},
      {"Show it.\n\nUsage:\n    show [x]\n", "Show it.\n\nUsage:\n    show [x]"},
      {"\n\n  Only a line.  \n\n", "Only a line."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanHelpText(c.doc), c.clean) << c.doc;
}

TEST(HelpText, UsageIsTheUsageSectionsLines) {
  // A section can end without a blank line, as "Arguments:" does in the second case, and "Usage:"
  // inside a sentence is no heading.
  struct Case {
    std::string doc;
    std::vector<std::string> usage;
  } cases[] = {
      {"Add.\n\nUsage:\n    add <symbol...>\n\nArguments:\n    * symbol: x\n", {"add <symbol...>"}},
      {"S.\n\n    Usage:\n        s <a> <b...>\n        s <a> v [c|p]\n    Arguments:\n        * a: x",
       {"s <a> <b...>", "s <a> v [c|p]"}},
      {"Freeze.\n\nUsage:\n\n    grpfreeze\n\nReturns:\n    Nothing.", {"grpfreeze"}},  // blank line under the heading
      {"No usage here.\n\nArguments:\n    * a: x", {}},
      {"Says Usage: inline only.", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(usageLines(c.doc), c.usage) << c.doc;
}
