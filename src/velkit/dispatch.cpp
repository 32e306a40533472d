/*
 * Runs a command from its word and argument text, and holds the number reading that arguments rely
 * on. Dispatch::runop finds the class, creates the op, lets prepare set it up, splits and binds
 * the words, then awaits run. Typed whole numbers go through one scanner, scanWhole, whose callers
 * differ past 64 bits: they refuse, clamp or look only at the shape. A converter's ValueError
 * becomes an ArgumentError once a descriptor binds the word.
 */
#include "velkit/dispatch.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "velkit/helptext.hpp"
#include "velkit/words.hpp"

namespace velkit {

std::string DArg::field() const {
  std::string f = name;
  if (!f.empty() && f.front() == '*') f.erase(0, 1);
  if (!f.empty() && f.back() == '?') f.pop_back();
  return f;
}

namespace detail {
std::string invalidValue(const std::string& field, const std::string& word, const std::string& why) {
  return "invalid value for " + field + ": '" + word + "' (" + why + ")";
}

void rejectValue(const DArg& a, const std::string& word, const std::string& why) {
  // A descriptor's own errmsg replaces the whole text, so field, word and reason are then not
  // shown.
  if (!a.errmsg.empty()) throw ArgumentError(a.errmsg);
  throw ArgumentError(invalidValue(a.field(), word, why));
}

// Reads the word's sign and digits; `overflowed` is set when the magnitude passes 64 bits.
std::optional<WholeWord> scanWhole(const std::string& word, bool& overflowed) {
  overflowed = false;
  auto b = word.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return std::nullopt;
  auto e = word.find_last_not_of(" \t\n\r") + 1;
  WholeWord out;
  // b moves past a sign only when there is one; a lone "-" therefore leaves no digits and is
  // refused below.
  if (word[b] == '+' || word[b] == '-') out.negative = word[b++] == '-';
  auto digits = digitUnderscoresRemoved(std::string_view(word).substr(b, e - b));
  if (!digits || !plainDigits(*digits)) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
  for (char c : *digits) {
    unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently:
    // 1844674407370955161 can still take a final 5 (the 64-bit maximum) but not a 6. The loop goes
    // on after an overflow, so the magnitude then means nothing and callers must look at the flag.
    if (out.magnitude > (kMax - d) / 10) overflowed = true;
    else out.magnitude = out.magnitude * 10 + d;
  }
  return out;
}

std::optional<WholeWord> readWholeWord(const std::string& word) {
  bool overflowed = false;
  auto w = scanWhole(word, overflowed);
  if (overflowed) return std::nullopt;
  return w;
}

bool wholeShape(const std::string& word) {
  bool overflowed = false;
  return scanWhole(word, overflowed).has_value();
}

void refuseWhole(const std::string& lo, const std::string& hi) { throw ValueError("expected " + wholeRange(lo, hi)); }
}  // namespace detail

std::optional<long long> wholeHeld(const std::string& word) {
  bool overflowed = false;
  auto w = detail::scanWhole(word, overflowed);
  if (!w) return std::nullopt;
  constexpr auto kMost = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (!w->negative)
    return overflowed || w->magnitude > kMost ? std::numeric_limits<long long>::max()
                                              : static_cast<long long>(w->magnitude);
  // The lowest long long has magnitude kMost + 1, so it takes this branch and gets its exact
  // value, while anything lower is held there. The negation below thus only sees magnitudes that
  // fit.
  if (overflowed || w->magnitude > kMost) return std::numeric_limits<long long>::min();
  return -static_cast<long long>(w->magnitude);
}

std::optional<unsigned long long> digitsValue(std::string_view text, unsigned long long hi) {
  if (!plainDigits(text)) return std::nullopt;
  unsigned long long v = 0;
  for (char c : text) {
    auto d = static_cast<unsigned>(c - '0');
    // d > hi must come first, because hi - d would wrap for a small hi: with hi 5 and digit 7 the
    // difference would be huge.
    if (d > hi || v > (hi - d) / 10) return std::nullopt;  // v * 10 + d would pass hi
    v = v * 10 + d;
  }
  return v;
}

std::string wholeRange(const std::string& lo, const std::string& hi) {
  return "a whole number from " + lo + " to " + hi;
}

static std::string stripped(const std::string& w) {
  auto b = w.find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return "";
  auto e = w.find_last_not_of(" \t\n\r");
  return w.substr(b, e - b + 1);
}

long long toInt(const std::string& word) { return toWhole<long long>(word); }

std::optional<long long> wholeOfReal(double x) {
  // Cut first, then tested. The bounds are uneven because -2^63 fits a long long while 2^63 is one
  // past its maximum.
  x = std::trunc(x);
  // Compared as reals before any cast: a real past 64 bits never reaches an integer.
  if (!std::isfinite(x) || x < -0x1p63 || x >= 0x1p63) return std::nullopt;
  return static_cast<long long>(x);
}

long long wholeValue(const std::string& field, const Value& v, long long lo, long long hi) {
  if (v.is_string()) return wholeArgument<long long>(field, v.get<std::string>(), lo, hi);
  const std::string shown = v.dump();
  auto refuse = [&] {
    throw ValueError(detail::invalidValue(field, shown, "expected " + wholeRange(std::to_string(lo), std::to_string(hi))));
  };
  if (v.is_number_unsigned()) {
    // Compared before the cast, so a value past the signed maximum is refused instead of turning
    // negative. The second pass, with a signed value, applies the lower bound.
    if (std::cmp_greater(v.get<unsigned long long>(), hi)) refuse();
    return wholeValue(field, Value(static_cast<long long>(v.get<unsigned long long>())), lo, hi);
  }
  if (v.is_number_integer()) {
    auto n = v.get<long long>();
    if (n < lo || n > hi) refuse();
    return n;
  }
  if (v.is_number_float()) {
    auto n = wholeOfReal(v.get<double>());
    if (!n || *n < lo || *n > hi) refuse();
    return *n;
  }
  refuse();
  return 0;
}

double toFloat(const std::string& word) {
  auto plain = digitUnderscoresRemoved(stripped(word));
  if (!plain) throw ValueError("not a number: " + word);
  const std::string& w = *plain;
  std::string l = lower(w);
  std::string body = l;
  double sign = 1;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    if (body[0] == '-') sign = -1;
    body.erase(0, 1);
  }
  if (body == "inf" || body == "infinity") return sign * INFINITY;
  if (body == "nan") return NAN;
  if (body.empty()) throw ValueError("not a number: " + word);
  // strtod alone would also take hexadecimal such as "0x10", so the characters are limited first.
  // Misplaced ones, as in "1e" or "1-2", get through here and are caught below, where strtod stops
  // short of the end.
  for (char c : body)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == '+' || c == '-'))
      throw ValueError("not a number: " + word);
  // strtod reads a subnormal (setting ERANGE) and an underflow as zero, as a decimal reading
  // does; only an overflow, answered as HUGE_VAL, is out of range.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(w.c_str(), &end);
  if (end != w.c_str() + w.size()) throw ValueError("not a number: " + word);
  if (errno == ERANGE && std::isinf(v))
    throw ValueError("number out of range: " + word + " (the range is -1.7976931348623157e+308 to 1.7976931348623157e+308)");
  return v;
}

