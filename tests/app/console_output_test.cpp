// What the console writes for people: results on standard output, and the warning that names
// what ends unrun with a script or a session.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "support/core_fixture.hpp"
#include "velkit/async.hpp"

namespace {

using namespace quorvane;

std::string rendered(const Value& v) {
  std::ostringstream out;
  app::renderResult(out, v);
  return out.str();
}

// Text from a user or a service reaches the terminal with its control characters escaped, the
// C1 ones (U+009B opens a control sequence) and DEL as well as the C0 ones, whatever shape the
// result has; a text result keeps its line breaks.
TEST(RenderResult, EscapesControlCharactersInEveryShape) {
  struct Case {
    const char* label;
    Value v;
    std::string text;
  } cases[] = {
      {"text", "a\x1b[2J\n\xc2\x9b" "2J\tb \xc3\xa9\x7f", "a\\x1b[2J\n\\x9b2J\\tb \xc3\xa9\\x7f\n"},
      {"map", Value{{"k\xc2\x85\x7f", "\xc2\x9b" "2J\x1b\x7f"}}, "{\n  \"k\\u0085\\u007f\": \"\\u009b2J\\u001b\\u007f\"\n}\n"},
      {"list", Value::array({"\xc2\x9bX", "\xc2\xa0", "\x7f"}), "[\"\\u009bX\", \"\xc2\xa0\", \"\\u007f\"]\n"},
      {"number", 5, "5\n"},
      {"nothing", nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rendered(c.v), c.text) << c.label;
}

class WhatEndsWith : public qtest::CoreTest {
 protected:
  void startTask(const std::string& name) {
    core->tasks().task_create(name, []() -> boost::asio::awaitable<void> { co_await velkit::sleepFor(std::chrono::hours(1)); });
  }
};

// The verb agrees with what the warning names: one item "ends", more "end".
TEST_F(WhatEndsWith, TheVerbAgreesWithTheItems) {
  app::warnOfWhatEndsWith(*core, "the session");
  EXPECT_TRUE(sink->lines.empty());
  startTask("one");
  app::warnOfWhatEndsWith(*core, "the session");
  startTask("two");
  app::warnOfWhatEndsWith(*core, "the script");
  EXPECT_EQ(sink->lines, (std::vector<std::string>{
                             "warning|1 running task ends with the session: task 1 (one)",
                             "warning|2 running tasks end with the script: task 1 (one), task 2 (two)",
                         }));
}

}  // namespace
