#pragma once
// The if-then rule language: one rule as text.
//   [if] <symbol | :N> <condition>: <command line>
// A condition compares fields of the symbol's live quote (last, bid, ask, mid, high, low,
// volume, ema <seconds>) with numbers or with other fields (<, <=, >, >=, ==). Comparisons
// join with `and` (binding first) and `or`, and group in parentheses. The words of the
// language ignore case; the command line is kept as typed. `mid` is the midpoint of bid and
// ask (missing unless both are there); `ema N` is an exponential average of the quote's price
// (the midpoint, else the last price) over N seconds, kept from the rule's activation on.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "velkit/errors.hpp"

namespace quorvane {

// A rule text the language refuses; the message names the column (from 1), what was expected
// there and what was found.
struct RuleSyntaxError : velkit::ValueError {
  RuleSyntaxError(std::size_t column, const std::string& expected, const std::string& found);
  std::size_t column;
};

// The deepest nesting of parentheses a condition may hold.
inline constexpr std::size_t kMaxRuleNesting = 256;

enum class QuoteField : std::uint8_t { Last, Bid, Ask, Mid, High, Low, Volume, Ema };

// One side of a comparison: a number, or a field of the rule's quote (for `ema`, `value`
// holds the average's length in seconds).
struct Operand {
  bool isField = false;
  QuoteField field = QuoteField::Last;
  double value = 0;
};

enum class Comparison : std::uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal };

// A condition as a tree: one comparison, or all (`and`) or any (`or`) of its parts.
struct Condition {
  enum class Kind : std::uint8_t { Compare, All, Any };
  Kind kind = Kind::Compare;
  Operand lhs, rhs;
  Comparison op = Comparison::Less;
  std::vector<Condition> parts;
};

// The quote fields a condition reads at one moment. NaN stands for a missing value: every
// comparison with it is false.
struct QuoteFields {
  static constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
  double last = kMissing, bid = kMissing, ask = kMissing, mid = kMissing, high = kMissing, low = kMissing,
         volume = kMissing;
  const std::map<double, double>* ema = nullptr;  // EMA length in seconds to value

  double read(const Operand& o) const;
};

// A condition's value at one moment: a comparison with an `ema` that has no value yet is
// Unknown, one with any other missing side is False; `and` is
// False when any part is False, else Unknown when any part is Unknown; `or` is True when any
// part is True, else Unknown when any part is Unknown.
enum class Truth : std::uint8_t { False, True, Unknown };
Truth truthOf(const Condition& c, const QuoteFields& f);

// True when the condition holds for these fields (an Unknown condition does not hold).
bool holds(const Condition& c, const QuoteFields& f);

struct Rule {
  std::string symbol;              // an instrument name as typed, or a row reference ":N"
  std::string condition;           // the condition as typed
  Condition when;
  std::string command;             // the command line run when the condition holds
  std::vector<double> emaSeconds;  // the EMA lengths the condition reads, each once
};

// Reads one rule; throws RuleSyntaxError for a text the language refuses (a command line
// with an unclosed quote, or parentheses nested deeper than kMaxRuleNesting, among them).
Rule parseRule(std::string_view text);

}  // namespace quorvane
