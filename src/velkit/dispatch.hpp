#pragma once
// The generic dispatcher: argument descriptors (DArg), the command object base (Op),
// command classes and the table that routes a command word to its class.
#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velkit/errors.hpp"
#include "velkit/ordered_map.hpp"
#include "velkit/value.hpp"

namespace velkit {

// Options of an argument descriptor, typed by the field they fill.
template <class T>
struct ArgOpts {
  std::optional<T> deflt;                  // value when the word is missing (not converted)
  std::function<bool(const T&)> verify;    // test of the converted value
  std::string desc;                        // help text of the argument
  std::string errmsg;                      // message for a rejected value
  std::string expected;                    // what a valid word looks like, named when `verify` refuses one
};

// Argument descriptor. The name is as declared: a leading "*" takes all remaining words,
// a trailing "?" marks an optional word; the field is the name without them.
struct DArg {
  std::string name;
  std::string desc;
  std::string errmsg;
  bool hasDefault = false;
  Value defaultShown;  // the default as a value, for help texts (null when not representable)
  std::function<void(const std::string&)> fromWord;
  std::function<void(const std::vector<std::string>&)> fromWords;
  std::function<void()> applyDefault;

  std::string field() const;
  bool variadic() const { return !name.empty() && name.front() == '*'; }
  bool optional() const { return hasDefault || (!name.empty() && name.back() == '?'); }
};

namespace detail {
template <class T>
Value shown(const T& v) {
  if constexpr (std::is_constructible_v<Value, const T&>) {
    return Value(v);
  } else {
    return nullptr;
  }
}
[[noreturn]] void rejectValue(const DArg& a, const std::string& word, const std::string& why);
std::string invalidValue(const std::string& field, const std::string& word, const std::string& why);

// A whole-number word split into sign and magnitude; nothing when the word is no whole number
// or its magnitude passes 64 bits.
struct WholeWord {
  bool negative = false;
  unsigned long long magnitude = 0;
};
std::optional<WholeWord> readWholeWord(const std::string& word);
// Reads sign and digits; `overflowed` is set (and the magnitude not kept) past 64 bits.
std::optional<WholeWord> scanWhole(const std::string& word, bool& overflowed);
// The same reading without the 64-bit limit: true for any word written as a whole number.
bool wholeShape(const std::string& word);
[[noreturn]] void refuseWhole(const std::string& lo, const std::string& hi);
}  // namespace detail

// Builds a descriptor bound to `field`. `convert` takes one word, or the list of remaining
// words for a "*" name, and answers the field's value.
template <class T, class Conv>
DArg arg(std::string name, T& field, Conv convert, ArgOpts<T> opts = {}) {
  DArg a;
  a.name = std::move(name);
  a.desc = opts.desc;
  a.errmsg = opts.errmsg;
  T* f = &field;
  auto verify = opts.verify;
  std::string refusal = opts.expected.empty() ? "not accepted" : "expected " + opts.expected;
  auto store = [f, verify, refusal](T v, const DArg& self, const std::string& shownWord) {
    if (verify && !verify(v)) detail::rejectValue(self, shownWord, refusal);
    *f = std::move(v);
  };
  if constexpr (std::is_invocable_v<Conv, const std::vector<std::string>&>) {
    a.fromWords = [store, convert, a](const std::vector<std::string>& ws) {
      T v;
      std::string joined;
      for (const auto& w : ws) joined += (joined.empty() ? "" : " ") + w;
      try {
        v = convert(ws);
      } catch (const std::exception& e) {
        detail::rejectValue(a, joined, e.what());
      }
      store(std::move(v), a, joined);
    };
  } else {
    a.fromWord = [store, convert, a](const std::string& w) {
      T v;
      try {
        v = convert(w);
      } catch (const std::exception& e) {
        detail::rejectValue(a, w, e.what());
      }
      store(std::move(v), a, w);
    };
  }
  if (opts.deflt) {
    a.hasDefault = true;
    a.defaultShown = detail::shown(*opts.deflt);
    T d = *opts.deflt;
    a.applyDefault = [f, d] { *f = d; };
  }
  return a;
}

// A descriptor whose word (or word list) is stored as typed.
template <class T>
DArg arg(std::string name, T& field, ArgOpts<T> opts = {}) {
  if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return arg(std::move(name), field, [](const std::vector<std::string>& ws) { return ws; },
               std::move(opts));
  } else {
    return arg(std::move(name), field, [](const std::string& w) { return T(w); }, std::move(opts));
  }
}

// The text naming a range of whole numbers: "a whole number from LO to HI".
std::string wholeRange(const std::string& lo, const std::string& hi);

// Reads a whole-number word (Python int(): blanks around, a sign, digits with single
// underscores between them) as an Int from lo to hi. Any other word, a number outside the
// range included, is refused with a ValueError naming the range; nothing is cast unchecked.
template <std::integral Int>
  requires(!std::same_as<Int, bool>)
