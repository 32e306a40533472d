// Completion of the console's line editor, and the message of a failed line.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "app/completion.hpp"
#include "app/console.hpp"
#include "quorvane/cmds/cmdtable.hpp"
#include "velkit/errors.hpp"

namespace {

using namespace quorvane;
using Texts = std::vector<std::string>;

TEST(Completion, CommandWordsAndAliasesForTheFirstWordAndAfterHelp) {
  auto cls = [](std::vector<std::string> names, std::string cat) {
    return velkit::CommandClass{"C_" + names.front(), std::move(names), std::move(cat), "", nullptr};
  };
  velkit::CommandRegistry reg{cls({"grpshow"}, "Q"), cls({"add"}, "L"), cls({"grpdrop", "qrm"}, "Q"),
                              cls({"help"}, "U")};
  auto table = cmds::build_cmdtable(reg);
  struct Case {
    std::string line;
    std::size_t start;  // where the word being typed begins
    Texts want;
    bool ignoreCase = false;
  } cases[] = {
      {"gr", 0, {"grpshow", "grpdrop"}},  // the table's order: category by category
      {"  gr", 2, {"grpshow", "grpdrop"}},
      {"q", 0, {"qrm"}},
      {"", 0, {"grpshow", "grpdrop", "qrm", "add", "help"}},
      {"zz", 0, {}},
      {"help gr", 5, {"grpshow", "grpdrop"}},
      {"add gr", 4, {}},          // a later word is no command
      {"help add gr", 9, {}},
      {"say \"gr", 5, {}},        // inside an open quote
      {"GR", 0, {}},
      {"GR", 0, {"grpshow", "grpdrop"}, true},  // the user's completion-ignore-case
      {"help gRpD", 5, {"grpdrop"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::completions(table, c.line, c.start, std::string_view(c.line).substr(c.start), c.ignoreCase), c.want)
        << "'" << c.line << "'";
}

// A Tab that cannot add to the word lists its completions in columns across the terminal.
TEST(Completion, ListingFillsRowsOfTheWidth) {
  Texts words = {"grpdrop", "grperase", "grpfreeze", "grpjoin", "grpstash"};
  EXPECT_EQ(app::completionListing(words, 80), "grpdrop    grperase   grpfreeze  grpjoin    grpstash\n");
  EXPECT_EQ(app::completionListing(words, 33), "grpdrop    grperase   grpfreeze\ngrpjoin    grpstash\n");
  EXPECT_EQ(app::completionListing(words, 5), "grpdrop\ngrperase\ngrpfreeze\ngrpjoin\ngrpstash\n");
}

TEST(FailureMessage, TheMessageOrWhatFailed) {
  struct Case {
    std::exception_ptr failure;
    std::string want;
  } cases[] = {
      {std::make_exception_ptr(velkit::AssertionFailure()), "assertion failed in chain"},
      {std::make_exception_ptr(velkit::AssertionFailure("no row :5")), "no row :5"},
      {std::make_exception_ptr(velkit::ValueError("not a number: x")), "not a number: x"},
      {std::make_exception_ptr(std::runtime_error("")), "chain failed"},
      {std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)), "cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::failureMessage(c.failure, "chain"), c.want);
}

}  // namespace
