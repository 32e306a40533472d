/*
 * Checks parseJson against nlohmann's own parser, which serves as the reference. For texts both
 * must accept, expectParity parses the text twice and compares the two trees through typedDump, so
 * a difference in key order or number kind shows up as a difference in text. For texts both must
 * refuse, the tests compare the byte position each exception carries. The remaining tests hold
 * what nlohmann cannot be the measure of: exact error messages, the nesting limit, NUL bytes after
 * the value, reading in place and use from several threads.
 */
#include "velkit/json/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using velkit::kJsonMaxDepth;
using velkit::parseJson;
using velkit::Value;

namespace {

// The dump with every number tagged by its kind (u: unsigned, i: integer, f: real), so two
// trees agree only when their text, key order and number kinds all agree.
void typedDump(const Value& v, std::string& out) {
  // Comparing the trees with == would not be enough, since nlohmann counts 1 and 1.0 as equal
  // whatever kind each number is stored as.
  switch (v.type()) {
    case Value::value_t::object:
      out += '{';
      for (const auto& [k, item] : v.items()) {
        // The key is dumped as a JSON string, so quotes or braces inside it are escaped or quoted
        // and cannot be taken for the dump's own structure.
        out += Value(k).dump() + ':';
        typedDump(item, out);
        // The comma follows the last member too, so {"a":1} becomes {"a":u:1,}. Expected texts
        // written by hand further down must include it.
        out += ',';
      }
      out += '}';
      break;
    case Value::value_t::array:
      out += '[';
      for (const auto& item : v) {
        typedDump(item, out);
        out += ',';
      }
      out += ']';
      break;
    case Value::value_t::number_unsigned:
      out += "u:" + v.dump();
      break;
    case Value::value_t::number_integer:
      out += "i:" + v.dump();
      break;
    case Value::value_t::number_float:
      out += "f:" + v.dump();  // nlohmann writes 17 significant digits: the same text is the same double
      break;
    default:
      out += v.dump();
  }
}

std::string typedDump(const Value& v) {
  std::string out;
  typedDump(v, out);
  return out;
}

// Expects parseJson to read `text` exactly as nlohmann does.
void expectParity(std::string_view text, const std::string& label) {
  SCOPED_TRACE(label);
  Value want;
  // A failed ASSERT returns from this helper only, so a caller looping over cases still goes on to
  // the next one.
  ASSERT_NO_THROW(want = Value::parse(text)) << "nlohmann refuses this text";
  Value got;
  ASSERT_NO_THROW(got = parseJson(text));
  EXPECT_EQ(typedDump(got), typedDump(want));
}

// Here depth counts repeats, not levels: nested(2, "[", "1", "]") gives [[1]], while an opening
// text with two brackets, such as {"k":[, adds two levels each time.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// An object of n members "k0".."k<n-1>", with the key "k<dup>" given again at the end when dup >= 0.
std::string wideObject(int n, int dup) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeated key holds an array where the first held a number, so keeping the earlier value
  // cannot go unnoticed.
  if (dup >= 0) s += "\"k" + std::to_string(dup) + "\":[\"again\"],";
  // Overwrites the last comma with the closing brace: wideObject(2, 0) ends as
  // {"k0":0,"k1":1,"k0":["again"]}. At least one member must have been written, or the opening
  // brace itself would be replaced.
  s.back() = '}';
  return s;
}

}  // namespace

