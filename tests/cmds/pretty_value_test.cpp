#include <gtest/gtest.h>

#include "quorvane/cmds/utils.hpp"

namespace {

using velkit::Value;

TEST(PrettyValue, MapsIndentAndPlainListsStayCompact) {
  struct Case {
    const char* value;
    std::size_t width;
    const char* text;
  } cases[] = {
      {"null", 100, "null"},
      {"{}", 100, "{}"},
      {"[]", 100, "[]"},
      {R"({"added":["AAPL","MSFT"],"failed":[]})", 100, "{\n  \"added\": [\"AAPL\", \"MSFT\"],\n  \"failed\": []\n}"},
      // A list too long for the width wraps into a block under its key, items in order.
      {R"({"SPY":{"20260417":[495.0,500.0,505.0,510.0]}})", 24,
       "{\n  \"SPY\": {\n    \"20260417\": [\n      495.0, 500.0,\n      505.0, 510.0\n    ]\n  }\n}"},
      // Lists holding maps or lists list one item a line.
      {R"([{"a":1},[2,3]])", 100, "[\n  {\n    \"a\": 1\n  },\n  [2, 3]\n]"},
      {R"(["a \"quoted\" word"])", 100, R"(["a \"quoted\" word"])"},
      // Control characters stay escapes, the C1 ones too (U+009B starts a terminal's control
      // sequence); other characters are written as they are.
      {R"({"k\u0085": "\u009b2J\u001b", "l": ["\u0080", "\u00a0\u00e9"]})", 100,
       "{\n  \"k\\u0085\": \"\\u009b2J\\u001b\",\n  \"l\": [\"\\u0080\", \"\xc2\xa0\xc3\xa9\"]\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string text = quorvane::prettyValue(Value::parse(c.value), c.width);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Value::parse(text), Value::parse(c.value));  // still JSON, nothing lost
  }
}

}  // namespace
