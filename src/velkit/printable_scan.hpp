// The scans behind printable and printableLines: how far a text can be copied as it stands.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkit::printable_scan {

// From a character boundary: the bytes before `at` are copied as they stand; those from `at` up
// to `resume` are escaped one character at a time (a character that passes `resume` is left to
// the next scan); `done` once nothing follows `at` within the part of the text scanned.
struct Stop {
  std::size_t at = 0;
  std::size_t resume = 0;
  bool done = false;
};

// Scans text[i, cut) 64 bytes a step, checking the UTF-8 and finding the bytes that need a look
// (below 0x20, DEL, the C1 controls C2 80..9F; a line break aside when `keepBreaks`) in the same
// pass. Only where wideScanAvailable; at most `kChunk` bytes a call, so that what it passed over
// is still in the cache when it is copied.
Stop scanWide(std::string_view text, std::size_t i, std::size_t cut, bool keepBreaks);
inline constexpr std::size_t kChunk = 8192;

// Whether the processor has the 512-bit byte instructions scanWide needs, and whether printable
// uses it (it does where it can); tests turn it off to check the portable scan on the same texts.
bool wideScanAvailable();
bool wideScanUsed();
void useWideScan(bool on);

}  // namespace velkit::printable_scan
