// The compact JSON writer: the same text as Value::dump(), written straight into one string.
// Plain runs of a string are found 16 bytes at a time and copied whole; numbers use the same
// conversions as dump (reals through putRealText); anything this writer does not handle itself
// (invalid UTF-8, binary values) is handed to dump, so that its result and its failures stay
// dump's own. On request DEL and the C1 controls are escaped too, in its own strings and in dump's.
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "velkit/json/json.hpp"
#include "velkit/json/real_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkit {
namespace {

using Errors = Value::error_handler_t;

// A string byte that dump writes otherwise than as itself, or that needs the UTF-8 check:
// control characters, the quote, the backslash and every byte of a multi-byte sequence.
constexpr bool special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

constexpr unsigned char kDel = 0x7F;

// Which bytes a scan of a string stops at: the special ones and DEL (`all`); in a string known
// to be valid UTF-8, the ASCII special ones (`ascii`), and those, DEL and the lead byte 0xC2 of
// the C1 controls, when controls are escaped (`c1`).
enum class Scan { all, ascii, c1 };

template <Scan scan>
constexpr bool stopsAt(unsigned char c) {
  if constexpr (scan == Scan::all) return special(c) || c == kDel;
  else if constexpr (scan == Scan::ascii) return c < 0x80 && special(c);
  else return (c < 0x80 && special(c)) || c == kDel || c == 0xC2;
}

// The text being written, in a buffer of the thread's that is kept from one call to the next
// (neither grown from nothing nor zero-filled each time), handed over in one copy at the end.
// The writers carry the cursor themselves (in a register, not in memory) and ask for room
// before they write: room() answers the cursor, moved into a bigger buffer when this one is
// too small. It also carries the one option of the text: whether C1 controls are escaped.
class Out {
 public:
  explicit Out(C1Controls c1)
      : buf_(scratch()), end_(buf_.data.get() + buf_.size), c1Escaped_(c1 == C1Controls::escaped) {}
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
  bool c1Escaped() const { return c1Escaped_; }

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
  const bool c1Escaped_;
};

// The escape dump writes for an ASCII byte below 0x20, a quote or a backslash; the same \u00XX
// form for a C1 control's code point (0x80 to 0x9F).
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

// The bytes a scan stops at among 8 (or 4) bytes read as one word: each one's top bit set in the
// answer. A borrow can mark a byte above a marked one, never below, so the lowest mark is exact.
template <Scan scan, class Word>
constexpr Word specialBytes(Word x) {
  constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF, highs = ones * 0x80;
  const Word quote = x ^ (ones * '"'), backslash = x ^ (ones * '\\');
  Word hits = ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
  if constexpr (scan != Scan::ascii) {
    const Word del = x ^ (ones * kDel);
    hits |= (del - ones) & ~del;
  }
  if constexpr (scan == Scan::all) hits |= x;
  if constexpr (scan == Scan::c1) {
    const Word lead = x ^ (ones * 0xC2);
    hits |= (lead - ones) & ~lead;
  }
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
template <Scan scan>
std::size_t plainPrefix(const char* p, std::size_t n) {
  auto first = [](auto hits) { return static_cast<std::size_t>(__builtin_ctzll(hits)) / 8; };
  if (n >= 8) {
    if (auto hits = specialBytes<scan>(load<std::uint64_t>(p))) return first(hits);
    if (auto hits = specialBytes<scan>(load<std::uint64_t>(p + n - 8))) return n - 8 + first(hits);
    return n;
  }
  if (n >= 4) {
    if (auto hits = specialBytes<scan>(load<std::uint32_t>(p))) return first(hits);
    if (auto hits = specialBytes<scan>(load<std::uint32_t>(p + n - 4))) return n - 4 + first(hits);
    return n;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (stopsAt<scan>(static_cast<unsigned char>(p[i]))) return i;
  return n;
}

// Whether the character at `p`, in valid UTF-8, is a C1 control (C2 80 to C2 9F).
inline bool startsC1(const char* p) {
  return static_cast<unsigned char>(p[0]) == 0xC2 && static_cast<unsigned char>(p[1]) < 0xA0;
}

// Writes a text of dump's, which is valid UTF-8, with its DEL and C1 controls escaped when `out`
// asks so.
char* putDumped(Out& out, char* at, const std::string& text) {
  if (!out.c1Escaped()) return out.put(at, text);
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
    const char* lead = std::find_if(p, end, [](char c) {
      return static_cast<unsigned char>(c) == 0xC2 || static_cast<unsigned char>(c) == kDel;
    });
    at = out.put(at, p, static_cast<std::size_t>(lead - p));
    if (lead == end) return at;
    if (static_cast<unsigned char>(*lead) == kDel) {
      at = putEscape(out, at, kDel);
      p = lead + 1;
      continue;
    }
    at = startsC1(lead) ? putEscape(out, at, static_cast<unsigned char>(lead[1])) : out.put(at, lead, 2);
    p = lead + 2;
  }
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
// The bytes a scan stops at among 16: bit i of the answer set for byte i.
template <Scan scan>
inline unsigned specialMask(__m128i b) {
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  // A signed compare: bytes from 0x80 up are negative, so below ' ' too, unless excluded.
  __m128i low = _mm_cmplt_epi8(b, space);
  if constexpr (scan != Scan::all) low = _mm_and_si128(low, _mm_cmpgt_epi8(b, _mm_set1_epi8(-1)));
  if constexpr (scan == Scan::c1) low = _mm_or_si128(low, _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0xC2))));
  if constexpr (scan != Scan::ascii) low = _mm_or_si128(low, _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(kDel))));
  __m128i hit = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// Copies the bytes of [p, end) to `d` up to the first one `scan` stops at, or the end; answers
