/*
 * Turns doubles, integers, texts and JSON-like values into the text Python would print, and reads
 * numbers and slices back by Python's rules. A format call runs in three stages: parseSpec fills a
 * Spec, a body is built from the magnitude alone, and pad joins sign, body and fill to the width.
 * Float bodies come from fmt directly or from a Digits pair that layout arranges. Rounding tries
 * the arithmetic shortcut of half_even.hpp first and falls back to decimal text near a half. The
 * functions keep no state between calls, and bad input is reported by throwing ValueError.
 */
#include "velkit/pyfmt/pyfmt.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ranges>

#include "velkit/errors.hpp"
#include "velkit/pyfmt/half_even.hpp"
#include "velkit/words.hpp"

namespace velkit {

namespace {

// A decimal digit string without trailing zeros and the position of the decimal point:
// value = 0.<digits> x 10^decpt. Zero is {"0", 1}.
struct Digits {
  std::string digits;
  // 123.45 is "12345" with decpt 3, and 0.001 is "1" with decpt -2.
  int decpt = 1;
};

// Splits a "d.ddde+XX" text into digits and point position.
Digits fromScientific(std::string_view sci) {
  Digits d;
  auto e = sci.find_first_of("eE");
  for (char c : sci.substr(0, e))
    if (c != '.') d.digits += c;
  std::string_view power = sci.substr(e + 1);  // as to_chars wrote it: a sign and two or three digits
  // std::from_chars accepts a minus sign but no plus, so the plus has to go first.
  if (power.front() == '+') power.remove_prefix(1);
  int exp = 0;
  std::from_chars(power.data(), power.data() + power.size(), exp);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // The text has its point after the first digit, Digits before it, hence one more than the
  // exponent: 1.5e+02 gives "15" and 3.
  d.decpt = d.digits == "0" ? 1 : exp + 1;
  return d;
}

// Shortest digits that read back as ax (ax finite, not negative).
Digits shortestDigits(double ax) {
  // At most 17 digits, a point and a five-character exponent are written, so the buffer cannot run
  // out and the error code needs no test.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific);
  return fromScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// ax rounded to n significant digits (n >= 1), half-even on the exact value.
Digits significantDigits(double ax, int n) { return fromScientific(fmt::format("{:.{}e}", ax, n - 1)); }

enum class Mode { Repr, General };

// Lays out digits the way Python's float formatting does for the repr ('r') and general ('g')
// modes. `addDot0` keeps one decimal on whole numbers; `alt` keeps trailing zeros and point.
std::string layout(Digits d, Mode mode, int precision, bool addDot0, bool alt, bool upper) {
  const int len = static_cast<int>(d.digits.size());
  int decpt = d.decpt;
  int vend = len;
  bool useExp = false;
  if (mode == Mode::Repr) {
    // 0.0001 has decpt -3 and stays plain, while 0.00001 has -4 and becomes 1e-05. At the other
    // end 1e15 (decpt 16) is plain and 1e16 (decpt 17) takes an exponent.
    useExp = decpt <= -4 || decpt > 16;
  } else {
    // With addDot0 one digit of the precision is reserved for the decimal: 123.0 at precision 3
    // gives 1.23e+02 without a type, but 123 with 'g'.
    useExp = decpt <= -4 || decpt > (addDot0 ? precision - 1 : precision);
    // vend is the digit position the text must reach; setting it to the precision brings back the
    // trailing zeros that fromScientific removed.
    if (alt) vend = precision;
  }
  int exp = 0;
  if (useExp) {
    // From here the mantissa is laid out like a plain number with one digit before the point, and
    // the exponent is appended last.
    exp = decpt - 1;
    decpt = 1;
  }
  // For values below one this makes decpt - vstart equal to 1, the single zero before the point.
  // 0.001 (decpt -2) is then built as "0", ".", "00", "1".
  int vstart = decpt <= 0 ? decpt - 1 : 0;
  if (!useExp && addDot0)
    vend = std::max(vend, decpt + 1);
  else
    vend = std::max(vend, decpt);

  std::string out;
  if (decpt <= 0) {
    out.append(static_cast<std::size_t>(decpt - vstart), '0');
    out += '.';
    out.append(static_cast<std::size_t>(-decpt), '0');
  } else {
    out.append(static_cast<std::size_t>(-vstart), '0');
  }
  // The point falls inside or right after the digits. Otherwise they go out whole, either behind
  // the leading zeros above or ahead of the filling zeros below.
  if (0 < decpt && decpt <= len) {
    out.append(d.digits, 0, static_cast<std::size_t>(decpt));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(decpt));
  } else {
    out += d.digits;
  }
  // Whole numbers longer than their digits: 100.0 has digits "1" and decpt 3, so "00" and the
  // point follow, then vend - decpt = 1 zero for the decimal.
  if (len < decpt) {
    out.append(static_cast<std::size_t>(decpt - len), '0');
    out += '.';
    out.append(static_cast<std::size_t>(vend - decpt), '0');
  } else {
    out.append(static_cast<std::size_t>(std::max(0, vend - len)), '0');
  }
  // A bare point is left when no decimals followed, as in the mantissa of 1e+16; it stays only in
  // the alternate form.
  if (out.back() == '.' && !alt) out.pop_back();
  // The exponent gets a sign and at least two digits, as in e-05 and e+16.
  if (useExp) out += fmt::format("{}{:+03d}", upper ? 'E' : 'e', exp);
  return out;
}

// ---- format specifiers ----

struct Spec {
  // A string rather than a char, because the fill may be one code point of several UTF-8 bytes.
  std::string fill = " ";
  char align = 0;  // 0: the kind's default
  char sign = '-';
  // Tells an explicit '-' from the default one, since texts reject any sign that was written.
  bool signGiven = false;
  bool z = false;
  bool alt = false;
  std::size_t width = 0;
  char grouping = 0;
  std::optional<int> precision;
  char type = 0;
};

// Sequence length by the lead byte. A stray continuation byte answers 1, so loops that step by
// this result still move forward.
std::size_t codePointLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

bool isAlign(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

// Reads the fields strictly left to right with one cursor, pos. Each optional field is skipped
// when its character is not there, so a misplaced one ends up in the leftover test at the end.
Spec parseSpec(std::string_view s, const char* kind, char defaultAlign) {
  Spec sp;
  std::size_t pos = 0;
  bool fillGiven = false;
  auto invalid = [&]() {
    return ValueError(fmt::format("Invalid format specifier '{}' for object of type '{}'", s, kind));
  };
  // Capped at the size of the specifier, so a multi-byte sequence cut short cannot push the index
  // past its end.
  std::size_t first = s.empty() ? 0 : std::min(codePointLength(static_cast<unsigned char>(s[0])), s.size());
  // The character after the first code point is tested before the first itself, so in "<<5" the
  // first '<' is the fill and the second the alignment.
  if (s.size() > first && isAlign(s[first])) {
    sp.fill = std::string(s.substr(0, first));
    sp.align = s[first];
    fillGiven = true;
    pos = first + 1;
  } else if (!s.empty() && isAlign(s[0])) {
    sp.align = s[0];
    pos = 1;
  }
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-' || s[pos] == ' ')) {
    sp.sign = s[pos++];
    sp.signGiven = true;
  }
  if (pos < s.size() && s[pos] == 'z') {
    sp.z = true;
    ++pos;
  }
  if (pos < s.size() && s[pos] == '#') {
    sp.alt = true;
    ++pos;
  }
  if (pos < s.size() && s[pos] == '0') {
    // An explicit fill or alignment wins over the 0 flag. Texts, whose default is '<', take the
    // zero fill but stay left-aligned: "05" on "ab" gives "ab000".
    if (!fillGiven) sp.fill = "0";
    if (!sp.align && defaultAlign == '>') sp.align = '=';
    ++pos;
  }
  // Answers whether any digit was read. The width ignores the answer because it may be absent; a
  // precision must have digits after its point.
  auto readNumber = [&](std::size_t& out) {
    std::size_t start = pos;
    out = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      out = out * 10 + static_cast<std::size_t>(s[pos] - '0');
      // Tested after each digit, which keeps the next multiplication from overflowing and lets the
      // precision fit an int.
      if (out > 1000000) throw ValueError("Too many decimal digits in format string");
      ++pos;
    }
    return pos > start;
  };
  readNumber(sp.width);
  if (pos < s.size() && (s[pos] == ',' || s[pos] == '_')) sp.grouping = s[pos++];
  if (pos < s.size() && (s[pos] == ',' || s[pos] == '_')) throw ValueError("Cannot specify both ',' and '_'.");
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t p = 0;
    if (!readNumber(p)) throw ValueError("Format specifier missing precision");
    sp.precision = static_cast<int>(p);
  }
  // One character at most may remain, the type; whether that type suits the value is left to the
  // callers.
  if (s.size() - pos > 1) throw invalid();
  if (pos < s.size()) sp.type = s[pos];
  if (!sp.align) sp.align = defaultAlign;
  return sp;
}

