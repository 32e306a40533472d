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
#include <limits>
#include <memory>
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

// The text being written, in a buffer of the thread's that is kept from one call to the next
// (neither grown from nothing nor zero-filled each time), handed over in one copy at the end.
// Writes go through a cursor and a limit; the buffer doubles when full.
class Out {
 public:
  Out() : buf_(scratch()), at_(buf_.data.get()), end_(at_ + buf_.size) {}
  ~Out() {
    if (buf_.size > kKeptBytes) buf_ = {};  // a large one is given back
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(at_ - buf_.data.get()); }
  void cut(std::size_t n) { at_ = buf_.data.get() + n; }
  std::string_view text() const { return {buf_.data.get(), size()}; }
  // Room for `k` more bytes at the end; put() them there, then advance(k).
  char* room(std::size_t k) {
    if (static_cast<std::size_t>(end_ - at_) < k) grow(k);
    return at_;
  }
  void advance(std::size_t k) { at_ += k; }
  void put(char c) { *room(1) = c, ++at_; }
  void put(const char* p, std::size_t k) {
    std::memcpy(room(k), p, k);
    at_ += k;
  }
  void put(std::string_view t) { put(t.data(), t.size()); }

 private:
  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
  static Buffer& scratch() {
    thread_local Buffer buffer;
    return buffer;
  }
  void grow(std::size_t k) {
    const std::size_t used = size(), size = std::max({2 * buf_.size, used + k, std::size_t{4096}});
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    if (used) std::memcpy(bigger.get(), buf_.data.get(), used);
    buf_ = {std::move(bigger), size};
    at_ = buf_.data.get() + used;
    end_ = buf_.data.get() + size;
  }

  Buffer& buf_;
  char* at_;
  char* end_;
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

// The special bytes among 8 (or 4) bytes read as one word: each one's top bit set in the answer.
// A borrow can mark a byte above a special one, never below, so the lowest mark is exact.
template <bool utf8Checked, class Word>
constexpr Word specialBytes(Word x) {
  constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF, highs = ones * 0x80;
  const Word quote = x ^ (ones * '"'), backslash = x ^ (ones * '\\');
  Word hits = ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
  if constexpr (!utf8Checked) hits |= x;
  return hits & highs;
}

template <class Word>
Word load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// How many of the first `n` bytes at `p` (fewer than 16) come before the first special one,
// read in two overlapping words (little-endian: the first byte is the lowest).
template <bool utf8Checked>
std::size_t plainPrefix(const char* p, std::size_t n) {
  auto first = [](auto hits) { return static_cast<std::size_t>(__builtin_ctzll(hits)) / 8; };
  if (n >= 8) {
    if (auto hits = specialBytes<utf8Checked>(load<std::uint64_t>(p))) return first(hits);
    if (auto hits = specialBytes<utf8Checked>(load<std::uint64_t>(p + n - 8))) return n - 8 + first(hits);
    return n;
  }
  if (n >= 4) {
    if (auto hits = specialBytes<utf8Checked>(load<std::uint32_t>(p))) return first(hits);
    if (auto hits = specialBytes<utf8Checked>(load<std::uint32_t>(p + n - 4))) return n - 4 + first(hits);
    return n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (special(c) && !(utf8Checked && c >= 0x80)) return i;
  }
  return n;
}

// Copies `n` bytes (fewer than 16) in at most two overlapping stores.
inline void copySmall(char* d, const char* p, std::size_t n) {
  if (n >= 8) {
    std::memcpy(d, p, 8);
    std::memcpy(d + n - 8, p + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, p, 4);
    std::memcpy(d + n - 4, p + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) d[i] = p[i];
  }
}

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
  // The last part block: the string's last 16 bytes, of which those already copied are
  // written again with the same values.
  if (p < end && static_cast<std::size_t>(end - start) >= kBlock) {
    const std::size_t back = kBlock - static_cast<std::size_t>(end - p);
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - kBlock));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d - back), b);
    __m128i low = _mm_cmplt_epi8(b, space);
    if constexpr (utf8Checked) low = _mm_and_si128(low, _mm_cmpgt_epi8(b, minusOne));
    __m128i hit = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)));
    if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) >> back)
      return static_cast<std::size_t>(p - start) + static_cast<unsigned>(__builtin_ctz(mask));
    return static_cast<std::size_t>(end - start);
  }
#endif
  const std::size_t n = static_cast<std::size_t>(end - p);
  const std::size_t plain = plainPrefix<utf8Checked>(p, n);
  copySmall(d, p, plain);
  return static_cast<std::size_t>(p - start) + plain;
}