Int toWhole(const std::string& word, Int lo = std::numeric_limits<Int>::min(),
            Int hi = std::numeric_limits<Int>::max()) {
  auto w = detail::readWholeWord(word);
  if (w) {
    if (!w->negative && std::cmp_greater_equal(w->magnitude, lo) && std::cmp_less_equal(w->magnitude, hi))
      return static_cast<Int>(w->magnitude);
    constexpr auto lowest = static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1;
    if (w->negative && w->magnitude <= lowest) {
      long long v = w->magnitude == lowest ? std::numeric_limits<long long>::min()
                                           : -static_cast<long long>(w->magnitude);
      if (std::cmp_greater_equal(v, lo) && std::cmp_less_equal(v, hi)) return static_cast<Int>(v);
    }
  }
  detail::refuseWhole(std::to_string(lo), std::to_string(hi));
}

// True for a word written as a whole number as toWhole reads it, whatever its size: a command
// that takes such a word as optional refuses one out of range rather than passing it by.
inline bool looksWhole(const std::string& word) { return detail::wholeShape(word); }

// A whole-number word held at the 64-bit bounds when it passes them, for a count where any number
// past every real size means the same ("all of them", or none when negative); nothing when the
// word is no whole number.
std::optional<long long> wholeHeld(const std::string& word);

// True for a text of ASCII digits alone, at least one: no sign, blank or underscore. For digit
// fields of a fixed layout (an identifier, a part of a date or a name) rather than typed numbers.
bool plainDigits(std::string_view text);
// A text of ASCII digits alone read as its value when that is at most `hi`; nothing for any
// other text, or for a larger value however many digits it has.
std::optional<unsigned long long> digitsValue(std::string_view text,
                                              unsigned long long hi = std::numeric_limits<unsigned long long>::max());

// toWhole for a word that a command reads itself rather than through a descriptor: a refusal is
// a ValueError worded as the dispatcher's, naming argument `field`, the word and the range.
template <std::integral Int>
  requires(!std::same_as<Int, bool>)
Int wholeArgument(const std::string& field, const std::string& word, Int lo = std::numeric_limits<Int>::min(),
                  Int hi = std::numeric_limits<Int>::max()) {
  try {
    return toWhole<Int>(word, lo, hi);
  } catch (const ValueError& e) {
    throw ValueError(detail::invalidValue(field, word, e.what()));
  }
}

// A real cut toward zero when it is finite and the result fits 64 bits; nothing otherwise. For a
// figure a service sends as a real where a whole number is meant.
std::optional<long long> wholeOfReal(double x);

// A number held in a value (a user variable, a setting) read as a whole number from lo to hi: an
// integer as it is, a finite real cut toward zero, a text as toWhole reads it. Anything else, or
// a number outside the range, is a ValueError worded as wholeArgument's, naming `field`.
long long wholeValue(const std::string& field, const Value& v, long long lo, long long hi);

// Common converters.
std::string upper(std::string s);
std::string lower(std::string s);
long long toInt(const std::string& w);    // toWhole<long long>
double toFloat(const std::string& w);     // strict float (Python float())
Value toFloatValue(const std::string& w); // as a real Value

// The command object base: one object per run, fields filled by the dispatcher.
class Op {
 public:
  virtual ~Op() = default;
  virtual std::vector<DArg> argmap() { return {}; }
  virtual boost::asio::awaitable<Value> run() = 0;
};

// A registered command class.
struct CommandClass {
  std::string className;           // the class's own name
  std::vector<std::string> names;  // command word first, then aliases
  std::string category;
  std::string doc;                 // help text; first line the one-line description
  std::function<std::unique_ptr<Op>()> create;
  std::string file;  // source file that defines the class ("" when not known)
};

// Registered classes in registration order. A deque: adding a class never moves the others,
// so a table built earlier keeps pointing at live entries.
using CommandRegistry = std::deque<CommandClass>;

// category -> (command name -> class), both in registration order.
using CommandTable = OrderedMap<std::string, OrderedMap<std::string, const CommandClass*>>;

// Fills the fields of a built command from its argument words.
void bindArguments(Op& op, const std::vector<std::string>& words);

class Dispatch {
 public:
  explicit Dispatch(CommandTable table);

  // Called on every built command before its descriptors are read (the host hands it
  // its state here).
  std::function<void(Op&)> prepare;

  // Runs one command: finds the class by `cmd`, builds it, converts the words of `args`,
  // awaits run. Throws UnknownCommand / ArgumentError / LineSyntaxError; an ArgumentError out
  // of the command (its binding or its run) carries the usage lines of its help text, unless
  // a command it ran had already given it that command's own.
  boost::asio::awaitable<Value> runop(std::string cmd, std::string args = "");

  const CommandClass* find(const std::string& word) const;
  const CommandTable& table() const { return table_; }

 private:
  CommandTable table_;
  std::unordered_map<std::string, const CommandClass*> byName_;
};

}  // namespace velkit