TEST(ParseJson, ReadsTrickyTextsAsNlohmannDoes) {
  const std::string longString = "\"" + std::string(300, 'x') + "\\n" + std::string(100, 'y') + "\"";
  struct Case {
    const char* label;
    std::string text;
  };
  // Each text must be one nlohmann accepts, or expectParity fails. In raw literals the backslashes
  // reach the JSON reader; in ordinary ones \xef is already a byte, so the noncharacter U+FFFF is
  // tested both as bytes and as an escape. The mixed nesting repeats two brackets 512 times, which
  // gives exactly 1024 levels.
  const std::vector<Case> cases = {
      {"escapes", R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u4e2d", "\u0000x"])"},
      {"surrogate pair", R"(["\ud83d\ude00", "a\uD83D\uDE00b"])"},
      {"raw UTF-8, noncharacters", "[\"é中😀\", \"\xef\xbf\xbf\", \"\\uffff\", \"\xf4\x8f\xbf\xbf\"]"},
      {"long string across blocks", longString},
      {"integers: kinds by sign", "[0, 5, -5, 1, -1]"},
      {"int64 and uint64 bounds",
       "[9223372036854775807, -9223372036854775808, 9223372036854775808, 18446744073709551615]"},
      {"beyond uint64", "[18446744073709551616, 100000000000000000000, 1]"},
      {"beyond int64 min", "[-9223372036854775809, -100000000000000000000]"},
      {"integer beyond 64 bits at the top", "18446744073709551616"},
      {"minus zero integer", "[-0, 0, -0.0, -0e0, 0.0]"},
      {"minus zero alone", "-0"},
      {"minus zero in an object", R"({"a": -0, "b": 0, "c": "-0"})"},
      {"\"-0\" inside a string only", R"(["x-0", 0, "-0 ", 7])"},
      {"reals", "[1.0, 0.1, 1E2, 1e+2, 1e-2, 2.5e-3, 123456789012345678901234567890e-10]"},
      {"range of reals", "[1e308, 1.7976931348623157e308, 4.9e-324, 2.2250738585072011e-308, 1e-400]"},
      {"long mantissas", "[0.30000000000000004, 3.141592653589793238462643383279, 1.00000000000000011102230246251565]"},
      {"duplicate keys: last wins at the first place", R"({"b": 1, "a": 2, "b": 3})"},
      {"duplicate keys holding containers", R"({"a": {"x": 1}, "z": 0, "a": [2, {"a": 1, "a": 2}]})"},
      {"duplicate key in a wide object", wideObject(40, 3)},
      {"duplicate key last in a wide object", wideObject(40, 39)},
      {"wide object", wideObject(300, -1)},
      {"key order kept", R"({"z": 1, "a": 2, "m": {"y": null, "b": true}})"},
      {"empty containers", R"([{}, [], {"a": []}, [[]], ""])"},
      {"top-level string", R"("top")"},
      {"top-level number", "  42  "},
      {"top-level real", "-1.5e3"},
      {"top-level literals", " true"},
      {"top-level null", "null\n"},
      {"whitespace everywhere", " \t\r\n{ \"a\" :\n[ 1 ,\t2 ] }\r\n "},
      {"byte order mark", "\xEF\xBB\xBF{\"a\": 1}"},
      {"nesting at the limit", nested(kJsonMaxDepth, "[", "1", "]")},
      {"mixed nesting at the limit", nested(kJsonMaxDepth / 2, "{\"k\":[", "-0", "]}")},
  };
  for (const auto& c : cases) expectParity(c.text, c.label);
}

// "-0" is an integer of its own kind wherever it stands, e.g. across the 16-byte steps the
// reader looks for it in.
TEST(ParseJson, MinusZeroIsAnIntegerAtAnyOffset) {
  // Forty offsets cover more than two 16-byte steps. With 15 spaces before a lone "-0", the minus
  // is the last byte of one step and the zero the first of the next.
  for (std::size_t before = 0; before < 40; ++before) {
    for (std::size_t after : {0, 1, 15, 17}) {
      const std::string pad(before, ' '), tail(after, ' ');
      // The date holds "-0" twice inside a string, so the reader meets lookalikes before the real
      // one.
      expectParity("[\"2024-01-02\"," + pad + "-0" + tail + "]", "in an array, " + std::to_string(before));
      expectParity(pad + "-0" + tail, "alone, " + std::to_string(before) + "+" + std::to_string(after));
      // Here "-0" only begins a real or stands in a string, so none of these may turn into the
      // integer.
      expectParity(pad + "[0, -0.5, -0e1, -0.0E0, \"-0\"]" + tail, "no integer -0, " + std::to_string(before));
    }
  }
}

TEST(ParseJson, RealsHaveTheSameBitsAsNlohmanns) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  std::string doc = "[";
  for (int i = 0; i < 20000; ++i) {
    std::string t = rng() % 2 ? "-" : "";
    // The first digit is 1 to 9 because JSON does not allow a leading zero before other digits.
    t += std::to_string(1 + rng() % 9);
    t += digits(static_cast<int>(rng() % 24));
    if (rng() % 2) {
      t += '.';
      t += digits(1 + static_cast<int>(rng() % 20));
    }
    // The exponent is always written, so even a number without a point is read as a real, which
    // the loop below asserts.
    t += 'e';
    // Exponents start at -330, low enough to reach subnormal numbers and values that round to
    // zero.
    t += std::to_string(static_cast<int>(rng() % 600) - 330);  // up to 1e289: all finite
    doc += t + ",";
  }
  doc.back() = ']';
  Value want = Value::parse(doc), got = parseJson(doc);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(got[i].is_number_float());
    double a = got[i].get<double>(), b = want[i].get<double>();
    // Bits are compared because == would accept 0.0 for -0.0, which a tiny negative number can
    // round to.
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "element " << i << ": " << a << " vs " << b;
  }
}

