#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "velkit/json/json.hpp"

using velkit::appendJson;
using velkit::C1Controls;
using velkit::Value;
using velkit::writeJson;
using Errors = Value::error_handler_t;

namespace {

// What dump gives for `v` under `errors`: its text, or the failure it throws.
struct Outcome {
  std::string text;
  int errorId = 0;
  std::string errorWhat;
  bool operator==(const Outcome&) const = default;
};

template <class Write>
Outcome outcomeOf(Write write) {
  try {
    return {write(), 0, ""};
  } catch (const Value::type_error& e) {
    return {"", e.id, e.what()};
  }
}

// Dump's text (valid UTF-8) with each C1 control, C2 80 to C2 9F, written as \u0080 to \u009f.
std::string withC1Escaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x7f') {
      out += "\\u007f";
    } else if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[++i]));
      out += escape;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The writer against dump, under every error handler: its plain text is dump's, and its text
// with controls escaped is dump's with DEL and the C1 controls escaped, failures alike.
void expectSameAsDump(const Value& v, const std::string& label) {
  for (Errors errors : {Errors::strict, Errors::replace, Errors::ignore}) {
    SCOPED_TRACE(label + " / handler " + std::to_string(static_cast<int>(errors)));
    Outcome want = outcomeOf([&] { return v.dump(-1, ' ', false, errors); });
    Outcome got = outcomeOf([&] { return writeJson(v, errors); });
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.errorId, want.errorId);
    EXPECT_EQ(got.errorWhat, want.errorWhat);
    want.text = withC1Escaped(want.text);
    got = outcomeOf([&] { return writeJson(v, errors, C1Controls::escaped); });
    EXPECT_EQ(got.text, want.text) << "C1 controls escaped";
    EXPECT_EQ(got.errorId, want.errorId) << "C1 controls escaped";
    EXPECT_EQ(got.errorWhat, want.errorWhat) << "C1 controls escaped";
  }
}

std::string allControlCharacters() {
  std::string s;
  for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
  return s + "\x7f\"\\/";
}

}  // namespace

TEST(WriteJson, WritesWhatDumpWrites) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string longText = std::string(300, 'x') + "\n" + std::string(100, 'y') + "\xc3\xa9";
  struct Case {
    const char* label;
    Value v;
  };
  const std::vector<Case> cases = {
      {"null", nullptr},
      {"literals", Value::array({true, false, nullptr})},
      {"escapes and control characters", allControlCharacters()},
      {"a key with escapes", Value::object({{"a\"b\\c\n\x01", 1}})},
      {"UTF-8 of every length, noncharacters", "\x41\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf"},
      {"C1 controls and their neighbours", "\x7f\xc2\x80\xc2\x9b" "2J\xc2\x9f\xc2\xa0\xc3\x82\xe2\x80\x9b\xf0\x9f\x82\x9b"},
      {"C1 controls in a key", Value::object({{"\xc2\x85k\xc2\x9b", "\xc2\x9b"}})},
      {"invalid: C1 controls beside bad bytes", "\xff\xc2\x9b\xc2\xc2\x85\xe2\x82\xc2\x9f"},
      {"long string across blocks", longText},
      {"empty string", ""},
      {"NUL inside a string", std::string("a\0b", 3)},
      {"invalid: lone continuation byte", "ab\x80" "cd"},
      {"invalid: 0xFF", "\xff"},
      {"invalid: overlong encodings", "\xc0\x80 \xe0\x80\x80 \xf0\x80\x80\x80"},
      {"invalid: encoded surrogate", "x\xed\xa0\x80y"},
      {"invalid: beyond U+10FFFF", "\xf4\x90\x80\x80"},
      {"invalid: truncated at the end", "euro \xe2\x82"},
      {"invalid: truncated before ASCII", "\xe2\x82z and \xf0\x9f\x98!"},
      {"invalid after a long valid run", std::string(40, 'a') + "\xc3\xa9" + std::string(20, 'b') + "\xc3"},
      {"invalid in a key", Value::object({{"k\xff", 1}, {"ok", "v\xfe"}})},
      {"integers at their limits",
       Value::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), -1, 0})},
      {"unsigned at their limits", Value::array({std::numeric_limits<std::uint64_t>::max(), std::uint64_t{0}})},
      {"reals", Value::array({0.0, -0.0, 1.0, -1.5, 0.1, 0.30000000000000004, 100.0, 1e15, 1e16, 1e17, 1e-4, 1e-5,
                              123456789.123, 1e300, -1e-300, 5e-324, std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::min(), 2.5e-3, 1.7976931348623157e308})},
      {"non-finite reals", Value::array({std::nan(""), inf, -inf})},
      {"key order", Value::object({{"z", 1}, {"a", 2}, {"m", Value::object({{"y", nullptr}, {"b", true}})}})},
      {"empty containers", Value::array({Value::object(), Value::array(), Value::object({{"a", Value::array()}})})},
      {"binary", Value::binary({1, 2, 255}, 7)},
  };
  for (const auto& c : cases) expectSameAsDump(c.v, c.label);
}

