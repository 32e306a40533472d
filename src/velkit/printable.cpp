// Texts as they may be echoed to a terminal (printable, printableLines). Text that is valid
// UTF-8 is copied in runs: only controls stop a run, those below 0x20, DEL and U+0080 to U+009F
// (the scan stops at each 0xC2, their lead byte). Text that is not is escaped one character or
// stray byte at a time from the first byte that is no UTF-8.
#include <simdjson.h>

#include <algorithm>
#include <cstring>

#include "velkit/words.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkit {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at text[i] (shortest form, no surrogate, at most
// U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8SequenceAt(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  // The second byte's range narrows after E0, ED, F0 and F4 (overlong forms, surrogates, past U+10FFFF).
  unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (!continuation(at(i + k))) return 0;
  return n;
}

// Appends \xNN.
void appendHex(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char e[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
  out.append(e, 4);
}

// Appends the escape of an ASCII control character (below 0x20, or DEL).
void appendControl(std::string& out, unsigned char c, bool keepBreaks) {
  if (c == '\n' && keepBreaks) out += '\n';
  else if (c == '\t') out += "\\t";
  else if (c == '\n') out += "\\n";
  else if (c == '\r') out += "\\r";
  else appendHex(out, c);
}

// Appends the text one UTF-8 character or stray byte at a time, with control characters (C0,
// DEL, C1 written in UTF-8) and bytes that are no UTF-8 escaped, until the next character would
// pass `limit` bytes of the text; answers the bytes taken.
std::size_t appendEscapedEach(std::string& out, std::string_view text, std::size_t i, std::size_t limit,
                              bool keepBreaks) {
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8SequenceAt(text, i);
    if (i + std::max<std::size_t>(n, 1) > limit) break;
    if (n == 0) appendHex(out, c);  // a byte that starts no UTF-8 character
    else if (c < 0x20 || c == 0x7F) appendControl(out, c, keepBreaks);
    else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)  // a C1 control: its code point
      appendHex(out, static_cast<unsigned char>(text[i + 1]));
    else out.append(text.substr(i, n));
    i += std::max<std::size_t>(n, 1);
  }
  return i;
}

// Whether a byte needs a look: an ASCII control (a line break aside when `keepBreaks`), and,
// with `utf8Checked`, the lead byte 0xC2; without, every byte from 0x80 up.
template <bool utf8Checked>
bool needsLook(unsigned char c, bool keepBreaks) {
  if (c == '\n') return !keepBreaks;
  return c < 0x20 || c == 0x7F || (utf8Checked ? c == 0xC2 : c >= 0x80);
}

// How many bytes of [p, end) come before the first one that needs a look.
template <bool utf8Checked>
std::size_t plainRun(const char* p, const char* end, bool keepBreaks) {
  const char* const start = p;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F), lead = _mm_set1_epi8(static_cast<char>(0xC2));
  const __m128i breakByte = _mm_set1_epi8(keepBreaks ? '\n' : ' ');  // ' ': never a hit
  for (; end - p >= 16; p += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare: the bytes from 0x80 up are negative, so below ' ' too.
    __m128i hit = _mm_cmplt_epi8(b, space);
    if constexpr (utf8Checked)
      hit = _mm_or_si128(_mm_and_si128(hit, _mm_cmpgt_epi8(b, _mm_set1_epi8(-1))), _mm_cmpeq_epi8(b, lead));
    hit = _mm_andnot_si128(_mm_cmpeq_epi8(b, breakByte), _mm_or_si128(hit, _mm_cmpeq_epi8(b, del)));
    if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)))
      return static_cast<std::size_t>(p - start) + static_cast<unsigned>(__builtin_ctz(mask));
  }
#endif
  while (p < end && !needsLook<utf8Checked>(static_cast<unsigned char>(*p), keepBreaks)) ++p;
  return static_cast<std::size_t>(p - start);
}

// From a character boundary: the bytes before `at` are copied as they stand; those from `at` up
// to `resume` are escaped one character at a time (a character that passes `resume` is left to
// the next scan); `done` once nothing follows `at` before the cut.
struct Stop {
  std::size_t at = 0;
  std::size_t resume = 0;
  bool done = false;
};

// Where the text can be copied in runs: runs of bytes below 0x80 up to the first byte beyond
// ASCII and, once the rest of the text is checked for UTF-8 in one go, runs up to the bytes that
// need a look.
class RunScanner {
 public:
  RunScanner(std::string_view text, std::size_t cut, bool keepBreaks)
      : text_(text), cut_(cut), keepBreaks_(keepBreaks) {}

  Stop next(std::size_t i) {
    const char* const data = text_.data();
    while (true) {
      i += checked_ ? plainRun<true>(data + i, data + cut_, keepBreaks_)
                    : plainRun<false>(data + i, data + cut_, keepBreaks_);
      if (i == cut_) return {i, i, true};
      const auto c = static_cast<unsigned char>(data[i]);
      if (c < 0x80 || checked_) return {i, i + (c < 0x80 ? 1 : 2), false};  // a control, or 0xC2
      // The rest up to the cut, and the character the cut falls into, checked at once.
      std::size_t e = cut_;
      while (e < text_.size() && continuation(static_cast<unsigned char>(data[e]))) ++e;
      if (!simdjson::validate_utf8(data + i, e - i)) return {i, text_.size(), false};
      if (e > cut_)
        while (continuation(static_cast<unsigned char>(data[cut_]))) --cut_;  // not inside a character
      checked_ = true;
    }
  }

 private:
  std::string_view text_;
  std::size_t cut_;
  bool keepBreaks_;
  bool checked_ = false;  // whether text_ is known to be UTF-8 from the first byte beyond ASCII to cut_
};

// appendEscapedEach's text, copied in runs where nothing needs escaping.
std::size_t appendEscaped(std::string& out, std::string_view text, std::size_t limit, bool keepBreaks) {
  RunScanner scanner(text, std::min(limit, text.size()), keepBreaks);
  std::size_t i = 0;
  while (true) {
    const Stop stop = scanner.next(i);
    out.append(text.data() + i, stop.at - i);
    i = stop.at;
    if (stop.resume > i) {
      const std::size_t j = appendEscapedEach(out, text, i, std::min(limit, stop.resume), keepBreaks);
      if (j == i) return i;  // the next character would pass the limit
      i = j;
    } else if (stop.done) {
      return i;
    }
  }
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(limit, text.size()) + 16);
  std::size_t taken = appendEscaped(out, text, limit, false);
  if (taken < text.size()) out += "... (" + std::to_string(text.size() - taken) + " more bytes)";
  return out;
}

std::string printableLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, text.size(), true);
  return out;
}

}  // namespace velkit
