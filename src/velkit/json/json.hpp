#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "velkit/value.hpp"

namespace velkit {

// The deepest nesting of arrays and objects parseJson reads; a deeper document is refused.
inline constexpr std::size_t kJsonMaxDepth = 1024;

// Spare bytes past the size of a std::string that let parseJson read it where it lies, with no
// copy: a buffer whose capacity() - size() is at least this much is read in place.
inline constexpr std::size_t kJsonPadding = 64;

// Reads one JSON document (on simdjson) into a Value, with the same result as Value::parse(text):
//   - object members keep their order; of duplicate keys the last value wins, at the place of
//     the first;
//   - non-negative integers are number_unsigned, negative ones number_integer, "-0" is the
//     integer 0 (number_integer); integers beyond the 64-bit ranges become doubles;
//   - reals are the same doubles, bit for bit;
//   - a leading UTF-8 byte order mark is skipped.
// It refuses what Value::parse refuses (bad syntax, invalid UTF-8, lone surrogates, control
// characters in strings, reals beyond double's range, trailing content, empty input), and two
// things Value::parse lets through: nesting deeper than kJsonMaxDepth, and a NUL byte after
// the value (where nlohmann stops reading and ignores the rest).
// Failures throw Value::parse_error, whose `byte` is the offset of the fault (counted from 1,
// as nlohmann counts it: the input's size + 1 at its end) and whose what() names that offset.
[[nodiscard]] Value parseJson(std::string_view text);
// As above; reads `text` in place when its capacity leaves kJsonPadding spare bytes.
[[nodiscard]] Value parseJson(const std::string& text);
[[nodiscard]] Value parseJson(const char* text);

// How the writer writes DEL and the C1 controls (U+0080 to U+009F) in strings: as they are, as
// dump does, or escaped (\u007f, \u0080 to \u009f), for text shown on a terminal, where they act
// (U+009B opens a control sequence) as the C0 controls dump always escapes do. Both texts read
// back as the same value.
enum class C1Controls { raw, escaped };

// Writes `v` as compact JSON text, byte for byte what v.dump(-1, ' ', false, errors) writes
// (nlohmann's number texts, escapes and key order), several times faster; with `c1` escaped,
// DEL and the C1 controls of that text written as escapes. Invalid UTF-8 in a string is treated as dump
// treats it: with `strict` it throws dump's Value::type_error (316), with `replace` each bad
// sequence becomes U+FFFD, with `ignore` it is dropped.
[[nodiscard]] std::string writeJson(const Value& v, Value::error_handler_t errors = Value::error_handler_t::strict,
                                    C1Controls c1 = C1Controls::raw);
// Appends that text to `out`; on a failure `out` is left as it was.
void appendJson(std::string& out, const Value& v, Value::error_handler_t errors = Value::error_handler_t::strict,
                C1Controls c1 = C1Controls::raw);

}  // namespace velkit
