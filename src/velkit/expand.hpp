#pragma once
// Brace expansion of one word into its alternatives.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkit {

// Expands the brace groups of a word, in written order: "{AAPL,MSFT}" gives AAPL, MSFT;
// "x{1,2}y" gives x1y, x2y; several groups multiply, the leftmost changing slowest
// ("{a,b}{1,2}" gives a1, a2, b1, b2); groups nest ("{a,b{1,2}}" gives a, b1, b2) and an
// alternative may be empty ("{a,}" gives a and the empty text). A group holds at least one
// comma at its own level: "{a}", "{}" and unbalanced braces stay as written, and a word
// without a group gives itself. A word that would give more than kMaxBraceAlternatives results,
// or more than kMaxBraceBytes bytes in all, throws ValueError before anything is built. Time and
// stack are linear in the word's length (plus the results).
std::vector<std::string> expand_string_curly_braces(std::string_view word);

inline constexpr std::size_t kMaxBraceAlternatives = 10'000;
inline constexpr std::size_t kMaxBraceBytes = 64 << 20;

}  // namespace velkit
