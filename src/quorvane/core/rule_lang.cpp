/*
 * Reads a one-line rule (a symbol, a condition, ':' and a command line) into a `Rule`, and tests
 * such conditions against quote values. `parseRule` runs a recursive-descent parser in which each
 * grammar level calls the next tighter one and moves a shared position forward; a mismatch throws
 * an error carrying its column. The averages a rule mentions are gathered during the parse and
 * handed over with it. `truthOf` later walks the condition tree with three outcomes, so an average
 * not yet known stays distinct from a failed comparison, and `holds` reduces that to yes or no.
 */
#include "quorvane/core/rule_lang.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "velkit/words.hpp"

namespace quorvane {

// `col` counts from 1; the parser's byte offsets count from 0, so its callers add one.
RuleSyntaxError::RuleSyntaxError(std::size_t col, const std::string& expected, const std::string& found)
    : velkit::ValueError(fmt::format("cannot read rule at column {}: expected {}, found {}", col, expected, found)),
      column(col) {}

// For an average, `o.value` is not a constant but the length in seconds, used as the key into
// `ema`. A null map or a length not in it reads as missing.
double QuoteFields::read(const Operand& o) const {
  if (!o.isField) return o.value;
  switch (o.field) {
    case QuoteField::Last: return last;
    case QuoteField::Bid: return bid;
    case QuoteField::Ask: return ask;
    case QuoteField::Mid: return mid;
    case QuoteField::High: return high;
    case QuoteField::Low: return low;
    case QuoteField::Volume: return volume;
    case QuoteField::Ema: {
      if (!ema) return kMissing;
      auto it = ema->find(o.value);
      return it == ema->end() ? kMissing : it->second;
    }
  }
  return kMissing;
}

namespace {

// Folds the parts of `and` (decisive False) or `or` (decisive True); Unknown wins over the
// other value.
Truth foldParts(const std::vector<Condition>& parts, const QuoteFields& f, Truth decisive) {
  bool unknown = false;
  for (const auto& p : parts) {
    Truth t = truthOf(p, f);
    // A decisive part settles the result even after an Unknown one: Unknown `and` False is False,
    // while Unknown `and` True stays Unknown.
    if (t == decisive) return decisive;
    unknown = unknown || t == Truth::Unknown;
  }
  if (unknown) return Truth::Unknown;
  return decisive == Truth::False ? Truth::True : Truth::False;
}

}  // namespace

Truth truthOf(const Condition& c, const QuoteFields& f) {
  switch (c.kind) {
    case Condition::Kind::All: return foldParts(c.parts, f, Truth::False);
    case Condition::Kind::Any: return foldParts(c.parts, f, Truth::True);
    case Condition::Kind::Compare: break;
  }
  double a = f.read(c.lhs), b = f.read(c.rhs);
  // An average not yet known may still decide the condition either way; any other missing
  // value simply fails the comparison.
  auto youngEma = [](const Operand& o, double v) { return o.isField && o.field == QuoteField::Ema && std::isnan(v); };
  // Must come before the general missing-value test below, which would turn a young average into a
  // plain False. It also wins when the other side is missing.
  if (youngEma(c.lhs, a) || youngEma(c.rhs, b)) return Truth::Unknown;
  if (std::isnan(a) || std::isnan(b)) return Truth::False;
  bool yes = false;
  switch (c.op) {
    case Comparison::Less: yes = a < b; break;
    case Comparison::LessEqual: yes = a <= b; break;
    case Comparison::Greater: yes = a > b; break;
    case Comparison::GreaterEqual: yes = a >= b; break;
    case Comparison::Equal: yes = a == b; break;
  }
  return yes ? Truth::True : Truth::False;
}

// Unknown does not hold, so a condition that hangs on a young average is not met yet.
bool holds(const Condition& c, const QuoteFields& f) { return truthOf(c, f) == Truth::True; }

namespace {

const char* const kOperand = "a number or a quote field (last, bid, ask, mid, high, low, volume, ema <seconds>)";
const char* const kComparison = "a comparison (<, <=, >, >=, ==)";

// The casts matter here and below: passing a negative `char` to these library functions is
// undefined.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Names are in lower case because `wordAt` lower-cases what it reads, which makes field names
// case-insensitive in rules.
const std::pair<const char*, QuoteField> kFields[] = {
    {"last", QuoteField::Last}, {"bid", QuoteField::Bid},   {"ask", QuoteField::Ask},
    {"mid", QuoteField::Mid},   {"high", QuoteField::High}, {"low", QuoteField::Low},
    {"volume", QuoteField::Volume}, {"ema", QuoteField::Ema},
};

// The pointer leads into the static table, so it stays valid; null means the word is no field.
const QuoteField* fieldNamed(std::string_view word) {
  for (const auto& [name, field] : kFields)
    if (word == name) return &field;
  return nullptr;
}

// A recursive-descent reader over the rule text; `pos_` is the next unread byte.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // From "ABC last > 5 : buy 10" this takes the symbol "ABC", the condition text "last > 5" and
  // the command "buy 10". The condition is kept both as a tree and as its source text, trimmed of
  // the blanks before the colon.
  Rule rule() {
    Rule r;
    r.symbol = symbol();
    skipSpace();
    std::size_t condStart = pos_;
    r.when = anyOf();
    skipSpace();
    std::string_view cond = s_.substr(condStart, pos_ - condStart);
    while (!cond.empty() && isSpace(cond.back())) cond.remove_suffix(1);
    r.condition = std::string(cond);
    if (peek() != ':') fail(pos_, peek() == '=' ? kComparison : "':' and the command line, 'and' or 'or'");
    ++pos_;
    skipSpace();
    std::size_t cmdStart = pos_;
    std::string_view cmd = s_.substr(pos_);
    while (!cmd.empty() && isSpace(cmd.back())) cmd.remove_suffix(1);
    if (cmd.empty()) fail(cmdStart, "the command line to run after ':'");
    // The split words are dropped; the call is made only for its error, so that unclosed quotes
    // are refused when the rule is read. The command itself is kept as text.
    try {
      velkit::splitWords(cmd);
    } catch (const velkit::LineSyntaxError& e) {
      throw RuleSyntaxError(cmdStart + 1, "a command line whose quotes close", fmt::format("'{}' ({})", cmd, e.what()));
    }
    r.command = std::string(cmd);
    // Moves the list out of the parser, so `rule` is meant to run once per parser.
    r.emaSeconds = std::move(ema_);
    return r;
  }

