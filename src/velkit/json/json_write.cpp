// The compact JSON writer: the same text as Value::dump(), written straight into one string.
// Plain runs of a string are found 16 bytes at a time and copied whole; numbers use the same
// conversions as dump (nlohmann's shortest round-trip text for reals); anything this writer does
// not handle itself (invalid UTF-8, binary values) is handed to dump, so that its result and its
// failures stay dump's own.
#include <simdjson.h>

#include <algorithm>
#include <array>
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
// The writers carry the cursor themselves (in a register, not in memory) and ask for room
// before they write: room() answers the cursor, moved into a bigger buffer when this one is
// too small.
class Out {
 public:
  Out() : buf_(scratch()), end_(buf_.data.get() + buf_.size) {}
  ~Out() {
    if (buf_.size > kKeptBytes) buf_ = {};  // a large one is given back
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  char* start() const { return buf_.data.get(); }
  std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - start()); }
  std::string_view text(const char* p) const { return {start(), offset(p)}; }
  // Room for `k` more bytes at `p`.
  char* room(char* p, std::size_t k) { return static_cast<std::size_t>(end_ - p) >= k ? p : grow(p, k); }
  char* put(char* p, const char* t, std::size_t k) {
    p = room(p, k);
    std::memcpy(p, t, k);
    return p + k;
  }
  char* put(char* p, std::string_view t) { return put(p, t.data(), t.size()); }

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
  char* grow(char* p, std::size_t k) {
    const std::size_t used = offset(p), size = std::max({2 * buf_.size, used + k, std::size_t{4096}});
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    if (used) std::memcpy(bigger.get(), buf_.data.get(), used);
    buf_ = {std::move(bigger), size};
    end_ = buf_.data.get() + size;
    return buf_.data.get() + used;
  }

  Buffer& buf_;
  char* end_;
};

// The escape dump writes for an ASCII byte below 0x20, a quote or a backslash.
char* putEscape(Out& out, char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* e = out.room(p, 6);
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
      return e + 6;
  }
  return e + 2;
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

#if defined(__SSE2__)
// The special bytes among 16: bit i of the answer set for byte i.
template <bool utf8Checked>
inline unsigned specialMask(__m128i b) {
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  // A signed compare: bytes from 0x80 up are negative, so below ' ' too, unless excluded.
  __m128i low = _mm_cmplt_epi8(b, space);
  if constexpr (utf8Checked) low = _mm_and_si128(low, _mm_cmpgt_epi8(b, _mm_set1_epi8(-1)));
  __m128i hit = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// Copies the bytes of [p, end) that are written as they are to `d`, up to the first special
// byte or the end; answers how many. With `utf8Checked` the string is known to be valid UTF-8
// and bytes from 0x80 up are copied too. It copies whole blocks where a whole block is left to
// read, so `d` needs room for end - p bytes.
template <bool utf8Checked>
std::size_t copyPlain(const char* p, const char* end, char* d) {
  const char* const start = p;
#if defined(__SSE2__)
  for (; static_cast<std::size_t>(end - p) >= kBlock; p += kBlock, d += kBlock) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), b);
    if (unsigned mask = specialMask<utf8Checked>(b)) return static_cast<std::size_t>(p - start) + static_cast<unsigned>(__builtin_ctz(mask));
  }
  // The last part block: the string's last 16 bytes, of which those already copied are
  // written again with the same values.
  if (p < end && static_cast<std::size_t>(end - start) >= kBlock) {
    const std::size_t back = kBlock - static_cast<std::size_t>(end - p);
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - kBlock));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d - back), b);
    if (unsigned mask = specialMask<utf8Checked>(b) >> back)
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
[[gnu::noinline]] char* putString(Out& out, char* at, std::string_view s, Errors errors) {
  const std::size_t mark = out.offset(at);
  const char* p = s.data();
  const char* const end = p + s.size();
  bool checked = false;  // the whole string is known to be valid UTF-8
  at = out.room(at, 1);
  *at++ = '"';
  for (;;) {
    // Room for the rest of the string as it is and the closing quote: what is copied up to the
    // next escape fits, blocks included (a whole block is read only where one is left).
    char* const d = out.room(at, static_cast<std::size_t>(end - p) + 1);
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
          return out.put(out.start() + mark, Value(std::string(s)).dump(-1, ' ', false, errors));
        }
        checked = true;
      }
      do d[written++] = *p++;
      while (p < end && static_cast<unsigned char>(*p) >= 0x80);
    }
    if (p == end) {
      d[written++] = '"';
      return d + written;
    }
    at = putEscape(out, d + written, c);
    ++p;
  }
}