// Inserts the separator every three digits of a digit run.
std::string groupDigits(std::string_view digits, char sep) {
  std::string out;
  std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A separator goes where the digits still to come are a multiple of three: 1234567 gets one
    // before the 2 (six left) and one before the 5 (three left).
    if (i && (n - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return out;
}

// Pads `sign` + `body` to the width; `body` starts with its integer digits when grouping
// applies (numbers), so sign-aware zero padding can group the padding as well.
std::string pad(const Spec& sp, std::string sign, std::string body, bool groupable) {
  // Stays 0 for texts, infinities and NaN, which turns off both the grouping and the grouped zero
  // padding.
  std::size_t intLen = 0;
  if (groupable) {
    while (intLen < body.size() && body[intLen] >= '0' && body[intLen] <= '9') ++intLen;
    if (sp.grouping && intLen) body = groupDigits(std::string_view(body).substr(0, intLen), sp.grouping) + body.substr(intLen);
  }
  // Widths count code points, not bytes, so a two-byte letter takes one column.
  std::size_t len = utf8Length(sign) + utf8Length(body);
  if (len >= sp.width) return sign + body;
  std::size_t gap = sp.width - len;
  if (sp.align == '=' && sp.fill == "0" && sp.grouping && groupable && intLen) {
    // Zero padding takes part in grouping: widen the digit run until it fills the width.
    std::size_t end = std::min(body.find_first_not_of("0123456789,_"), body.size());
    // The body was grouped above, so this run includes separators; they are taken out again before
    // zeros are added.
    std::string digits = body.substr(0, end);
    std::string rest = body.substr(end);
    std::string raw;
    for (char c : digits)
      if (c != sp.grouping) raw += c;
    std::size_t need = sp.width - utf8Length(sign) - utf8Length(rest);
    std::string grouped = groupDigits(raw, sp.grouping);
    // 1234 with "010," grows from 1,234 to 00,001,234. A width of 8 gives 0,001,234, one over,
    // because a text may not begin with a separator.
    while (grouped.size() < need) {
      raw.insert(raw.begin(), '0');
      grouped = groupDigits(raw, sp.grouping);
    }
    return sign + grouped + rest;
  }
  auto fill = [&](std::size_t n) {
    std::string f;
    for (std::size_t i = 0; i < n; ++i) f += sp.fill;
    return f;
  };
  switch (sp.align) {
    case '<': return sign + body + fill(gap);
    // An odd gap puts the extra fill on the right: 3 splits into 1 and 2.
    case '^': return fill(gap / 2) + sign + body + fill(gap - gap / 2);
    // The fill goes between the sign and the digits, so -5 at width 4 with zeros is -005.
    case '=': return sign + fill(gap) + body;
    default: return fill(gap) + sign + body;
  }
}

std::string signText(const Spec& sp, bool negative) {
  if (negative) return "-";
  if (sp.sign == '+') return "+";
  if (sp.sign == ' ') return " ";
  return "";
}

// Works on the magnitude and hands the sign to pad separately, so that '=' alignment can put fill
// between them. pyRepr and integers with a float type come through here too.
std::string formatFloat(double x, Spec sp) {
  char type = sp.type;
  if (sp.grouping && type == 'n') throw ValueError("Cannot specify ',' with 'n'.");
  if (type != 0 && std::string_view("eEfFgG%").find(type) == std::string_view::npos)
    throw ValueError(fmt::format("Unknown format code '{}' for object of type 'float'", type));
  const bool upper = type == 'E' || type == 'F' || type == 'G';
  // The sign bit, not a comparison with zero, keeps the minus of -0.0; a NaN shows no sign
  // whatever its bit.
  bool negative = std::signbit(x) && !std::isnan(x);
  double ax = std::fabs(x);
  std::string body;
  if (!std::isfinite(x)) {
    body = std::isnan(x) ? "nan" : "inf";
    if (upper) body = std::isnan(x) ? "NAN" : "INF";
    if (type == '%') body += '%';
  } else {
    switch (type) {
      case 'f':
      case 'F':
      case '%': {
        int p = sp.precision.value_or(6);
        body = fmt::format("{:.{}f}", type == '%' ? ax * 100 : ax, p);
        if (sp.alt && p == 0) body += '.';
        if (type == '%') body += '%';
        break;
      }
      case 'e':
      case 'E': {
        int p = sp.precision.value_or(6);
        body = fmt::format("{:.{}e}", ax, p);
        // With no decimals the mantissa is one digit, so the point belongs at index 1: 5e+00
        // becomes 5.e+00.
        if (sp.alt && p == 0) body.insert(1, ".");
        if (upper) body[body.find('e')] = 'E';
        break;
      }
      case 'g':
      case 'G': {
        // A precision counts significant digits here, and 0 is treated as 1.
        int p = std::max(1, sp.precision.value_or(6));
        body = layout(significantDigits(ax, p), Mode::General, p, false, sp.alt, upper);
        break;
      }
      default:
        // Without a type, a precision selects the general layout that keeps a decimal (5.0 with
        // ".3" stays 5.0); without a precision the shortest digits are used.
        if (sp.precision) {
          int p = std::max(1, *sp.precision);
          body = layout(significantDigits(ax, p), Mode::General, p, true, sp.alt, false);
        } else {
          body = layout(shortestDigits(ax), Mode::Repr, 0, true, sp.alt, false);
        }
    }
    // Decided on the rounded text, not on x: -0.001 with "z.1f" has the body 0.0, so its minus is
    // dropped.
    if (sp.z && negative && body.find_first_of("123456789") == std::string::npos) negative = false;
  }
  return pad(sp, signText(sp, negative), body, std::isfinite(x));
}

}  // namespace

// An empty Spec has no type, precision or width, so this is the shortest-digits layout without
// padding.
std::string pyRepr(double x) { return formatFloat(x, Spec{}); }

double pyRound(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  // At no decimals the product is x itself: nearbyint rounds its exact value, sign kept.
  if (ndigits == 0) return std::nearbyint(x);
  double rounded = 0;
  // 2.675 * 100 rounds to exactly 267.5 in a double, so it is not clear of a half and the exact
  // text decides, giving 2.67. Negative digits and those above 22 also go on to the text.
  if (roundClearAtDigits(x, ndigits, rounded)) return rounded;
  return pyRoundExact(x, ndigits);
}

double pyRoundExact(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  // Rounding at 324 or more decimals moves x by at most 5e-325, less than half the smallest gap
  // between doubles, so the result would read back as x.
  if (ndigits > 323) return x;
  // Half of 10^309 exceeds the largest double, so everything rounds to zero; the product keeps x's
  // sign. Both range tests also bound the negation and string lengths below.
  if (ndigits < -308) return 0.0 * x;
  std::string text;
  if (ndigits >= 0) {
    text = fmt::format("{:.{}f}", x, ndigits);
  } else {
    // Whole-number rounding to a multiple of 10^k, half-even on the exact value.
    const std::size_t k = static_cast<std::size_t>(-ndigits);
    double ax = std::fabs(x);
    double whole = std::trunc(ax);
    bool fraction = ax != whole;
    std::string digits = fmt::format("{:.0f}", whole);
    // Leaves at least one digit in front of the k dropped ones: 7 at k = 2 becomes "007", split
    // into "0" and "07".
    if (digits.size() < k + 1) digits.insert(0, k + 1 - digits.size(), '0');
    std::string head = digits.substr(0, digits.size() - k);
    std::string tail = digits.substr(digits.size() - k);
    std::string half = "5" + std::string(k - 1, '0');
    // Tail and half have the same length, so comparing them as text compares the numbers. For k =
    // 2, 1250 ties and stays at 12 hundreds, 1350 ties and goes to 14, and 1250.5 goes up because
    // of its fraction.
    bool up = tail > half || (tail == half && (fraction || (head.back() - '0') % 2 == 1));
    if (up) {
      // Carries through trailing nines: 995 at k = 1 has head "99", which turns to "00" and then
      // "100", giving 1000.
      std::size_t i = head.size();
      while (i > 0 && head[i - 1] == '9') head[--i] = '0';
      if (i == 0)
        head.insert(head.begin(), '1');
      else
        ++head[i - 1];
    }
    text = (std::signbit(x) ? "-" : "") + head + std::string(k, '0');
  }
  double r = std::strtod(text.c_str(), nullptr);
  // Rounding up can leave the range: 1.7e308 at -308 digits becomes 2e308, which reads as
  // infinity.
  if (std::isinf(r)) throw ValueError("rounded value too large to represent");
  return r;
}

std::string pyFormat(double x, std::string_view fmtSpec) {
  Spec sp = parseSpec(fmtSpec, "float", '>');
  return formatFloat(x, sp);
}

std::string pyFormat(std::int64_t x, std::string_view fmtSpec) {
  Spec sp = parseSpec(fmtSpec, "int", '>');
  // A float type converts the integer to double first, so magnitudes above 2^53 may lose low
  // digits.
  if (sp.type && std::string_view("eEfFgG%").find(sp.type) != std::string_view::npos)
    return formatFloat(static_cast<double>(x), sp);
  if (sp.type && sp.type != 'd')
    throw ValueError(fmt::format("Unknown format code '{}' for object of type 'int'", sp.type));
  if (sp.precision) throw ValueError("Precision not allowed in integer format specifier");
  if (sp.z) throw ValueError("Negative zero coercion (z) not allowed in integer format specifier");
  // Negating in unsigned arithmetic is defined for the smallest int64 too, whose magnitude does
  // not fit the signed type.
  std::uint64_t mag = x < 0 ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
  return pad(sp, signText(sp, x < 0), std::to_string(mag), true);
}

std::string pyFormat(std::string_view text, std::string_view fmtSpec) {
  Spec sp = parseSpec(fmtSpec, "str", '<');
  if (sp.type && sp.type != 's') throw ValueError(fmt::format("Unknown format code '{}' for object of type 'str'", sp.type));
  if (sp.signGiven) throw ValueError("Sign not allowed in string format specifier");
  if (sp.alt) throw ValueError("Alternate form (#) not allowed in string format specifier");
  if (sp.grouping) throw ValueError(fmt::format("Cannot specify '{}' with 's'.", sp.grouping));
  if (sp.align == '=') throw ValueError("'=' alignment not allowed in string format specifier");
  std::string body(text);
  // Cutting through pySlice counts code points, so a multi-byte character is not split.
  if (sp.precision && utf8Length(body) > static_cast<std::size_t>(*sp.precision))
    body = pySlice(body, PySlice{std::nullopt, *sp.precision, std::nullopt});
  return pad(sp, "", body, false);
}

std::string pyFormat(const Value& v, std::string_view fmtSpec) {
  switch (v.type()) {
    case Value::value_t::number_float: return pyFormat(v.get<double>(), fmtSpec);
    case Value::value_t::number_integer: return pyFormat(v.get<std::int64_t>(), fmtSpec);
    case Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // The integer overload takes int64, so larger unsigned values are refused rather than
      // wrapped to negatives.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ValueError("integer too large to format");
      return pyFormat(static_cast<std::int64_t>(u), fmtSpec);
    }
    case Value::value_t::string: return pyFormat(std::string_view(v.get_ref<const std::string&>()), fmtSpec);
    case Value::value_t::boolean:
      if (fmtSpec.empty()) return pyStr(v);
      return pyFormat(std::int64_t{v.get<bool>() ? 1 : 0}, fmtSpec);
    default:
      if (!fmtSpec.empty()) throw ValueError("unsupported format string passed to " + pyRepr(v) + ".__format__");
      return pyStr(v);
  }
}