// Writes `s` quoted and escaped. Valid UTF-8 passes through as it is; a string that is not
// valid UTF-8 is written by dump itself, which replaces, drops or refuses the bad bytes.
void putString(Out& out, std::string_view s, Errors errors) {
  if (s.size() < kBlock && plainPrefix<false>(s.data(), s.size()) == s.size()) {
    // A short plain string (most keys and many values): in one step.
    char* d = out.room(s.size() + 2);
    d[0] = '"';
    copySmall(d + 1, s.data(), s.size());
    d[s.size() + 1] = '"';
    return out.advance(s.size() + 2);
  }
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

// The exact powers of ten a double holds.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kLow15 = 100'000'000'000'000, kHigh15 = 1'000'000'000'000'000;

// The next double above (`step` 1) or below (-1) a positive normal `v`.
inline double neighbour(double v, std::int64_t step) {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  bits += step;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// dump's digits for a positive finite `v` that is the double nearest a decimal of at most 15
// significant digits (what most numbers read from text are): that decimal, found directly.
// Answers false when `v` is not one, or lies too near the edge of its rounding interval to be
// sure; the caller then takes dump's own digit search.
//
// Why the digits agree with dump's: at 15 digits the decimals lie further apart than a double's
// rounding interval is wide, so at most one of them rounds to `v`, and a shorter one would be
// it too. dump's search finds the shortest decimal inside the rounding interval narrowed on each
// side by under 1/128 of its half-width; the check below keeps 1/32 of it clear.
bool shortDecimal(double v, char* digits, int& len, int& exponent) {
  if (!(v >= 1e-7 && v < 1e15)) return false;
  // j decimals give 15 significant digits: 10^14 <= v * 10^j < 10^15.
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  const int binaryExponent = static_cast<int>(bits >> 52) - 1023;  // v is positive and normal
  int j = 14 - ((binaryExponent * 78913) >> 18);  // 78913 / 2^18 is just under log10(2)
  std::uint64_t d = 0;
  for (int tries = 0;; ++tries) {
    if (j < 0 || j > 22 || tries == 3) return false;
    d = static_cast<std::uint64_t>(v * kPow10[j] + 0.5);  // below 2^50: the sum is exact
    if (d >= kHigh15) --j;
    else if (d < kLow15) ++j;
    else break;
  }
  // r = v * 10^j - d, rounded once; d lies inside the interval when r is within its half-widths.
  const double p = kPow10[j];
  const double r = std::fma(v, p, -static_cast<double>(d));
  const double above = (neighbour(v, 1) - v) / 2, below = (v - neighbour(v, -1)) / 2;
  constexpr double kKeep = 1 - 1.0 / 32;
  if (!(r > -above * p * kKeep && r < below * p * kKeep)) return false;
  exponent = -j;
  // Trailing zeros off (at most 14, as d >= 10^14): 8, 4, 2 and 1 at a time.
  for (auto [step, power] : {std::pair{8, 100'000'000ull}, {4, 10'000ull}, {2, 100ull}, {1, 10ull}}) {
    if (d % power == 0) {
      d /= power;
      exponent += step;
    }
  }
  len = static_cast<int>(std::to_chars(digits, digits + 17, d).ptr - digits);
  return true;
}

void putReal(Out& out, double v) {
  namespace dtoa = nlohmann::detail::dtoa_impl;
  if (!std::isfinite(v)) return out.put("null", 4);
  char* const at = out.room(64);
  char* p = at;
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return out.advance(static_cast<std::size_t>(p + 3 - at));
  }
  int len = 0, exponent = 0;
  if (!shortDecimal(v, p, len, exponent)) dtoa::grisu2(p, len, exponent, v);
  // dump's layout of the digits: fixed from 1e-4 up to 1e15, else with an exponent.
  constexpr int kMinExp = -4, kMaxExp = std::numeric_limits<double>::digits10;
  out.advance(static_cast<std::size_t>(dtoa::format_buffer(p, len, exponent, kMinExp, kMaxExp) - at));
}

void putArray(Out& out, const Value::array_t& items, Errors errors);
void putObject(Out& out, const Value::object_t& members, Errors errors);

// Scalars are written here, in the loop over their container; containers in a call of their own.
inline void put(Out& out, const Value& v, Errors errors) {
  switch (v.type()) {
    case Value::value_t::null: return out.put("null", 4);
    case Value::value_t::boolean: return *v.get_ptr<const Value::boolean_t*>() ? out.put("true", 4) : out.put("false", 5);
    case Value::value_t::number_integer: return putInteger(out, *v.get_ptr<const Value::number_integer_t*>());
    case Value::value_t::number_unsigned: return putInteger(out, *v.get_ptr<const Value::number_unsigned_t*>());
    case Value::value_t::number_float: return putReal(out, *v.get_ptr<const Value::number_float_t*>());
    case Value::value_t::string: return putString(out, *v.get_ptr<const Value::string_t*>(), errors);
    case Value::value_t::array: return putArray(out, *v.get_ptr<const Value::array_t*>(), errors);
    case Value::value_t::object: return putObject(out, *v.get_ptr<const Value::object_t*>(), errors);
    case Value::value_t::binary:
    case Value::value_t::discarded:
      return out.put(v.dump(-1, ' ', false, errors));
  }
}

void putArray(Out& out, const Value::array_t& items, Errors errors) {
  out.put('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.put(',');
    put(out, items[i], errors);
  }
  out.put(']');
}

void putObject(Out& out, const Value::object_t& members, Errors errors) {
  out.put('{');
  bool first = true;
  for (const auto& [key, item] : members) {
    if (!first) out.put(',');
    first = false;
    putString(out, key, errors);
    out.put(':');
    put(out, item, errors);
  }
  out.put('}');
}

}  // namespace

void appendJson(std::string& out, const Value& v, Errors errors) {
  Out o;
  put(o, v, errors);
  out.append(o.text());
}

std::string writeJson(const Value& v, Errors errors) {
  Out o;
  put(o, v, errors);
  return std::string(o.text());
}

}  // namespace velkit
