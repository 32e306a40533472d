// What the console writes for people: results on standard output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/console.hpp"

namespace {

using namespace quorvane;

std::string rendered(const Value& v) {
  std::ostringstream out;
  app::renderResult(out, v);
  return out.str();
}

// Text from a user or a service reaches the terminal with its control characters escaped, the
// C1 ones (U+009B opens a control sequence) as well as the C0 ones, whatever shape the result
// has; a text result keeps its line breaks.
TEST(RenderResult, EscapesControlCharactersInEveryShape) {
  struct Case {
    const char* label;
    Value v;
    std::string text;
  } cases[] = {
      {"text", "a\x1b[2J\n\xc2\x9b" "2J\tb \xc3\xa9", "a\\x1b[2J\n\\x9b2J\\tb \xc3\xa9\n"},
      {"map", Value{{"k\xc2\x85", "\xc2\x9b" "2J\x1b"}}, "{\n  \"k\\u0085\": \"\\u009b2J\\u001b\"\n}\n"},
      {"list", Value::array({"\xc2\x9bX", "\xc2\xa0"}), "[\"\\u009bX\", \"\xc2\xa0\"]\n"},
      {"number", 5, "5\n"},
      {"nothing", nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rendered(c.v), c.text) << c.label;
}

}  // namespace