Value toFloatValue(const std::string& w) { return Value(toFloat(w)); }

// Descriptors take words in declared order, with i as the next unread word. An optional one
// without a default leaves its field as the op was built. With two single-word descriptors and the
// words "1 2 3", i ends at 2 and "3" is refused as extra.
void bindArguments(Op& op, const std::vector<std::string>& words) {
  auto descs = op.argmap();
  std::size_t i = 0;
  for (const auto& d : descs) {
    if (d.variadic()) {
      std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())),
                                    words.end());
      i = words.size();
      // Without a default, an empty list still goes to the converter, which decides whether no
      // words are acceptable.
      if (rest.empty() && d.hasDefault)
        d.applyDefault();
      else
        d.fromWords(rest);
      continue;
    }
    if (i < words.size()) {
      d.fromWord(words[i++]);
    } else if (d.hasDefault) {
      d.applyDefault();
    } else if (!d.optional()) {
      throw ArgumentError("missing argument: " + d.field());
    }
  }
  if (i < words.size()) {
    std::vector<std::string> extra(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    throw ArgumentError("unexpected extra words: " + joinWords(extra));
  }
}

Dispatch::Dispatch(CommandTable table) : table_(std::move(table)) {
  // emplace keeps the first entry, so a name listed in two categories runs the earlier class. Only
  // pointers are stored: the classes must outlive this object.
  for (const auto& [cat, cmds] : table_)
    for (const auto& [name, cls] : cmds) byName_.emplace(name, cls);
}

const CommandClass* Dispatch::find(const std::string& word) const {
  // The exact spelling wins; lower case is tried only when that fails.
  auto it = byName_.find(word);
  if (it == byName_.end()) it = byName_.find(lower(word));
  return it == byName_.end() ? nullptr : it->second;
}

// Both texts are taken by value so that the coroutine owns them while it is suspended.
boost::asio::awaitable<Value> Dispatch::runop(std::string cmd, std::string args) {
  const CommandClass* cls = find(cmd);
  if (!cls) throw UnknownCommand("unknown command: " + cmd);
  std::unique_ptr<Op> op = cls->create();
  if (prepare) prepare(*op);
  auto words = splitWords(args);
  try {
    bindArguments(*op, words);
    // Awaited inside the try, so an ArgumentError from the run gets usage lines just as one from
    // binding does.
    co_return co_await op->run();
  } catch (ArgumentError& e) {
    // Changed through the reference and passed on with a bare throw, which keeps both the derived
    // type and the added usage.
    if (e.usage.empty() && !dynamic_cast<LineSyntaxError*>(&e)) e.usage = usageLines(cls->doc);
    throw;
  }
}

}  // namespace velkit
