// The wide scan: UTF-8 checked by three nibble lookups over each byte and the one before it (with
// the two and three before for the continuation counts), the standard vectorised check; bytes that
// need a look found by compares, in the same 64-byte step.
#include "velkit/printable_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELKIT_WIDE_SCAN 1
#endif

namespace velkit::printable_scan {

#if VELKIT_WIDE_SCAN
namespace {

// The error bits of the lookups: a bit set in all three tables marks a byte pair that cannot stand
// in UTF-8.
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead byte not followed by a continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90.. and F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;   // a continuation after a continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

#define WIDE __attribute__((target("avx512f,avx512bw")))
#define WIDE_INLINE __attribute__((target("avx512f,avx512bw"), always_inline)) inline

// A 16-entry lookup, the same in each 128-bit lane (byte shuffles look up within their lane).
struct alignas(64) Table {
  std::uint8_t lanes[64];
};
constexpr Table table(std::initializer_list<std::uint8_t> entries) {
  Table t{};
  for (std::size_t k = 0; k < 64; ++k) t.lanes[k] = entries.begin()[k % 16];
  return t;
}

// The bytes of `b` moved up by N, the last N of `prev` in front.
template <int N>
WIDE_INLINE __m512i before(__m512i b, __m512i prev) {
  const __m512i joined = _mm512_permutex2var_epi64(prev, _mm512_setr_epi64(6, 7, 8, 9, 10, 11, 12, 13), b);
  return _mm512_alignr_epi8(b, joined, 16 - N);
}

// By the high nibble of a byte, its low nibble, and the high nibble of the byte after it.
constexpr Table kByte1High = table({kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                                    kTooLong,                                              // 0___
                                    kTwoConts, kTwoConts, kTwoConts, kTwoConts,            // 10__
                                    kTooShort | kOverlong2,                                // 1100
                                    kTooShort,                                             // 1101
                                    kTooShort | kOverlong3 | kSurrogate,                   // 1110
                                    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4});  // 1111
constexpr Table kByte1Low =
    table({kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
           kCarry | kOverlong2,                            // ____0001
           kCarry, kCarry,                                 // ____001_
           kCarry | kTooLarge,                             // ____0100
           kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
           kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
           kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
           kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
           kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000});
constexpr Table kByte2High = table(
    {kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,                    // 0___
     kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,                               // 1000
     kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                                                // 1001
     kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                                                // 101_
     kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort});  // 11__

// ASCII controls and DEL by a byte's high nibble and its low one: bit 0, below 0x10 but a line
// break; bit 1, 0x10..0x1F; bit 2, DEL. The line break has bit 3 alone, for texts that escape it.
constexpr Table kControlHigh = table({1 | 8, 2, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0});
constexpr Table kControlLow = table({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2 | 8, 3, 3, 3, 3, 3 | 4});

struct Lookups {
  __m512i byte1High, byte1Low, byte2High, controlHigh, controlLow;
};

WIDE_INLINE Lookups lookups() {
  return {_mm512_load_si512(kByte1High.lanes), _mm512_load_si512(kByte1Low.lanes), _mm512_load_si512(kByte2High.lanes),
          _mm512_load_si512(kControlHigh.lanes), _mm512_load_si512(kControlLow.lanes)};
}

// The bytes of `b`, read after `prev` (`prev1`: the bytes one before), that show a sequence which
// is no UTF-8 (a character cut at the end of `b` aside: that shows in the next step), nonzero.
WIDE_INLINE __m512i utf8Errors(const Lookups& t, __m512i b, __m512i prev, __m512i prev1) {
  const __m512i low = _mm512_set1_epi8(0x0F);
  const __m512i highOf1 = _mm512_shuffle_epi8(t.byte1High, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), low));
  const __m512i lowOf1 = _mm512_shuffle_epi8(t.byte1Low, _mm512_and_si512(prev1, low));
  const __m512i highOf2 = _mm512_shuffle_epi8(t.byte2High, _mm512_and_si512(_mm512_srli_epi16(b, 4), low));
  const __m512i special = _mm512_and_si512(_mm512_and_si512(highOf1, lowOf1), highOf2);
  // Third and fourth bytes: a continuation is due two after an E_ lead and three after an F_ one.
  const __m512i third = _mm512_subs_epu8(before<2>(b, prev), _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m512i fourth = _mm512_subs_epu8(before<3>(b, prev), _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m512i due = _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(static_cast<char>(0x80)));
  return _mm512_xor_si512(due, special);
}

// The bytes of `b` that are ASCII controls or DEL: nonzero in the bits of kControlHigh.
WIDE_INLINE __m512i controlBits(const Lookups& t, __m512i b) {
  const __m512i low = _mm512_set1_epi8(0x0F);
  return _mm512_and_si512(_mm512_shuffle_epi8(t.controlHigh, _mm512_and_si512(_mm512_srli_epi16(b, 4), low)),
                          _mm512_shuffle_epi8(t.controlLow, _mm512_and_si512(b, low)));
}

// Zero at the second bytes of the C1 controls (C2 80..9F) in `b`.
WIDE_INLINE __m512i c1Gaps(__m512i b, __m512i prev1) {
  const __m512i secondOff = _mm512_and_si512(_mm512_xor_si512(b, _mm512_set1_epi8(static_cast<char>(0x80))),
                                             _mm512_set1_epi8(static_cast<char>(0xE0)));
  return _mm512_or_si512(_mm512_xor_si512(prev1, _mm512_set1_epi8(static_cast<char>(0xC2))), secondOff);
}

// How many of the 64 bytes at `p` end in a character cut at the end of the step.
std::size_t cutCharacter(const unsigned char* p) {
  if (p[63] >= 0xC0) return 1;
  if (p[62] >= 0xE0) return 2;
  if (p[61] >= 0xF0) return 3;
  return 0;
}

// The scan of one text from a character boundary, 64 bytes a step.
template <bool keepBreaks>
class Scan {
 public:
  WIDE Scan(std::string_view text, std::size_t cut)
      : data_(reinterpret_cast<const unsigned char*>(text.data())),
        cut_(cut),
        t_(lookups()),
        prev_(_mm512_setzero_si512()) {}