// Room a string shorter than a block takes on the short path: its quotes and one whole block.
constexpr std::size_t kShortRoom = kBlock + 2;

// Writes `s` quoted when it is shorter than a block and has no special byte, with one 16-byte
// load and store; answers null otherwise. `at` has kShortRoom bytes of room. The load reads
// past the string's end within its storage: a std::string shorter than 16 bytes lies in its
// own 16-byte buffer or in an allocation of more than 16 bytes. The bytes past the end are
// masked off and written over later.
inline char* putShortPlain(char* at, const std::string& s) {
#if defined(__SSE2__) && defined(__GLIBCXX__)
  const std::size_t n = s.size();
  if (n >= kBlock) return nullptr;
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
  if (specialMask<false>(b) & ((1u << n) - 1)) return nullptr;
  at[0] = '"';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1), b);
  at[n + 1] = '"';
  return at + n + 2;
#else
  if (s.size() >= kBlock || plainPrefix<false>(s.data(), s.size()) != s.size()) return nullptr;
  at[0] = '"';
  copySmall(at + 1, s.data(), s.size());
  at[s.size() + 1] = '"';
  return at + s.size() + 2;
#endif
}

// Room a string of one to two blocks takes on the medium path: its quotes and two whole blocks.
constexpr std::size_t kMediumRoom = 2 * kBlock + 2;

// Writes `s` quoted when it is one to two blocks long and has no special byte, with two
// overlapping 16-byte loads and stores (its first and its last block, both inside the string);
// answers null otherwise. `at` has kMediumRoom bytes of room.
inline char* putMediumPlain(char* at, const std::string& s) {
#if defined(__SSE2__)
  const std::size_t n = s.size();
  if (n < kBlock || n >= 2 * kBlock) return nullptr;
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + n - kBlock));
  if (specialMask<false>(first) | specialMask<false>(last)) return nullptr;
  at[0] = '"';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1 + n - kBlock), last);
  at[n + 1] = '"';
  return at + n + 2;
#else
  (void)at;
  (void)s;
  return nullptr;
#endif
}

// A string value: plain ones of up to two blocks in one step, the rest by putString. `at` has
// kMediumRoom bytes of room.
inline char* putText(Out& out, char* at, const std::string& s, Errors errors) {
  if (char* done = putShortPlain(at, s)) return done;
  if (char* done = putMediumPlain(at, s)) return done;
  return putString(out, at, s, errors);
}

// Room every integer and real text takes: a sign, 17 digits, a point and an exponent, or the
// fixed layouts below.
constexpr std::size_t kNumberRoom = 32;

// `at` has kNumberRoom bytes of room.
template <class Int>
char* putInteger(char* at, Int v) {
  return std::to_chars(at, at + kNumberRoom, v).ptr;
}

// 5^j for the decimals a short decimal may have (each below 2^52).
constexpr std::uint64_t kPow5[] = {1ull,
                                   5ull,
                                   25ull,
                                   125ull,
                                   625ull,
                                   3125ull,
                                   15625ull,
                                   78125ull,
                                   390625ull,
                                   1953125ull,
                                   9765625ull,
                                   48828125ull,
                                   244140625ull,
                                   1220703125ull,
                                   6103515625ull,
                                   30517578125ull,
                                   152587890625ull,
                                   762939453125ull,
                                   3814697265625ull,
                                   19073486328125ull,
                                   95367431640625ull,
                                   476837158203125ull,
                                   2384185791015625ull};
constexpr int kMaxDecimals = static_cast<int>(std::size(kPow5)) - 1;