// how many. It copies whole blocks where a whole block is left to read, so `d` needs room for
// end - p bytes.
template <Scan scan>
std::size_t copyPlain(const char* p, const char* end, char* d) {
  const char* const start = p;
#if defined(__SSE2__)
  for (; static_cast<std::size_t>(end - p) >= kBlock; p += kBlock, d += kBlock) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), b);
    if (unsigned mask = specialMask<scan>(b)) return static_cast<std::size_t>(p - start) + static_cast<unsigned>(__builtin_ctz(mask));
  }
  // The last part block: the string's last 16 bytes, of which those already copied are
  // written again with the same values.
  if (p < end && static_cast<std::size_t>(end - start) >= kBlock) {
    const std::size_t back = kBlock - static_cast<std::size_t>(end - p);
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - kBlock));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d - back), b);
    if (unsigned mask = specialMask<scan>(b) >> back)
      return static_cast<std::size_t>(p - start) + static_cast<unsigned>(__builtin_ctz(mask));
    return static_cast<std::size_t>(end - start);
  }
#endif
  const std::size_t n = static_cast<std::size_t>(end - p);
  const std::size_t plain = plainPrefix<scan>(p, n);
  copySmall(d, p, plain);
  return static_cast<std::size_t>(p - start) + plain;
}

// Writes `s` quoted and escaped. Valid UTF-8 passes through as it is, DEL and C1 controls escaped
// when `out` asks so; a string that is not valid UTF-8 is written by dump itself, which
// replaces, drops or refuses the bad bytes.
[[gnu::noinline]] char* putString(Out& out, char* at, std::string_view s, Errors errors) {
  const std::size_t mark = out.offset(at);
  const bool c1Escaped = out.c1Escaped();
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
      // Once the string is checked, only the lead byte 0xC2 of the multi-byte ones is looked at,
      // and only when C1 controls are escaped.
      std::size_t run = !checked    ? copyPlain<Scan::all>(p, end, d + written)
                        : c1Escaped ? copyPlain<Scan::c1>(p, end, d + written)
                                    : copyPlain<Scan::ascii>(p, end, d + written);
      p += run;
      written += run;
      if (p == end) break;
      c = static_cast<unsigned char>(*p);
      if (c == kDel && !c1Escaped) {
        d[written++] = *p++;  // as dump writes it
        continue;
      }
      if (c < 0x80) break;
      if (!checked) {
        if (!simdjson::validate_utf8(s.data(), s.size())) {
          return putDumped(out, out.start() + mark, Value(std::string(s)).dump(-1, ' ', false, errors));
        }
        checked = true;
      }
      if (!c1Escaped) {
        do d[written++] = *p++;
        while (p < end && static_cast<unsigned char>(*p) >= 0x80);
      } else if (startsC1(p)) {
        c = static_cast<unsigned char>(*++p);  // escaped by its code point
        break;
      } else {
        do d[written++] = *p++;  // one character
        while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80);
      }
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
  if (specialMask<Scan::all>(b) & ((1u << n) - 1)) return nullptr;
  at[0] = '"';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 1), b);
  at[n + 1] = '"';
  return at + n + 2;
#else
  if (s.size() >= kBlock || plainPrefix<Scan::all>(s.data(), s.size()) != s.size()) return nullptr;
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
  if (specialMask<Scan::all>(first) | specialMask<Scan::all>(last)) return nullptr;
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

// Room every integer (a sign and 19 digits at most) and real text takes.
constexpr std::size_t kNumberRoom = std::max<std::size_t>(kRealTextRoom, 20);

// `at` has kNumberRoom bytes of room.
template <class Int>
char* putInteger(char* at, Int v) {
  return std::to_chars(at, at + kNumberRoom, v).ptr;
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
    case Value::value_t::number_float: return putRealText(at, *v.get_ptr<const Value::number_float_t*>());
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

void appendJson(std::string& out, const Value& v, Errors errors, C1Controls c1) {
  Out o(c1);
  out.append(o.text(put(o, o.room(o.start(), kScalarRoom), v, errors)));
}

std::string writeJson(const Value& v, Errors errors, C1Controls c1) {
  Out o(c1);
  return std::string(o.text(put(o, o.room(o.start(), kScalarRoom), v, errors)));
}

}  // namespace velkit