 private:
  // Answers a zero byte at the end of the text, which lets callers compare against a token without
  // a bounds check.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }

  // Quotes up to 20 bytes of the offending word, and at least one byte even when `at` is on a
  // blank.
  std::string foundAt(std::size_t at) const {
    if (at >= s_.size()) return "the end of the text";
    std::size_t end = at;
    while (end < s_.size() && !isSpace(s_[end]) && end - at < 20) ++end;
    return fmt::format("'{}'", s_.substr(at, std::max(end, at + 1) - at));
  }
  [[noreturn]] void fail(std::size_t at, const std::string& expected) const {
    throw RuleSyntaxError(at + 1, expected, foundAt(at));
  }

  // The letters of the word at `pos_`, lower-cased, when a word starts there.
  std::string wordAt(std::size_t at) const {
    std::string w;
    for (std::size_t i = at; i < s_.size() && isWordChar(s_[i]); ++i)
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i])));
    return w;
  }
  // Compares the whole word, so "order" is not taken for "or". Blanks are skipped even when the
  // keyword is absent; `kw` must be in lower case.
  bool acceptKeyword(const char* kw) {
    skipSpace();
    if (wordAt(pos_) != kw) return false;
    pos_ += std::string_view(kw).size();
    return true;
  }

  // The first word names the symbol; a leading "if" before a symbol is a keyword.
  std::string symbol() {
    skipSpace();
    auto word = [this](std::size_t at) {
      std::size_t end = at;
      while (end < s_.size() && !isSpace(s_[end])) ++end;
      return s_.substr(at, end - at);
    };
    std::string_view first = word(pos_);
    // "if ABC last > 5" drops the "if" and takes ABC. In "if last > 5" a field follows, so "if" is
    // itself the symbol; a comparison sign after it decides the same way.
    if (wordAt(pos_) == "if" && first.size() == 2) {
      std::size_t next = pos_ + 2;
      while (next < s_.size() && isSpace(s_[next])) ++next;
      if (next < s_.size() && !fieldNamed(wordAt(next)) && s_[next] != '<' && s_[next] != '>' && s_[next] != '=') {
        pos_ = next;
        first = word(pos_);
      }
    }
    std::size_t at = pos_;
    if (first.empty()) fail(at, "a symbol (an instrument name or a row reference :N)");
    for (std::size_t i = 0; i < first.size(); ++i) {
      // These characters belong to conditions or quoting, so one inside the first word points to a
      // missing or misplaced symbol. The error names the exact column.
      char c = first[i];
      if (c == '(' || c == ')' || c == '<' || c == '>' || c == '=' || c == '"' || c == '\'')
        fail(at + i, "a symbol (an instrument name or a row reference :N)");
    }
    // A leading colon is allowed only for a row reference such as ":3". A trailing one, as in
    // "ABC:", means the command began with no condition before it.
    if (first.front() == ':') {
      bool row = first.size() > 1 &&
                 std::all_of(first.begin() + 1, first.end(), [](char c) { return isDigit(c); });
      if (!row) fail(at, "a symbol (an instrument name or a row reference :N)");
    } else if (first.back() == ':') {
      fail(at + first.size() - 1, "a condition after the symbol");
    }
    pos_ += first.size();
    return std::string(first);
  }

  // `or` binds loosest: "a or b and c" groups as a or (b and c), since each part is read by
  // `allOf`. A single part is returned as it is, without a wrapping node.
  Condition anyOf() {
    Condition first = allOf();
    if (!acceptKeyword("or")) return first;
    Condition c;
    c.kind = Condition::Kind::Any;
    c.parts.push_back(std::move(first));
    do c.parts.push_back(allOf());
    while (acceptKeyword("or"));
    return c;
  }

  Condition allOf() {
    Condition first = term();
    if (!acceptKeyword("and")) return first;
    Condition c;
    c.kind = Condition::Kind::All;
    c.parts.push_back(std::move(first));
    do c.parts.push_back(term());
    while (acceptKeyword("and"));
    return c;
  }

  Condition term() {
    skipSpace();
    if (peek() == '(') {
      // Groups nest by recursion: a fixed bound keeps a hostile text from exhausting the stack.
      if (depth_ == kMaxRuleNesting)
        fail(pos_, fmt::format("at most {} nested parentheses", kMaxRuleNesting));
      ++pos_;
      // Counts the groups open around the current position, not all groups in the rule, so groups
      // side by side do not add up.
      ++depth_;
      Condition c = anyOf();
      --depth_;
      skipSpace();
      if (peek() != ')') fail(pos_, "')', 'and' or 'or'");
      ++pos_;
      return c;
    }
    return comparison();
  }

  Condition comparison() {
    skipSpace();
    std::size_t start = pos_;
    Condition c;
    c.lhs = operand();
    c.op = comparator();
    c.rhs = operand();
    // Two constants would give the same answer for every quote, so one side must be a field. The
    // error points to where the comparison starts.
    if (!c.lhs.isField && !c.rhs.isField) fail(start, "a quote field on one side of the comparison");
    return c;
  }

  Comparison comparator() {
    skipSpace();
    char a = peek(), b = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
    auto take = [this](std::size_t n, Comparison op) {
      pos_ += n;
      return op;
    };
    // Looks at the second character first, so "<=" is taken whole and not as "<" followed by a
    // stray "=".
    if (a == '<') return b == '=' ? take(2, Comparison::LessEqual) : take(1, Comparison::Less);
    if (a == '>') return b == '=' ? take(2, Comparison::GreaterEqual) : take(1, Comparison::Greater);
    if (a == '=' && b == '=') return take(2, Comparison::Equal);
    fail(pos_, kComparison);
  }

  std::optional<double> number() {
    std::size_t at = pos_;
    std::size_t i = at;
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
    // Without a digit, or a point followed by a digit, nothing is consumed and the caller may try
    // a field name. This also keeps words such as "inf" away from `from_chars`, which would accept
    // them.
    if (!(i < s_.size() && (isDigit(s_[i]) || (s_[i] == '.' && i + 1 < s_.size() && isDigit(s_[i + 1])))))
      return std::nullopt;
    bool negative = s_[at] == '-';
    // `from_chars` does not accept a leading '+', so the sign is stepped over here and applied at
    // the end.
    std::size_t digits = s_[at] == '+' || s_[at] == '-' ? at + 1 : at;
    double v = 0;
    auto [end, ec] = std::from_chars(s_.data() + digits, s_.data() + s_.size(), v);
    if (ec != std::errc() || !std::isfinite(v)) fail(at, "a finite number");
    pos_ = static_cast<std::size_t>(end - s_.data());
    // Refuses a number that runs into a word, such as "5x", instead of leaving the "x" to a
    // confusing later error.
    if (pos_ < s_.size() && isWordChar(s_[pos_])) fail(at, "a number");
    return negative ? -v : v;
  }

  Operand operand() {
    skipSpace();
    Operand o;
    if (auto n = number()) {
      o.value = *n;
      return o;
    }
    std::size_t at = pos_;
    std::string w = wordAt(at);
    const QuoteField* f = fieldNamed(w);
    if (!f) fail(at, kOperand);
    pos_ += w.size();
    o.isField = true;
    o.field = *f;
    // Only an average takes an argument. "ema 30" sets `value` to 30, whereas "ema30" is read as
    // one word and is no field.
    if (*f != QuoteField::Ema) return o;
    skipSpace();
    std::size_t lenAt = pos_;
    auto seconds = number();
    if (!seconds || *seconds <= 0) fail(lenAt, "the EMA's length in seconds (a number above 0)");
    o.value = *seconds;
    // Keeps each length once, in order of first mention, however many comparisons use it.
    if (std::find(ema_.begin(), ema_.end(), *seconds) == ema_.end()) ema_.push_back(*seconds);
    return o;
  }

  // A view, not a copy: the caller's text must outlive the parser. The finished `Rule` gets its
  // own strings.
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;  // open parentheses around `pos_`
  std::vector<double> ema_;
};

}  // namespace

// A fresh parser for each call, so no position, depth or averages carry over, even after a throw.
Rule parseRule(std::string_view text) { return Parser(text).rule(); }

}  // namespace quorvane