// The significant digits of a short decimal and where its point goes.
struct ShortDecimal {
  std::uint64_t digits;  // N of them: 10^(N-1) <= digits < 10^N
  int decimals;          // the value is digits / 10^decimals
};

constexpr std::uint64_t pow10(int n) { return n == 0 ? 1 : 10 * pow10(n - 1); }

// dump's digits for a positive finite `v` in [lowest, highest) that is the double nearest a
// decimal of at most N <= 15 significant digits (what most numbers read from text are): that
// decimal, found directly, as N digits. Answers false when `v` is not one, or lies too near the
// edge of its rounding interval to be sure; the caller then tries more digits, or takes dump's
// own digit search.
//
// Why the digits agree with dump's: at 15 digits or fewer the decimals lie further apart than
// a double's rounding interval is wide, so at most one of them rounds to `v`, and a shorter one
// would be it too. dump's search finds the shortest decimal inside the rounding interval
// narrowed on each side by under 1/128 of its half-width; the check below keeps 1/32 of it clear.
//
// The arithmetic is exact: with v = m * 2^e, v * 10^j = m * 5^j / 2^t for t = -(e + j), so in
// units of 2^-t the scaled value is the integer m * 5^j and half a step between doubles is
// 5^j / 2 (5^j / 4 below a power of two). Over the ranges taken t lies from 2 to 63.
template <int N>
bool shortDecimal(double v, double lowest, double highest, ShortDecimal& out) {
  static_assert(N >= 1 && N <= 15);
  constexpr std::uint64_t kLow = pow10(N - 1), kHigh = pow10(N);
  if (!(v >= lowest && v < highest)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  const int biased = static_cast<int>(bits >> 52);  // v is positive and normal
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1), m = fraction | (std::uint64_t{1} << 52);
  const int e = biased - 1075;
  // j decimals give N significant digits: 10^(N-1) <= v * 10^j < 10^N.
  int j = N - 1 - (((biased - 1023) * 78913) >> 18);  // 78913 / 2^18 is just under log10(2)
  unsigned __int128 scaled = 0;
  int t = 0;
  std::uint64_t d = 0;
  for (int tries = 0;; ++tries) {
    if (j < 0 || j > kMaxDecimals || tries == 3) return false;
    scaled = static_cast<unsigned __int128>(m) * kPow5[j];
    t = -(e + j);
    d = static_cast<std::uint64_t>((scaled + (static_cast<unsigned __int128>(1) << (t - 1))) >> t);
    if (d >= kHigh) --j;
    else if (d < kLow) ++j;
    else break;
  }
  // r = v * 10^j - d in units of 2^-t; d lies inside the interval, 1/32 of the half-width clear
  // of its edges, when -r < 31/32 * 5^j / 2 and r < 31/32 of the half-width below. |r| is at
  // most 2^(t-1), so it fits 64 bits, and for whole r, r < x/64 is r < ceil(x/64).
  const auto r = static_cast<std::int64_t>(scaled - (static_cast<unsigned __int128>(d) << t));
  const auto clear = static_cast<std::int64_t>(31 * kPow5[j]);  // below 2^57
  const bool narrowBelow = fraction == 0 && biased > 1;
  if (!(-r < (clear + 63) >> 6 && r < (narrowBelow ? (clear + 127) >> 7 : (clear + 63) >> 6))) return false;
  out = {d, j};
  return true;
}

// "00" to "99", two characters each.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The 8 digits of `x` (below 10^8) as characters, leading zeros included, the first in the
// lowest byte: four pairs of digits, looked up side by side.
inline std::uint64_t eightDigits(std::uint32_t x) {
  auto pair = [](std::uint32_t i) {
    std::uint16_t two;
    std::memcpy(&two, &kDigitPairs[2 * i], 2);
    return std::uint64_t{two};
  };
  const std::uint32_t high = x / 10000, low = x % 10000;
  return pair(high / 100) | pair(high % 100) << 16 | pair(low / 100) << 32 | pair(low % 100) << 48;
}

constexpr std::uint64_t kZeroChars = 0x3030303030303030ull;

