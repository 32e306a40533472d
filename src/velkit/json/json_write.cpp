// The compact JSON writer: the same text as Value::dump(), written straight into one string.
// Plain runs of a string are found 16 bytes at a time and copied whole; numbers use the same
// conversions as dump (nlohmann's shortest round-trip text for reals); anything this writer does
// not handle itself (invalid UTF-8, binary values) is handed to dump, so that its result and its
// failures stay dump's own.
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "velkit/json/json.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkit {
namespace {

using Errors = Value::error_handler_t;

// A string byte that dump writes otherwise than as itself, or that needs the UTF-8 check:
// control characters, the quote, the backslash and every byte of a multi-byte sequence.
constexpr bool special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// The text being written: bytes go straight into the string's storage, which grows by doubling
// and is cut to the written length at the end (std::string's own appends check and call out for
// every piece).
class Out {
 public:
  explicit Out(std::string& s) : s_(s), n_(s.size()) {}
  ~Out() { s_.resize(n_); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  std::size_t size() const { return n_; }
  void cut(std::size_t n) { n_ = n; }
  // Room for `k` more bytes at the end; put() them there, then advance(k).
  char* room(std::size_t k) {
    if (s_.size() - n_ < k) grow(k);
    return s_.data() + n_;
  }
  void advance(std::size_t k) { n_ += k; }
  void put(char c) {
    *room(1) = c;
    ++n_;
  }
  void put(const char* p, std::size_t k) {
    std::memcpy(room(k), p, k);
    n_ += k;
  }
  void put(std::string_view t) { put(t.data(), t.size()); }

 private:
  void grow(std::size_t k) { s_.resize(std::max({2 * s_.size(), n_ + k, std::size_t{256}})); }

  std::string& s_;
  std::size_t n_;
};

// The escape dump writes for an ASCII byte below 0x20, a quote or a backslash.
void putEscape(Out& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* e = out.room(6);
  e[0] = '\\';
  switch (c) {
    case '\b': e[1] = 'b'; break;
    case '\t': e[1] = 't'; break;
    case '\n': e[1] = 'n'; break;
    case '\f': e[1] = 'f'; break;
    case '\r': e[1] = 'r'; break;
    case '"': e[1] = '"'; break;
    case '\\': e[1] = '\\'; break;
    default:
      e[1] = 'u';
      e[2] = '0';
      e[3] = '0';
      e[4] = kHex[c >> 4];
      e[5] = kHex[c & 0xF];
      out.advance(6);
      return;
  }
  out.advance(2);
}

// Bytes read and written per step of the string copy.
constexpr std::size_t kBlock = 16;

// Copies the bytes of [p, end) that are written as they are to `d`, up to the first special
// byte or the end; answers how many. With `utf8Checked` the string is known to be valid UTF-8
// and bytes from 0x80 up are copied too. It copies whole blocks where a whole block is left to
// read, so `d` needs room for end - p bytes.
template <bool utf8Checked>
std::size_t copyPlain(const char* p, const char* end, char* d) {
  const char* const start = p;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i minusOne = _mm_set1_epi8(-1);
  for (; static_cast<std::size_t>(end - p) >= kBlock; p += kBlock, d += kBlock) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), b);
    // A signed compare: bytes from 0x80 up are negative, so below ' ' too, unless excluded.
    __m128i low = _mm_cmplt_epi8(b, space);
    if constexpr (utf8Checked) low = _mm_and_si128(low, _mm_cmpgt_epi8(b, minusOne));
    __m128i hit = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)));
    if (int mask = _mm_movemask_epi8(hit)) return static_cast<std::size_t>(p - start) + static_cast<unsigned>(__builtin_ctz(mask));
  }
#endif
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (special(c) && !(utf8Checked && c >= 0x80)) break;
    *d++ = *p;
  }
  return static_cast<std::size_t>(p - start);
}

// Writes `s` quoted and escaped. Valid UTF-8 passes through as it is; a string that is not
// valid UTF-8 is written by dump itself, which replaces, drops or refuses the bad bytes.
void putString(Out& out, std::string_view s, Errors errors) {
  const std::size_t mark = out.size();
  const char* p = s.data();
  const char* const end = p + s.size();
  bool checked = false;  // the whole string is known to be valid UTF-8
  out.put('"');
  for (;;) {
    // Room for the rest of the string as it is and the closing quote: what is copied up to the
    // next escape fits, blocks included (a whole block is read only where one is left).
    char* const d = out.room(static_cast<std::size_t>(end - p) + 1);
    std::size_t written = 0;
    unsigned char c = 0;
    for (;;) {
      std::size_t run = checked ? copyPlain<true>(p, end, d + written) : copyPlain<false>(p, end, d + written);
      p += run;
      written += run;
      if (p == end) break;
      c = static_cast<unsigned char>(*p);
      if (c < 0x80) break;
      if (!checked) {
        if (!simdjson::validate_utf8(s.data(), s.size())) {
          out.cut(mark);
          out.put(Value(std::string(s)).dump(-1, ' ', false, errors));
          return;
        }
        checked = true;
      }
      do d[written++] = *p++;
      while (p < end && static_cast<unsigned char>(*p) >= 0x80);
    }
    if (p == end) {
      d[written++] = '"';
      out.advance(written);
      return;
    }
    out.advance(written);
    putEscape(out, c);
    ++p;
  }
}

template <class Int>
void putInteger(Out& out, Int v) {
  char* at = out.room(24);  // every 64-bit integer fits
  out.advance(static_cast<std::size_t>(std::to_chars(at, at + 24, v).ptr - at));
}

void putReal(Out& out, double v) {
  if (!std::isfinite(v)) return out.put("null", 4);
  char* at = out.room(64);
  out.advance(static_cast<std::size_t>(nlohmann::detail::to_chars(at, at + 64, v) - at));
}

void put(Out& out, const Value& v, Errors errors) {
  switch (v.type()) {
    case Value::value_t::null: return out.put("null", 4);
    case Value::value_t::boolean: return *v.get_ptr<const Value::boolean_t*>() ? out.put("true", 4) : out.put("false", 5);
    case Value::value_t::number_integer: return putInteger(out, *v.get_ptr<const Value::number_integer_t*>());
    case Value::value_t::number_unsigned: return putInteger(out, *v.get_ptr<const Value::number_unsigned_t*>());
    case Value::value_t::number_float: return putReal(out, *v.get_ptr<const Value::number_float_t*>());
    case Value::value_t::string: return putString(out, *v.get_ptr<const Value::string_t*>(), errors);
    case Value::value_t::array: {
      const auto& items = *v.get_ptr<const Value::array_t*>();
      out.put('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.put(',');
        put(out, items[i], errors);
      }
      return out.put(']');
    }
    case Value::value_t::object: {
      const auto& members = *v.get_ptr<const Value::object_t*>();
      out.put('{');
      bool first = true;
      for (const auto& [key, item] : members) {
        if (!first) out.put(',');
        first = false;
        putString(out, key, errors);
        out.put(':');
        put(out, item, errors);
      }
      return out.put('}');
    }
    case Value::value_t::binary:
    case Value::value_t::discarded:
      return out.put(v.dump(-1, ' ', false, errors));
  }
}

}  // namespace

void appendJson(std::string& out, const Value& v, Errors errors) {
  const std::size_t mark = out.size();
  Out o(out);
  try {
    put(o, v, errors);
  } catch (...) {
    o.cut(mark);
    throw;
  }
}

std::string writeJson(const Value& v, Errors errors) {
  std::string out;
  appendJson(out, v, errors);
  return out;
}

}  // namespace velkit
