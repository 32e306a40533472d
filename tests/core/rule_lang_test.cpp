// The if-then rule language: what it reads, where it stops and what a condition answers.
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane/core/rule_lang.hpp"

namespace {

using namespace quorvane;

// The colon that ends the condition has to be told from others: the one opening `:3`, the one
// inside `I:VIX` and the one in a quoted command. Condition and command keep their spelling and
// case, without the white space around them.
TEST(RuleLang, ReadsSymbolConditionAndCommand) {
  struct Case {
    const char* text;
    const char* symbol;
    const char* condition;
    const char* command;
    // Each EMA length appears once however often the condition names it: `ema 60 > last and ema 60
    // > ema 60.5` gives 60 and 60.5.
    std::vector<double> ema;
  } cases[] = {
      {"AAPL last > 300: buy AAPL 100 AF", "AAPL", "last > 300", "buy AAPL 100 AF", {}},
      {"SPY ema 120 < ema 300: buy SPY 50 MID", "SPY", "ema 120 < ema 300", "buy SPY 50 MID", {120, 300}},
      {"if AAPL last>1:say hi", "AAPL", "last>1", "say hi", {}},
      {":3 bid >= 1.5 and ask <= 2: add MSFT", ":3", "bid >= 1.5 and ask <= 2", "add MSFT", {}},
      {"I:VIX LAST == 20 Or Mid < -0.5: say \"vix: now\"", "I:VIX", "LAST == 20 Or Mid < -0.5", "say \"vix: now\"", {}},
      {"/ES (high > 1 or low < .5) and volume > 1e3: say x  ", "/ES", "(high > 1 or low < .5) and volume > 1e3",
       "say x", {}},
      {"AAPL ema 60 > last and ema 60 > ema 60.5: say x", "AAPL", "ema 60 > last and ema 60 > ema 60.5", "say x",
       {60, 60.5}},
      {"if last > 1: say x", "if", "last > 1", "say x", {}},  // "if" before a field is the symbol
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Rule r = parseRule(c.text);
    EXPECT_EQ(r.symbol, c.symbol);
    EXPECT_EQ(r.condition, c.condition);
    EXPECT_EQ(r.command, c.command);
    EXPECT_EQ(r.emaSeconds, c.ema);
  }
}

// Columns count from 1 and point at the start of the offending piece: in `AAPL last = 3` the `=`
// is the 11th character. Text that ends too early is reported one past its last character, and an
// unclosed quote at the start of the command, not at the quote.
TEST(RuleLang, RefusalsNameTheColumnAndWhatWasExpected) {
  struct Case {
    const char* text;
    std::size_t column;
    const char* expected;
  } cases[] = {
      {"", 1, "expected a symbol"},
      {"AAPL: say x", 5, "expected a condition after the symbol"},
      {"AAPL last = 3: say x", 11, "expected a comparison (<, <=, >, >=, ==), found '='"},
      {"AAPL price > 3: say x", 6, "expected a number or a quote field"},
      {"AAPL last > : say x", 13, "found ':'"},
      {"AAPL last > 3 say x", 15, "expected ':' and the command line"},
      {"AAPL last > 3:   ", 18, "expected the command line to run after ':', found the end of the text"},
      {"AAPL ema 0 > last: say x", 10, "the EMA's length in seconds"},
      {"AAPL ema last > 1: say x", 10, "the EMA's length in seconds"},
      {"AAPL 1 > 2: say x", 6, "a quote field on one side"},
      {"AAPL (last > 1: say x", 15, "expected ')'"},
      {"AAPL last > 1x: say x", 13, "expected a number"},
      {":x last > 1: say x", 1, "expected a symbol"},
      {"AAPL last > 1 and: say x", 18, "expected a number or a quote field"},
      {"AAPL last > 1: say \"open", 16, "a command line whose quotes close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseRule(c.text);
      // Records the failure without throwing, so the remaining rows still run; without this line a
      // wrongly accepted text would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const RuleSyntaxError& e) {
      EXPECT_EQ(e.column, c.column) << e.what();
      // Only a fragment is matched, so a row states just the part of the message it cares about.
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("at column " + std::to_string(c.column)), std::string::npos);
    }
  }
}

// Groups nest by recursion, so depth is bounded: the deepest allowed nesting still reads and
// holds; one more level, or thousands, is a syntax error at the first parenthesis too many.
TEST(RuleLang, NestingIsBounded) {
  // Depth 2 gives `AAPL ((last > 1)): say x`. The parentheses balance, so depth is the only ground
  // for refusal.
  auto nested = [](std::size_t depth) {
    return "AAPL " + std::string(depth, '(') + "last > 1" + std::string(depth, ')') + ": say x";
  };
  Rule deepest = parseRule(nested(kMaxRuleNesting));
  QuoteFields f;
  f.last = 2;
  EXPECT_TRUE(holds(deepest.when, f));

  // The larger depths show that the limit stops the descent itself; counting only after recursing
  // could exhaust the stack.
  struct Case {
    std::size_t depth;
  } cases[] = {{kMaxRuleNesting + 1}, {9000}, {200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    try {
      parseRule(nested(c.depth));
      ADD_FAILURE() << "accepted";
    } catch (const RuleSyntaxError& e) {
      // `AAPL ` fills columns 1 to 5, so the first parenthesis is at 6 and, with 256 allowed, the
      // 257th is at 262.
      EXPECT_EQ(e.column, 6 + kMaxRuleNesting) << e.what();
      EXPECT_NE(std::string(e.what()).find("at most 256 nested parentheses"), std::string::npos) << e.what();
    }
  }
}

// A comparison with a missing side is false whichever way it points: both `low < 1000` and `-5 <
// low` fail here. It doesn't spoil the whole condition, since an `or` can still hold through its
// other side.
TEST(RuleLang, ConditionsCompareFieldsAndMissingValuesNeverHold) {
  std::map<double, double> ema{{60, 101}, {300, 100}};
  QuoteFields f;
  f.last = 100;
  f.bid = 99;
  f.ask = 101;
  f.mid = 100;
  f.high = 105;
  f.volume = 5000;
  // The fields hold a pointer to the averages, keyed by seconds, so the map must outlive every
  // `holds` call.
  f.ema = &ema;  // low stays missing
  struct Case {
    const char* condition;
    bool holds;
  } cases[] = {
      {"last > 99", true},       {"last >= 100", true},     {"last > 100", false},
      {"last == mid", true},     {"bid < ask", true},       {"ask <= bid", false},
      {"high > 104.5", true},    {"volume < 5000", false},  {"ema 60 > ema 300", true},
      {"ema 300 > ema 60", false}, {"ema 120 > 0", false},  // an EMA not kept is missing
      {"low < 1000", false},     {"low >= 0 or last > 1", true},
      {"last > 1 or bid > 1000 and ask > 1000", true},       // and binds first
      {"(last > 1 or bid > 1000) and ask > 1000", false},
      {"100 == last", true},     {"-5 < low", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    // The symbol and command are filler that make a bare condition a complete rule; only `r.when`
    // is evaluated.
    Rule r = parseRule(std::string("X ") + c.condition + ": say x");
    EXPECT_EQ(holds(r.when, f), c.holds);
  }
}

}  // namespace