// The layouts below are dump's for a number from 10^-4 up to below 10^15: fixed (digits, a point
// and at least one digit after it, no trailing zero beyond that one). The digits are put
// together in registers and stored whole; `p` has kNumberRoom bytes.

// The 7 significant digits of a short decimal as characters, the first in the lowest byte and a
// zero byte above them, and how many of them are trailing zeros (at most 6: the first digit is
// not one).
struct SevenDigits {
  std::uint64_t chars;
  int zeros;
};
inline SevenDigits sevenDigits(std::uint64_t digits) {
  const std::uint64_t chars = eightDigits(static_cast<std::uint32_t>(digits)) >> 8;
  return {chars, __builtin_clzll(chars ^ (kZeroChars >> 8)) / 8 - 1};  // the zero byte counts 8 bits more
}

// A decimal of 7 digits in dump's layout when the point lies among them or up to 3 zeros before
// them (from 10^-4 up to below 10^7); answers null otherwise.
inline char* putSevenDigits(char* p, SevenDigits seven, int point) {
  if (point > 0 && point <= 7) {
    // The point among the digits: one word.
    const int shift = 8 * point;
    const std::uint64_t below = (std::uint64_t{1} << shift) - 1;
    const std::uint64_t text = (seven.chars & below) | (std::uint64_t{'.'} << shift) | ((seven.chars & ~below) << 8);
    std::memcpy(p, &text, 8);
    p[8] = '0';  // the one digit after the point of a whole number of 7 digits
    return p + point + 1 + std::max(1, 7 - point - seven.zeros);
  }
  if (point <= 0 && point > -4) {
    // Below one: "0.", zeros, then the 7.
    std::memcpy(p, "0.000000", 8);
    p += 2 - point;
    std::memcpy(p, &seven.chars, 8);
    return p + 7 - seven.zeros;
  }
  return nullptr;
}

// A short decimal of 15 digits in dump's layout; below 10^-4, left to dump's formatting.
char* putShortDecimal(char* p, ShortDecimal s) {
  const int point = 15 - s.decimals;  // digits before the point, from 15 down to -6
  const SevenDigits seven = sevenDigits(s.digits / 100'000'000);
  const auto lowDigits = static_cast<std::uint32_t>(s.digits % 100'000'000);
  if (lowDigits == 0)
    if (char* done = putSevenDigits(p, seven, point)) return done;
  const std::uint64_t low = eightDigits(lowDigits);
  // The 15 digits, the first in the lowest byte, and a zero byte above them.
  const unsigned __int128 digits = (static_cast<unsigned __int128>(low >> 8) << 64) | seven.chars | (low << 56);
  // Trailing zeros of the 15 (at most 14: the first digit is not one).
  const int zeros = low != kZeroChars ? __builtin_clzll(low ^ kZeroChars) / 8 : 8 + seven.zeros;
  if (point > 0) {
    // The point goes in between: the digits above it move up one byte.
    const int shift = 8 * point;
    const unsigned __int128 below = (static_cast<unsigned __int128>(1) << shift) - 1;
    const unsigned __int128 text =
        (digits & below) | (static_cast<unsigned __int128>('.') << shift) | ((digits & ~below) << 8);
    std::memcpy(p, &text, 16);
    p[16] = '0';  // the one digit after the point of a whole number of 15 digits
    return p + point + 1 + std::max(1, 15 - point - zeros);
  }
  if (point > -4) {
    std::memcpy(p, "0.000000", 8);
    p += 2 - point;
    std::memcpy(p, &digits, 16);
    return p + 15 - zeros;
  }
  namespace dtoa = nlohmann::detail::dtoa_impl;
  std::memcpy(p, &digits, 16);
  return dtoa::format_buffer(p, 15 - zeros, point - 15 + zeros, -4, std::numeric_limits<double>::digits10);
}