  WIDE Stop from(std::size_t i) {
    const std::size_t end = cut_ - i > kChunk ? i + kChunk : cut_;
    std::size_t p = i;
    // Four steps at once: first whether they hold only printable ASCII with nothing cut before
    // them, then whether nothing in them needs a look; step by step only to find what does.
    for (; p + 256 <= end; p += 256) {
      if (held_ == 0 && (outsidePrintable(p) | outsidePrintable(p + 64) | outsidePrintable(p + 128) |
                         outsidePrintable(p + 192)) == 0) {
        prev_ = _mm512_setzero_si512();  // as good as the ASCII it stands for
        continue;
      }
      if (clean(p)) continue;
      for (std::size_t k = 0; k < 4; ++k)
        if (auto stop = step(p + 64 * k, 64)) return *stop;
    }
    for (; p < end; p += 64)
      if (auto stop = step(p, std::min<std::size_t>(64, cut_ - p))) return *stop;
    if (p < cut_) return {p - held_, p - held_, false};  // the chunk is done
    return {cut_ - held_, cut_, true};
  }

 private:
  // The bytes of the step at `p` outside ' '..'~' (a line break aside when it is kept).
  WIDE_INLINE __mmask64 outsidePrintable(std::size_t p) const {
    const __m512i b = _mm512_loadu_si512(data_ + p);
    const __mmask64 outside =
        _mm512_cmpge_epu8_mask(_mm512_sub_epi8(b, _mm512_set1_epi8(0x20)), _mm512_set1_epi8(0x5F));
    return keepBreaks ? _mm512_mask_cmpneq_epi8_mask(outside, b, _mm512_set1_epi8('\n')) : outside;
  }

  // The bits of controlBits that mark a byte needing a look.
  static constexpr char kControl = keepBreaks ? 7 : 15;

