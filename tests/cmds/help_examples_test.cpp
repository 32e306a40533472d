// Every example line of every help text runs on a fresh simulated console: none is refused or
// raises, none answers its command's usage or a failure (an error map, failed items). The examples
// that cannot run here, for an outside service, a moment already past or an order or task a fresh
// console does not hold, are listed as such and reported as not run.
#include <cctype>
#include <iostream>
#include <sstream>

#include "quorvane/cmds/cmdtable.hpp"
#include "quorvane/cmds/usage_answer.hpp"
#include "quorvane/core/failure_answer.hpp"
#include "quorvane/core/order_services.hpp"
#include "sim_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "velkit/helptext.hpp"
#include "velkit/words.hpp"

namespace qtest {

namespace {

// Example lines that cannot run on a test's console: those needing an outside service, which a
// test does not reach, a moment already past, or what a fresh console does not hold. The
// beginning of the line, and what it needs.
struct NotRunHere {
  const char* line;
  const char* needs;
};
constexpr NotRunHere kNotRunHere[] = {
    {"calendar econ", "the calendar service"},
    {"calendar earnings", "the calendar service"},
    {"calendar ipo", "the calendar service"},
    {"cragwall", "the option-chain service"},
    {"strikeache", "the option-chain service"},
    {"gammaload", "the option-chain service"},
    {"deltaload", "the option-chain service"},
    {"consensus", "Yahoo Finance"},
    {"preview", "Yahoo Finance"},
    {"earnings", "Yahoo Finance"},
    {"moneytide", "Yahoo Finance"},
    {"financial", "Yahoo Finance"},
    {"sec", "SEC EDGAR"},
    {"sheetbook", "SEC EDGAR"},
    {"filing", "SEC EDGAR"},
    {"investors", "SEC EDGAR"},
    {"ownerdeals", "SEC EDGAR"},
    {"add SPY240412C00500000", "a moment before its expiration (2024-04-12)"},
    {"add \"bto 1 AAPL260716C00155000", "a listed expiration on 2026-07-16"},
    {"modify 123", "an open order 123"},
    {"jobstop abc123", "a running task abc123"},
};

// Commands whose examples read live quotes that a fresh console does not have yet, and the line
// that a user adds them with first (the commands' own failures name it).
struct LiveQuotesFirst {
  const char* word;
  const char* line;
};
constexpr LiveQuotesFirst kLiveQuotesFirst[] = {
    {"advice", "add I:VIX /RTY /ES /NQ"},  // VIX and the three index futures it scores
    {"reporter", "add I:VIX"},             // the VIX reading beside each report
};

// Whether `line` is `head` or starts with it and a blank.
bool startsWithWords(const std::string& line, std::string_view head) {
  return line.rfind(head, 0) == 0 && (line.size() == head.size() || line[head.size()] == ' ');
}

// What keeps `line` from running here; null when it runs.
const char* notRunHere(const std::string& line) {
  for (const auto& s : kNotRunHere)
    if (startsWithWords(line, s.line)) return s.needs;
  return nullptr;
}

std::size_t indentOf(const std::string& line) { return line.find_first_not_of(' '); }

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The command lines of a help text's "Examples:" section, which ends at the next heading as
// indented as its own: each line that starts with a word or alias of `table`, a "#" comment at
// its end cut off. Comment lines and prose ("Calculate max pain for NVDA:") are left out.
std::vector<std::string> exampleLines(const std::string& doc, const velkit::CommandTable& table) {
  std::vector<std::string> out;
  std::istringstream in(velkit::cleanHelpText(doc));
  std::optional<std::size_t> section;  // the heading's indentation, once inside
  for (std::string raw; std::getline(in, raw);) {
    std::string line = trimmed(raw);
    if (line.empty()) continue;
    if (!section) {
      if (line == "Examples:") section = indentOf(raw);
      continue;
    }
    if (indentOf(raw) <= *section && line.back() == ':' && line.find(' ') == std::string::npos) break;
    if (auto comment = line.find(" #"); comment != std::string::npos) line = trimmed(line.substr(0, comment));
    if (line.empty() || line[0] == '#') continue;
    if (cmds::findCommand(table, velkit::splitCommand(line).first)) out.push_back(line);
  }
  return out;
}

// The commands, each class once, by its command word.
std::vector<std::string> commandWords() {
  std::vector<std::string> out;
  for (const auto& [category, inner] : cmds::loadCommandPackage())
    for (const auto& [name, cls] : inner)
      if (name == cls->names.front()) out.push_back(name);
  return out;
}

}  // namespace

TEST(HelpExamples, TheExampleLinesArePickedOutOfEveryForm) {
  const auto& table = cmds::loadCommandPackage();
  auto examplesOf = [&table](const std::string& word) { return exampleLines(cmds::findCommand(table, word)->doc, table); };
  EXPECT_EQ(examplesOf("cancel"), (std::vector<std::string>{"cancel 123", "cancel AAPL*", "cancel safe", "cancel"}));
  EXPECT_EQ(examplesOf("strikeache").front(), "strikeache NVDA 04-17");  // under a line of prose
  auto calendar = examplesOf("calendar");
  EXPECT_EQ(calendar.at(3), "calendar econ high");  // the comment beside it cut off
  auto whenrule = examplesOf("whenrule");
  EXPECT_EQ(whenrule.back(), "whenrule SPY ema 120 < ema 300: buy SPY 50 MID");
  for (const auto& word : commandWords()) EXPECT_FALSE(examplesOf(word).empty()) << word;
  // Each line listed as not run here is the beginning of an example.
  for (const auto& listed : kNotRunHere) {
    bool found = false;
    for (const auto& word : commandWords())
      for (const auto& line : examplesOf(word)) found = found || startsWithWords(line, listed.line);
    EXPECT_TRUE(found) << listed.line;
  }
}

class HelpExamplesTest : public SimCmdTest, public ::testing::WithParamInterface<std::string> {
 protected:
  testsupport::ScratchDir dir;

  void SetUp() override {
    SimCmdTest::SetUp();
    startSim(dir.path().string());  // a console has a data folder
    // A question is abandoned, as at a prompt closed at once.
    core->orders().qaskSource = [](std::vector<Question>) -> asio::awaitable<Value> { co_return Value(false); };
  }

  // How the line was refused: the failure it raised, or the usage or failure answer it gave
  // (each fails a typed line); empty when it ran.
  std::string refusalOf(const std::string& line) {
    try {
      Value result = runNet(line);
      if (cmds::isUsageAnswer(result)) return "usage answer: " + result.dump();
      if (auto failure = answerFailure(result)) return "failure answer: " + *failure;
    } catch (const std::exception& e) {
      return std::string("raised: ") + e.what();
    }
    return "";
  }
};

TEST_P(HelpExamplesTest, EveryExampleRuns) {
  const auto& table = cmds::loadCommandPackage();
  for (const auto& first : kLiveQuotesFirst) {
    if (GetParam() == first.word) {
      EXPECT_EQ(run(first.line)["failed"], Value::array());
    }
  }
  for (const auto& line : exampleLines(cmds::findCommand(table, GetParam())->doc, table)) {
    if (const char* needs = notRunHere(line)) {
      std::cout << "[ not run  ] " << line << ": needs " << needs << "\n";
      continue;
    }
    SCOPED_TRACE(line);
    EXPECT_EQ(refusalOf(line), "");
  }
  for (const auto& t : core->tasks().tasks()) core->tasks().task_stop_id(t->id);
  runTasksToEnd();
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, HelpExamplesTest, ::testing::ValuesIn(commandWords()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace qtest