// `p` has kNumberRoom bytes of room.
char* putReal(char* p, double v) {
  namespace dtoa = nlohmann::detail::dtoa_impl;
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // Most numbers have few digits (prices, for one): 7 digits are tried first, then 15.
  ShortDecimal s;
  if (shortDecimal<7>(v, 1e-4, 1e7, s)) return putSevenDigits(p, sevenDigits(s.digits), 7 - s.decimals);
  if (shortDecimal<15>(v, 1e-7, 1e15, s)) return putShortDecimal(p, s);
  int len = 0, exponent = 0;
  dtoa::grisu2(p, len, exponent, v);
  // dump's layout of the digits: fixed from 1e-4 up to 1e15, else with an exponent.
  constexpr int kMinExp = -4, kMaxExp = std::numeric_limits<double>::digits10;
  return dtoa::format_buffer(p, len, exponent, kMinExp, kMaxExp);
}

char* putContainer(Out& out, char* at, const Value& v, Errors errors);

// Room every scalar takes on its direct path; the loops ask for it once per item.
constexpr std::size_t kScalarRoom = std::max(kNumberRoom, kMediumRoom);

inline char* putWord(char* at, const char* word, std::size_t k) {
  std::memcpy(at, word, k);
  return at + k;
}

// A value inside a container: scalars written in place, in the loop over their container, and
// containers in a call of their own (so the loops stay free of a recursive call's frame). `at`
// has kScalarRoom bytes of room.
[[gnu::always_inline]] inline char* put(Out& out, char* at, const Value& v, Errors errors) {
  switch (v.type()) {
    case Value::value_t::null: return putWord(at, "null", 4);
    case Value::value_t::boolean:
      return *v.get_ptr<const Value::boolean_t*>() ? putWord(at, "true", 4) : putWord(at, "false", 5);
    case Value::value_t::number_integer: return putInteger(at, *v.get_ptr<const Value::number_integer_t*>());
    case Value::value_t::number_unsigned: return putInteger(at, *v.get_ptr<const Value::number_unsigned_t*>());
    case Value::value_t::number_float: return putReal(at, *v.get_ptr<const Value::number_float_t*>());
    case Value::value_t::string: return putText(out, at, *v.get_ptr<const Value::string_t*>(), errors);
    case Value::value_t::array:
    case Value::value_t::object: return putContainer(out, at, v, errors);
    case Value::value_t::binary:
    case Value::value_t::discarded:
      return out.put(at, v.dump(-1, ' ', false, errors));
  }
  return at;
}

char* putArray(Out& out, char* at, const Value::array_t& items, Errors errors) {
  at = out.room(at, 2);
  *at++ = '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    at = out.room(at, 1 + kScalarRoom);
    *at = ',';  // kept from the second item on
    at += i != 0;
    at = put(out, at, items[i], errors);
  }
  at = out.room(at, 1);
  *at++ = ']';
  return at;
}

char* putObject(Out& out, char* at, const Value::object_t& members, Errors errors) {
  at = out.room(at, 2);
  *at++ = '{';
  bool first = true;
  for (const auto& [key, item] : members) {
    // The comma, the key, the colon and a scalar in one stretch of room when the key is short
    // and plain.
    at = out.room(at, kShortRoom + 2 + kScalarRoom);
    *at = ',';  // kept from the second member on
    at += !first;
    first = false;
    if (char* done = putShortPlain(at, key)) {
      at = done;
    } else {
      at = out.room(putString(out, at, key, errors), 1 + kScalarRoom);
    }
    *at++ = ':';
    at = put(out, at, item, errors);
  }
  at = out.room(at, 1);
  *at++ = '}';
  return at;
}

[[gnu::noinline]] char* putContainer(Out& out, char* at, const Value& v, Errors errors) {
  if (v.is_array()) return putArray(out, at, *v.get_ptr<const Value::array_t*>(), errors);
  return putObject(out, at, *v.get_ptr<const Value::object_t*>(), errors);
}

}  // namespace

void appendJson(std::string& out, const Value& v, Errors errors) {
  Out o;
  out.append(o.text(put(o, o.room(o.start(), kScalarRoom), v, errors)));
}

std::string writeJson(const Value& v, Errors errors) {
  Out o;
  return std::string(o.text(put(o, o.room(o.start(), kScalarRoom), v, errors)));
}

}  // namespace velkit