  // Whether the four steps at `p` are UTF-8 with no control in them; if so, they are taken.
  WIDE_INLINE bool clean(std::size_t p) {
    __m512i prev = prev_, errors = _mm512_setzero_si512(), control = _mm512_setzero_si512();
    __m512i c1 = _mm512_set1_epi8(-1);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < 4; ++k) {
      const __m512i b = _mm512_loadu_si512(data_ + p + 64 * k);
      const __m512i prev1 = before<1>(b, prev);
      errors = _mm512_or_si512(errors, utf8Errors(t_, b, prev, prev1));
      control = _mm512_or_si512(control, controlBits(t_, b));
      c1 = _mm512_min_epu8(c1, c1Gaps(b, prev1));
      prev = b;
    }
    if (_mm512_test_epi8_mask(errors, errors) != 0 || _mm512_test_epi8_mask(control, _mm512_set1_epi8(kControl)) != 0 ||
        _mm512_cmpeq_epi8_mask(c1, _mm512_setzero_si512()) != 0)
      return false;
    prev_ = prev;
    held_ = cutCharacter(data_ + p + 192);
    return true;
  }

  // The `n` bytes at `p`: where to stop in them, if anywhere.
  WIDE_INLINE std::optional<Stop> step(std::size_t p, std::size_t n) {
    const __mmask64 inText = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
    const __m512i b = _mm512_maskz_loadu_epi8(inText, data_ + p);  // zeros past the cut
    const __mmask64 control = _mm512_test_epi8_mask(controlBits(t_, b), _mm512_set1_epi8(kControl)) & inText;
    __mmask64 c1 = 0;
    if (_mm512_movepi8_mask(b) == 0) {
      if (held_ != 0) return Stop{p - held_, std::min(p + 64, cut_), false};  // a cut character
    } else {
      const __m512i prev1 = before<1>(b, prev_);
      const __m512i errors = utf8Errors(t_, b, prev_, prev1);
      if (_mm512_test_epi8_mask(errors, errors) != 0) return Stop{p - held_, std::min(p + 64, cut_), false};
      c1 = _mm512_cmpeq_epi8_mask(c1Gaps(b, prev1), _mm512_setzero_si512()) & inText;
    }
    if ((control | c1) != 0) {
      // A C1 control starts a byte before its second; never before the text scanned, whose `prev_`
      // starts as zeros.
      const std::size_t atControl = control ? p + static_cast<std::size_t>(__builtin_ctzll(control)) : cut_;
      const std::size_t atC1 = c1 ? p + static_cast<std::size_t>(__builtin_ctzll(c1)) - 1 : cut_;
      return atC1 < atControl ? Stop{atC1, atC1 + 2, false} : Stop{atControl, atControl + 1, false};
    }
    held_ = n == 64 ? cutCharacter(data_ + p) : 0;
    prev_ = b;
    return std::nullopt;
  }

  const unsigned char* data_;
  std::size_t cut_;
  Lookups t_;
  __m512i prev_;          // the last step's bytes
  std::size_t held_ = 0;  // bytes of a character cut at the end of the last step
};

bool detect() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

}  // namespace

WIDE Stop scanWide(std::string_view text, std::size_t i, std::size_t cut, bool keepBreaks) {
  return keepBreaks ? Scan<true>(text, cut).from(i) : Scan<false>(text, cut).from(i);
}
bool wideScanAvailable() {
  static const bool available = detect();
  return available;
}
#undef WIDE
#undef WIDE_INLINE
#else
Stop scanWide(std::string_view, std::size_t i, std::size_t cut, bool) { return {i, cut, false}; }
bool wideScanAvailable() { return false; }
#endif

namespace {
std::atomic<bool>& used() {
  static std::atomic<bool> on{wideScanAvailable()};
  return on;
}
}  // namespace

bool wideScanUsed() { return used().load(std::memory_order_relaxed); }
void useWideScan(bool on) { used().store(on && wideScanAvailable(), std::memory_order_relaxed); }

}  // namespace velkit::printable_scan
#undef VELKIT_WIDE_SCAN