std::string pyReprText(std::string_view text) {
  char quote = (text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos) ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Decode one code point; invalid bytes are shown as \xNN.
    std::size_t n = codePointLength(c);
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. C3 A9 gives 3
    // * 64 + 0x29 = 0xE9.
    char32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    bool ok = n > 1 && i + n <= text.size();
    for (std::size_t j = 1; ok && j < n; ++j) {
      unsigned char cc = static_cast<unsigned char>(text[i + j]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Just the lead byte is escaped and skipped, so the bytes after it are examined afresh and may
    // still start a valid character.
    if (!ok) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    // Separators, format and control characters that Python treats as not printable.
    bool hidden = (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || cp == 0x61C || cp == 0x1680 || cp == 0x180E ||
                  (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
                  (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
                  (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xE000 && cp <= 0xF8FF);
    // The hidden ranges end below 0x10000, so four hex digits are enough.
    if (hidden)
      out += cp < 0x100 ? fmt::format("\\x{:02x}", static_cast<unsigned>(cp))
                        : fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    else
      out.append(text.substr(i, n));
    i += n;
  }
  out += quote;
  return out;
}

namespace {
template <class Values>
std::string joinRepr(const Values& items) {
  // Elements go through pyRepr, not pyStr, so nested texts are quoted; for nested lists and maps
  // this recurses.
  return fmt::format("{}", fmt::join(items | std::views::transform([](const Value& e) { return pyRepr(e); }), ", "));
}
}  // namespace

std::string pyRepr(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "None";
    case Value::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Value::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Value::value_t::number_float: return pyRepr(v.get<double>());
    case Value::value_t::string: return pyReprText(v.get_ref<const std::string&>());
    case Value::value_t::array: return "[" + joinRepr(v) + "]";
    case Value::value_t::object: {
      auto entry = [](const auto& item) { return pyReprText(item.key()) + ": " + pyRepr(item.value()); };
      return "{" + fmt::format("{}", fmt::join(v.items() | std::views::transform(entry), ", ")) + "}";
    }
    case Value::value_t::binary: {
      std::string out = "b'";
      for (auto b : v.get_binary()) out += fmt::format("\\x{:02x}", b);
      return out + "'";
    }
    default: return "None";
  }
}

std::string pyStr(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return pyRepr(v);
}

std::string pyTupleRepr(const std::vector<Value>& items) {
  // The comma marks a one-item tuple, since "(1)" would be a plain number in Python.
  return "(" + joinRepr(items) + (items.size() == 1 ? ",)" : ")");
}

std::string pySetRepr(const std::vector<Value>& items) {
  // "{}" would mean an empty dict in Python, so the empty set has its own text.
  return items.empty() ? "set()" : "{" + joinRepr(items) + "}";
}

// ---- parsing ----

namespace {
std::string_view strip(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Copies a run of digits; answers false when the run is empty.
bool takeDigits(std::string_view s, std::size_t& pos, std::string& out) {
  std::size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') out += s[pos++];
  return pos > start;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}
}  // namespace

std::int64_t pyInt(std::string_view text) {
  // Quotes the caller's text as given, before blanks and underscores are removed.
  auto fail = [&]() { return ValueError("invalid literal for int() with base 10: " + pyReprText(text)); };
  auto plain = digitUnderscoresRemoved(strip(text));
  if (!plain) throw fail();
  std::string_view s = *plain;
  std::size_t pos = 0;
  std::string num;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) num += s[pos++];
  // std::from_chars takes a leading minus but no plus.
  if (num == "+") num.clear();
  if (!takeDigits(s, pos, num) || pos != s.size()) throw fail();
  std::int64_t v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec == std::errc::result_out_of_range) throw ValueError("integer out of range: " + pyReprText(text));
  if (r.ec != std::errc() || r.ptr != num.data() + num.size()) throw fail();
  return v;
}

double pyFloat(std::string_view text) {
  auto fail = [&]() { return ValueError("could not convert string to float: " + pyReprText(text)); };
  auto plain = digitUnderscoresRemoved(strip(text));
  if (!plain) throw fail();
  std::string_view s = *plain;
  bool negative = false;
  std::size_t pos = 0;
  // The sign is kept apart and applied at the end, so "-0" gives -0.0.
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  std::string_view rest = s.substr(pos);
  if (iequals(rest, "inf") || iequals(rest, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::string num;
  // The grammar is checked by hand while num is collected, and the conversion runs on the accepted
  // characters.
  bool intPart = takeDigits(s, pos, num);
  bool fracPart = false;
  if (pos < s.size() && s[pos] == '.') {
    num += s[pos++];
    fracPart = takeDigits(s, pos, num);
  }
  // One side of the point may be empty, as in "5." or ".5", but not both.
  if (!intPart && !fracPart) throw fail();
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    num += s[pos++];
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) num += s[pos++];
    if (!takeDigits(s, pos, num)) throw fail();
  }
  if (pos != s.size()) throw fail();
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  // std::from_chars leaves v unchanged when out of range, whereas std::strtod gives the infinity
  // for 1e999 and a tiny value or zero on underflow.
  if (r.ec == std::errc::result_out_of_range) v = std::strtod(num.c_str(), nullptr);
  else if (r.ec != std::errc() || r.ptr != num.data() + num.size()) throw fail();
  return negative ? -v : v;
}

// ---- slices and code points ----

std::vector<std::size_t> pySliceIndexes(const PySlice& s, std::size_t length) {
  const std::int64_t step = s.step.value_or(1);
  if (step == 0) throw ValueError("slice step cannot be zero");
  const auto len = static_cast<std::int64_t>(length);
  // Negative positions count from the end, then out-of-range ones are clamped rather than refused.
  // At length 5, -2 becomes 3, and 9 becomes 5, or 4 when stepping backwards.
  auto adjust = [&](std::optional<std::int64_t> v, std::int64_t dflt) {
    if (!v) return dflt;
    std::int64_t i = *v;
    if (i < 0) {
      i += len;
      if (i < 0) i = step < 0 ? -1 : 0;
    } else if (i >= len) {
      i = step < 0 ? len - 1 : len;
    }
    return i;
  };
  std::int64_t start = adjust(s.start, step < 0 ? len - 1 : 0);
  // The backward default of -1 means "before the first item" and skips adjust's shift; a -1 given
  // by the caller would become the last index.
  std::int64_t stop = adjust(s.stop, step < 0 ? -1 : len);
  std::vector<std::size_t> out;
  if (step > 0) {
    for (std::int64_t i = start; i < stop; i += step) {
      out.push_back(static_cast<std::size_t>(i));
      // Leaves before i += step could pass stop, so a huge step cannot overflow the index.
      if (stop - i <= step) break;
    }
  } else {
    for (std::int64_t i = start; i > stop; i += step) {
      out.push_back(static_cast<std::size_t>(i));
      if (i - stop <= -step) break;
    }
  }
  return out;
}

std::string pySlice(std::string_view utf8, const PySlice& s) {
  std::vector<std::string_view> points;
  for (std::size_t i = 0; i < utf8.size();) {
    // A sequence cut off at the end of the text is taken as the bytes that remain.
    std::size_t n = std::min(codePointLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
    points.push_back(utf8.substr(i, n));
    i += n;
  }
  std::string out;
  for (std::size_t i : pySliceIndexes(s, points.size())) out.append(points[i]);
  return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), one for each code point in
// well-formed text.
std::size_t utf8Length(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace velkit