// A byte that needs an escape, or the start of a multi-byte character, at every offset around
// the 16-byte steps the writer scans in, before and after the string is known to be UTF-8.
TEST(WriteJson, EscapesAtEveryOffset) {
  for (std::string first : {"", "\xc3\xa9"}) {  // with a character beyond ASCII first, the string is checked
    for (std::size_t before = 0; before < 40; ++before) {
      for (std::string special : {"\"", "\\", "\n", "\x1f", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xc3", "\x80", "\xc2\x9b",
                                  "\xc2\xa0\xc2\x80"}) {
        std::string s = first + std::string(before, 'a') + special + std::string(before % 17, 'b') + special;
        expectSameAsDump(Value(s), "offset " + std::to_string(before));
      }
    }
  }
}

// Keys and values up to two blocks long and a little longer, plain or with one special byte at
// each place, held in a string's own buffer or in a larger allocation of which they use only the
// start: the short ones are read a whole block at a time, those up to two blocks as their first
// and last block.
TEST(WriteJson, ShortStringsAndKeysOfEveryLength) {
  for (std::size_t n = 0; n <= 36; ++n) {
    for (std::string special : {"", "\"", "\\", "\x01", "\x7f", "\xc3\xa9", "\xff", "\xc2\x9f"}) {
      for (std::size_t at = 0; at <= n; ++at) {
        std::string s = std::string(at, 'k') + special + std::string(n - at, 'v');
        std::string shrunk(200, 'z');
        shrunk.assign(s);
        Value v = Value::object({{s, s}, {shrunk, Value::array({shrunk, 1})}});
        expectSameAsDump(v, "length " + std::to_string(n) + " special at " + std::to_string(at));
        if (special.empty()) break;
      }
    }
  }
}

TEST(WriteJson, DeepAndRandomTrees) {
  Value deep = 1;
  for (int i = 0; i < 500; ++i) deep = i % 2 ? Value::array({deep, i}) : Value::object({{"k", deep}, {"i", -i}});
  expectSameAsDump(deep, "deep nesting");

  std::mt19937_64 rng(20240611);
  auto text = [&] {
    static const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "\n", "\t", "\x01", "\x7f", "\xc3\xa9",
                                                    "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xc3", "\xed\xa0\x80",
                                                    "\xc2\x9b", "\xc2\x80", std::string(20, 'q')};
    std::string s;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) s += pieces[rng() % pieces.size()];
    return s;
  };
  auto scalar = [&]() -> Value {
    switch (rng() % 6) {
      case 0: return static_cast<std::int64_t>(rng());
      case 1: return rng() >> (rng() % 64);
      case 2: {
        double d = std::ldexp(static_cast<double>(rng() % 1000000) - 500000, static_cast<int>(rng() % 200) - 100);
        return d;
      }
      case 3: return rng() % 2 == 0;
      case 4: return nullptr;
      default: return text();
    }
  };
  for (int round = 0; round < 300; ++round) {
    Value v = Value::object();
    for (int i = static_cast<int>(rng() % 8); i > 0; --i) {
      Value item = rng() % 3 ? scalar() : Value::array({scalar(), scalar(), Value::object({{text(), scalar()}})});
      v[text()] = std::move(item);
    }
    expectSameAsDump(v, "random tree " + std::to_string(round));
  }
}