TEST(ParseJson, IntegersKeepTheirKinds) {
  std::mt19937_64 rng(7);
  std::string doc = "[";
  for (int i = 0; i < 5000; ++i) {
    // Shifting by 0 to 63 bits spreads the values over all widths; unshifted random numbers would
    // nearly all be close to 64 bits long.
    std::uint64_t u = rng() >> (rng() % 64);
    if (i % 3 == 0) doc += '-';
    // Halving keeps a negated number within int64: 18446744073709551615 becomes
    // -9223372036854775807. Without it, many would be too low for an integer and be read as reals.
    doc += std::to_string(i % 3 == 0 ? u >> 1 : u);
    doc += ',';
  }
  doc.back() = ']';
  expectParity(doc, "random integers of every width");
}

// Files recorded from real services (tests/fixtures).
TEST(ParseJson, ReadsRecordedServiceAnswersAsNlohmannDoes) {
  const char* src = std::getenv("QUORVANE_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "QUORVANE_SOURCE_DIR is not set";
  const std::filesystem::path dir = std::filesystem::path(src) / "tests" / "fixtures";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    expectParity(text.str(), entry.path().string());
    ++files;
  }
  // A folder without any .json file would otherwise pass with nothing checked.
  EXPECT_GT(files, 0);
}

TEST(ParseJson, RefusesWhatNlohmannRefusesAtTheSameByte) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal, NUL bytes included; a plain "[1\0]" would become a
  // string that stops after the 1.
  const std::vector<std::string> cases = {
      "", "   ", "1 2", "[1,]", "{} x", "[1]]", "nul", "tru", "01", "[01]", "1.", "-", "+1", ".5", "1e",
      "\"\\x\"", "\"\\u12\"", "\"abc", "[1, 2", "{\"a\" 1}", "{\"a\":}", "{1: 2}", "{'a': 1}", "NaN", "Infinity",
      "[1] /* c */", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "[\"\\ud83d\\ud83d\"]",
      "\"a\xff\"", "\"\xc0\xaf\"", "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf8\x88\x80\x80\x80\"",
      "\"\xe2\x82\"", "[1]\xff", "\"\t\"", "\"a\nb\"", "[1\0]"s, "[\"a\0b\"]"s, "\0"s, " \0"s, "\xEF\xBB{}", "[-]",
      "[1e309]", "-1e309", "{\"a\": [1, 2, 1e400]}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::size_t theirs = 0;
    try {
      Value read = Value::parse(text);
      ADD_FAILURE() << "nlohmann reads this text as " << read.dump();
    } catch (const Value::parse_error& e) {
      theirs = e.byte;
    } catch (const Value::out_of_range&) {
      theirs = 0;  // a real beyond double's range: nlohmann names no byte
    }
    try {
      Value read = parseJson(text);
      ADD_FAILURE() << "parseJson reads this text as " << read.dump();
    } catch (const Value::parse_error& e) {
      // Positions are compared only if nlohmann gave one. For an overflowing real such as 1e309 it
      // throws out_of_range, while parseJson must still throw parse_error with a byte of its own.
      if (theirs) {
        EXPECT_EQ(e.byte, theirs);
      }
      EXPECT_NE(e.byte, 0u);
      // The colon after the number matters: without it, "at byte 1" would also be found in "at
      // byte 12".
      EXPECT_NE(std::string(e.what()).find("at byte " + std::to_string(e.byte) + ": "), std::string::npos) << e.what();
    }
  }
}

