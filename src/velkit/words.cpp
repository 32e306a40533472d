#include "velkit/words.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <ranges>

#include "velkit/errors.hpp"

namespace velkit {

static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string cur;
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

namespace {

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
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

// Appends the text, one UTF-8 character or stray byte at a time, with control characters (C0,
// DEL, C1 written in UTF-8) and bytes that are no UTF-8 escaped, until the next character would
// pass `limit` bytes of the text; answers the bytes taken. A line break stays when `keepBreaks`.
std::size_t appendEscaped(std::string& out, std::string_view text, std::size_t limit, bool keepBreaks) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8SequenceAt(text, i);
    if (i + std::max<std::size_t>(n, 1) > limit) break;
    if (n == 0) out += fmt::format("\\x{:02x}", c);  // a byte that starts no UTF-8 character
    else if (c == '\n' && keepBreaks) out += '\n';
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
    else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)  // a C1 control: its code point
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i + 1]));
    else out.append(text.substr(i, n));
    i += std::max<std::size_t>(n, 1);
  }
  return i;
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(limit, text.size()) + 16);
  std::size_t taken = appendEscaped(out, text, limit, false);
  if (taken < text.size()) out += fmt::format("... ({} more bytes)", text.size() - taken);
  return out;
}

std::string printableLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, text.size(), true);
  return out;
}

bool plainDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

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
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace velkit