// Text bound for a terminal: DEL and the C1 controls, and those alone of the multi-byte
// characters, become escapes that read back as the same value; C0 controls keep their escapes.
// DEL is found wherever it stands: in a short, a medium or a long string, in a key, beside bad
// bytes.
TEST(WriteJson, EscapesC1ControlsOnRequest) {
  struct Case {
    const char* label;
    Value v;
    std::string text;
  };
  const std::string a40(40, 'a'), b20(20, 'b');
  const std::vector<Case> cases = {
      {"a control sequence", "\xc2\x9b" "2J", R"("\u009b2J")"},
      {"the range's ends", "\xc2\x80-\xc2\x9f", R"("\u0080-\u009f")"},
      {"neighbours written as they are", "\xc2\xa0\xc3\x82\xe2\x80\x9b\xf0\x9f\x82\x9b", "\"\xc2\xa0\xc3\x82\xe2\x80\x9b\xf0\x9f\x82\x9b\""},
      {"C0 controls as before, DEL too", "\x1b[2J\n\x7f", "\"\\u001b[2J\\n\\u007f\""},
      {"DEL in a medium string", a40.substr(0, 20) + "\x7f", "\"" + a40.substr(0, 20) + R"(\u007f")"},
      {"DEL in a long string beyond ASCII", a40 + "\xc3\xa9\x7f" + b20, "\"" + a40 + "\xc3\xa9" R"(\u007f)" + b20 + "\""},
      {"DEL in a key", Value::object({{"\x7f", 1}}), R"({"\u007f":1})"},
      {"keys and long values", Value::object({{"k\xc2\x85", a40 + "\xc3\xa9\xc2\x9b" + b20}}),
       R"({"k\u0085":")" + a40 + "\xc3\xa9" R"(\u009b)" + b20 + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = writeJson(c.v, Errors::strict, C1Controls::escaped);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(velkit::parseJson(text), c.v);
  }
  // Bad bytes replaced by dump, the C1 control beside them still escaped.
  EXPECT_EQ(writeJson(Value("\xff\xc2\x9b\x7f"), Errors::replace, C1Controls::escaped), "\"\xef\xbf\xbd\\u009b\\u007f\"");
  // Written as they are otherwise, as dump writes them.
  for (const std::string& text : {std::string("\x7f"), a40 + "\x7f" + b20, a40 + "\xc3\xa9\x7f"})
    EXPECT_EQ(writeJson(Value(text)), "\"" + text + "\"");
  std::string out = "head:";
  appendJson(out, Value::array({"\xc2\x9b"}), Errors::strict, C1Controls::escaped);
  EXPECT_EQ(out, R"(head:["\u009b"])");
}

TEST(WriteJson, AppendsAndLeavesTheBufferAsItWasOnFailure) {
  std::string out = "head:";
  appendJson(out, Value::object({{"a", 1}}));
  EXPECT_EQ(out, R"(head:{"a":1})");
  EXPECT_THROW(appendJson(out, Value::array({1, "ok", "bad\xff"})), Value::type_error);
  EXPECT_EQ(out, R"(head:{"a":1})");
  appendJson(out, Value::array({"bad\xff"}), Errors::replace);
  EXPECT_EQ(out, "head:{\"a\":1}[\"bad\xef\xbf\xbd\"]");
}

// Reals across their range, where the writer finds a short decimal's digits itself and where it
// leaves the search to dump's: decimals of 1 to 17 digits read from text, their neighbours, the
// edges of the ranges it takes itself, powers of two (whose lower neighbour is nearer) and random
// bit patterns. Every one must come out as dump writes it.
TEST(WriteJson, RealsMatchDumpAcrossTheirRange) {
  std::mt19937_64 rng(7);
  std::vector<double> reals;
  auto withNeighbours = [&](double d) {
    for (double x : {d, std::nextafter(d, 0.0), std::nextafter(d, INFINITY)}) {
      reals.push_back(x);
      reals.push_back(-x);
    }
  };
  for (int i = 0; i < 60000; ++i) {
    std::string digits = std::to_string(rng() % 9 + 1);
    for (int n = static_cast<int>(rng() % 17); n > 0; --n) digits += static_cast<char>('0' + rng() % 10);
    withNeighbours(std::stod(digits + "e" + std::to_string(static_cast<int>(rng() % 40) - 25)));
  }
  for (int e = -30; e <= 60; ++e) withNeighbours(std::ldexp(1.0, e));
  for (double edge : {1e-7, 1e-5, 1e-4, 0.1, 1.0, 1e6, 9999999.0, 9999999.5, 1e7, 1e14, 1e15, 1e16, 1e22, 9.99999999999999e14, 123456789012345.0})
    withNeighbours(edge);
  for (int i = 0; i < 60000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) reals.push_back(d);
  }
  for (int i = 0; i < 20000; ++i) reals.push_back(100.25 + i * 0.01);
  std::size_t mismatches = 0;
  for (double d : reals) {
    const Value v = d;
    if (writeJson(v) != v.dump() && ++mismatches <= 10) ADD_FAILURE() << v.dump() << " written as " << writeJson(v);
  }
  EXPECT_EQ(mismatches, 0u) << "of " << reals.size();
}