TEST(ParseJson, ErrorsNameTheByteAndTheFault) {
  struct Case {
    std::string text;
    std::string what;
  };
  // Bytes count from 1. In [1e309] the number ends at byte 6; in the lone surrogate, byte 8 is the
  // closing quote where a second escape had to start; in {"a": tru} byte 10 is the brace found in
  // place of the e.
  const std::vector<Case> cases = {
      {"[1e309]", "[json.exception.parse_error.101] parse error at byte 6: number overflow parsing '1e309'"},
      {"\"\\ud83d\"",
       "[json.exception.parse_error.101] parse error at byte 8: syntax error while parsing value - invalid string: "
       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud83d\"'"},
      {"{\"a\": tru}",
       "[json.exception.parse_error.101] parse error at byte 10: syntax error while parsing value - invalid literal; "
       "last read: '\"a\": tru}'"},
  };
  for (const auto& c : cases) {
    try {
      (void)parseJson(c.text);
      ADD_FAILURE() << c.text << " was read";
    } catch (const Value::parse_error& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

// nlohmann reads any depth, and stops at a NUL byte ignoring what follows; parseJson refuses
// both, naming the bracket too many or the NUL.
TEST(ParseJson, RefusesTextsNlohmannLetsThrough) {
  using namespace std::string_literals;
  const std::string key = "\"[{\\\"]\":";  // brackets and an escaped quote inside a key: not nesting
  struct Case {
    const char* label;
    std::string text;
    std::size_t byte;
    std::string fault;
  };
  const std::size_t limit = kJsonMaxDepth;
  const std::string tooDeep = "nest deeper than 1024 levels", nul = "a NUL byte after the JSON value";
  // The expected byte is that of the first bracket at level 1025. The key is 8 bytes long, so each
  // repeat of { key [ takes 10 bytes for two levels; 512 repeats fill the limit and the next brace
  // is byte 512 * 10 + 1 = 5121. The literal "12\0" is kept apart from "3" so that \03 is not read
  // as one octal escape.
  const std::vector<Case> cases = {
      {"arrays", nested(limit + 1, "[", "", "]"), limit + 1, tooDeep},
      {"far past the limit", nested(100000, "[", "", "]"), limit + 1, tooDeep},
      {"objects and arrays, keys with brackets", nested(limit + 1, "{" + key + "[", "", "]}"),
       limit / 2 * (key.size() + 2) + 1, tooDeep},
      {"NUL after an array", "[1]\0"s, 4, nul},
      {"NUL then junk", "[1] \0 ]"s, 5, nul},
      {"NUL after a number", "12\0"s "3", 3, nul},
      {"NUL after a literal", "true\0"s, 5, nul},
      {"NUL after a big integer", "18446744073709551616\0"s, 21, nul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(Value::accept(c.text)) << "nlohmann now refuses it too";
    try {
      Value read = parseJson(c.text);
      ADD_FAILURE() << "read as " << read.dump();
    } catch (const Value::parse_error& e) {
      EXPECT_EQ(e.byte, c.byte) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
  }
  // A fault that comes before the nesting grows too deep is the one named.
  try {
    // The second comma is byte 4, where a value should start. The bracket that goes too deep comes
    // only at byte 1028, as the outer array already takes one level.
    Value read = parseJson("[1,," + nested(limit + 1, "[", "", "]") + "]");
    ADD_FAILURE() << "read";
  } catch (const Value::parse_error& e) {
    EXPECT_EQ(e.byte, 4u) << e.what();
  }
}

// A std::string with spare capacity is read in place: the bytes past its size never count.
TEST(ParseJson, ReadsAStringInPlaceWithoutLookingPastItsEnd) {
  struct Case {
    std::string text;
    std::string junk;  // left in the spare capacity past the end
    std::string want;  // typed dump, or "" when the text must be refused
  };
  // The junk is chosen to carry the text on, such as more digits after 123 or the missing bracket
  // after [1,2. Unfinished texts must still be refused, and finished ones must keep their own
  // value.
  const std::vector<Case> cases = {
      {"123", "4567890", "u:123"},
      {"[1,2", "]", ""},
      {"\"ab", "c\"", ""},
      {"tru", "e", ""},
      {"\xEF\xBB\xBF[-0]", "]]", "[i:0,]"},
      {"{\"a\":[1.5]}", "   ", "{\"a\":[f:1.5,],}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf = c.text;
    buf.reserve(c.text.size() + velkit::kJsonPadding + 64);
    while (buf.size() < buf.capacity()) buf += c.junk;
    buf.resize(c.text.size());  // the junk stays in the spare capacity
    // Makes sure the spare room is really there, since a string without it would not test the
    // in-place reading.
    ASSERT_GE(buf.capacity() - buf.size(), velkit::kJsonPadding);
    if (c.want.empty()) {
      EXPECT_THROW((void)parseJson(buf), Value::parse_error);
    } else {
      EXPECT_EQ(typedDump(parseJson(buf)), c.want);
    }
  }
}

// Each thread keeps its own parser and gives back its buffers after a large document.
TEST(ParseJson, ThreadsReadLargeAndSmallDocumentsSideBySide) {
  std::string large = "[";
  for (int i = 0; i < 60000; ++i) large += R"({"id":)" + std::to_string(i) + R"(,"name":"record","v":[1.5,-2,null]},)";
  large.back() = ']';
  // Each record takes at least 43 bytes, so 60000 of them make over 2.5 million, above the 2097152
  // required here.
  ASSERT_GT(large.size(), std::size_t{2} << 20);
  const std::string small = R"({"a":[1,2,{"b":"c"}],"d":-0.5})";
  // Both expected texts are made before the threads start and are only read by them.
  const std::string wantLarge = typedDump(Value::parse(large)), wantSmall = typedDump(Value::parse(small));
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the final comparison shows
  // which thread failed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t; the rest is by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        if (typedDump(parseJson(small)) != wantSmall) ++failures[t];
        // Threads 0 and 2 read the large document in rounds 0 and 2, the others in round 1, so
        // large and small reads can overlap.
        if ((round + t) % 2 == 0 && typedDump(parseJson(large)) != wantLarge) ++failures[t];
        // Reads the small document again, right after a large one in some rounds, to show that the
        // thread's parser still works once its buffers have been given back.
        if (typedDump(parseJson(small)) != wantSmall) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}
