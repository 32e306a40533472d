#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velkit/printable_scan.hpp"
#include "velkit/words.hpp"

using namespace velkit;

namespace {

// Pieces a text is made of: plain letters, every kind of byte the escaping treats apart, and
// sequences that are no UTF-8 (cut, overlong, a surrogate, past U+10FFFF, stray bytes).
const std::vector<std::string> kPieces = {
    "a", "plain text ", "\n", "\t", "\x1b[31m", "\x7f", "\xc2\x85", "\xc2\x9f", "\xc2\xa0", "\xc2\xa9", "\xc3\xa9",
    "\xdf\xbf", "\xe0\xa0\x80", "\xe2\x82\xac", "\xed\x9f\xbf", "\xef\xbf\xbf", "\xf0\x90\x80\x80",
    "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\x9b", "\xff", "\xc0\xaf",
    "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80"};

std::string randomText(std::mt19937& rng, std::size_t size, bool mostlyPlain) {
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1), plain(0, 15);
  std::string text;
  while (text.size() < size) text += mostlyPlain && plain(rng) != 0 ? kPieces[plain(rng) % 2] : kPieces[pick(rng)];
  return text;
}

// A text as printable and printableLines show it, with the wide scan or with the portable one.
struct Shown {
  std::string text, lines;
  bool operator==(const Shown&) const = default;
};

Shown shown(const std::string& text, std::size_t limit, bool wide) {
  printable_scan::useWideScan(wide);
  Shown s{printable(text, limit), printableLines(text)};
  printable_scan::useWideScan(true);
  return s;
}

class PrintableScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!printable_scan::wideScanAvailable()) GTEST_SKIP() << "no wide scan on this processor";
  }
};

}  // namespace

// The wide scan escapes exactly as the portable one, whatever the mix of bytes and wherever
// they fall against its 64-byte steps, its four-step groups and its chunks.
TEST_F(PrintableScan, WideAndPortableAgree) {
  std::mt19937 rng(20261214);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t size = round < 2900 ? round % 700 : 8000 + round % 400;
    const std::string text = randomText(rng, size, round % 3 != 0);
    const std::size_t limit = round % 5 == 0 ? text.size() / 2 : 300;
    ASSERT_EQ(shown(text, limit, true), shown(text, limit, false)) << "round " << round;
  }
}

// A character, a control and a cut character at every place around the end of a 64-byte step, of
// a four-step group and of a chunk, at the end of the text or before a run of plain ASCII.
TEST_F(PrintableScan, StepGroupAndChunkEndsFallAnywhere) {
  for (const std::size_t end : {std::size_t{64}, std::size_t{256}, printable_scan::kChunk}) {
    for (std::size_t at = end - 6; at < end + 3; ++at) {
      for (const std::string piece : {"\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\x9b", "\x01", "\xe2\x82", "\xf0\x9f"}) {
        for (const std::string& tail : {std::string(), std::string(600, 'b')}) {
          const std::string text = std::string(at, 'a') + piece + tail;
          ASSERT_EQ(shown(text, text.size(), true), shown(text, text.size(), false)) << "at " << at;
        }
      }
    }
  }
}
