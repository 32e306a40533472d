#pragma once
// Python-compatible texts of numbers and values, strict number parsing, slices and
// UTF-8 lengths.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkit/value.hpp"

namespace velkit {

// Shortest text that reads back as the same double, in Python's form: "1.0", "0.0001",
// "1e-05", "123456789012345.0", "1e+16", "nan", "inf", "-inf", "-0.0".
std::string pyRepr(double x);

// Round half-even on the exact binary value, like Python's round(x, ndigits):
// pyRound(2.675, 2) == 2.67, pyRound(0.125, 2) == 0.12, pyRound(1250.0, -2) == 1200.0.
// NaN and infinities come back unchanged; a result too large for a double throws ValueError.
double pyRound(double x, int ndigits = 0);
// pyRound through the decimal text for every input, without the arithmetic shortcut.
double pyRoundExact(double x, int ndigits);

// Python's format(x, format_spec) for the mini-language
//   [[fill]align][sign][z][#][0][width][,|_][.precision][type]
// with align one of < > = ^, sign one of + - blank, and type one of e E f F g G % (floats)
// or d (integers; a float with type d is an error, an integer with a float type is
// converted). An empty type on a float is repr-like ("{:,}" of 1234567.0 is "1,234,567.0").
// Invalid format specifiers throw ValueError with Python's message.
std::string pyFormat(double x, std::string_view fmtSpec);
std::string pyFormat(std::int64_t x, std::string_view fmtSpec);
// Texts take fill/align/width and a precision that truncates (counted in code points).
std::string pyFormat(std::string_view text, std::string_view fmtSpec);
// Dispatches on the kind: null and bool format as their str() with an empty specifier (a bool
// with a numeric specifier formats as 0/1), numbers and texts as above; lists and maps take
// only an empty specifier.
std::string pyFormat(const Value& v, std::string_view fmtSpec);

// str() and repr() of a value: None, True, False, 10, 10.0, 'text' (repr) or text (str),
// [1, 'a'], {'a': 1}. Texts inside lists and maps are always repr'd, as in Python.
std::string pyStr(const Value& v);
std::string pyRepr(const Value& v);
// Python's repr of a text: single quotes unless the text holds ' and no ", escapes for
// backslash, the quote, \n \r \t and other control characters.
std::string pyReprText(std::string_view text);
// Texts of a tuple ("()", "(1,)", "(1, 2)") and of a set ("set()", "{1, 2}").
std::string pyTupleRepr(const std::vector<Value>& items);
std::string pySetRepr(const std::vector<Value>& items);

// Python's int(text): optional blanks around, an optional sign, decimal digits with single
// underscores between them. Anything else, or a value outside int64, throws ValueError
// "invalid literal for int() with base 10: '<text>'".
std::int64_t pyInt(std::string_view text);
// Python's float(text): blanks around, sign, digits (underscores between digits), a point,
// an exponent, or inf/infinity/nan in any case. Anything else throws ValueError
// "could not convert string to float: '<text>'". Overflow gives an infinity.
double pyFloat(std::string_view text);

// A Python slice: any part left out is None.
struct PySlice {
  std::optional<std::int64_t> start, stop, step;
};
// The indexes a slice selects in a sequence of `length` items, in slice order (Python's
// range(*slice.indices(length))). A step of 0 throws ValueError.
std::vector<std::size_t> pySliceIndexes(const PySlice& s, std::size_t length);
template <class T>
std::vector<T> pySlice(const std::vector<T>& items, const PySlice& s) {
  std::vector<T> out;
  for (std::size_t i : pySliceIndexes(s, items.size())) out.push_back(items[i]);
  return out;
}
// Slices a UTF-8 text by code points, as Python slices a str.
std::string pySlice(std::string_view utf8, const PySlice& s);

// Number of code points in a UTF-8 text (Python's len of a str).
std::size_t utf8Length(std::string_view utf8);

}  // namespace velkit
