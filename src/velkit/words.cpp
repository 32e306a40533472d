/*
 * Splits command lines into words and builds them back. quoteWord escapes just the characters that
 * splitWords unescapes inside quotes, so splitting the result of joinWords returns the same words,
 * empty ones included. Beside these stand small byte-wise helpers for digits and letter case.
 */
#include "velkit/words.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <ranges>

#include "velkit/errors.hpp"

namespace velkit {

// Splitting and quoting share this set; if they differed, a word could come back in pieces.
static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string cur;
  // Kept apart from cur being empty, so that "" in the line still yields an empty word.
  bool inWord = false;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (isBlank(c)) {
      if (inWord) {
        words.push_back(std::move(cur));
        cur.clear();
        inWord = false;
      }
      ++i;
      continue;
    }
    inWord = true;
    // Quotes may open in mid-word: ab"c d"e is the single word abc de. Outside quotes a backslash
    // is an ordinary character.
    if (c != '"') {
      cur += c;
      ++i;
      continue;
    }
    // quoted part
    ++i;
    bool closed = false;
    while (i < line.size()) {
      char q = line[i];
      // Other backslashes stay as written, but one right before the closing quote escapes it, so
      // "dir\" ends as unterminated.
      if (q == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        cur += line[i + 1];
        i += 2;
        continue;
      }
      if (q == '"') {
        closed = true;
        ++i;
        break;
      }
      cur += q;
      ++i;
    }
    if (!closed) throw LineSyntaxError("unterminated quote in: " + std::string(line));
  }
  if (inWord) words.push_back(std::move(cur));
  return words;
}

// The rest keeps its quotes and inner blanks: "  set  a b " gives b=2, e=5, r=7, end=10, hence
// "set" and "a b". A blank line gives two empty strings.
std::pair<std::string, std::string> splitCommand(std::string_view line) {
  std::size_t b = 0;
  while (b < line.size() && isBlank(line[b])) ++b;
  std::size_t e = b;
  while (e < line.size() && !isBlank(line[e])) ++e;
  std::size_t r = e;
  while (r < line.size() && isBlank(line[r])) ++r;
  std::size_t end = line.size();
  while (end > r && isBlank(line[end - 1])) --end;
  return {std::string(line.substr(b, e - b)), std::string(line.substr(r, end - r))};
}

std::string quoteWord(std::string_view word) {
  bool needs = word.empty();
  for (char c : word)
    if (isBlank(c) || c == '"' || c == '\\') needs = true;
  if (!needs) return std::string(word);
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string joinWords(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(words | std::views::transform(quoteWord), " "));
}

bool plainDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Turns "1_000" into "1000" but rejects "_1", "1_" and "1__0". Text without underscores is
// returned unchanged, even when it holds no digits.
std::optional<std::string> digitUnderscoresRemoved(std::string_view text) {
  auto digit = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '9'; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') out += text[i];
    else if (i == 0 || i + 1 == text.size() || !digit(i - 1) || !digit(i + 1)) return std::nullopt;
  }
  return out;
}

std::string upper(std::string s) {
  // The unsigned char parameter matters: toupper is undefined for negative values other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace velkit
