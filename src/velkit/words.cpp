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

// Appends text[0, end) with control characters escaped; a line break stays when `keepBreaks`.
void appendEscaped(std::string& out, std::string_view text, std::size_t end, bool keepBreaks) {
  for (std::size_t i = 0; i < end; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c == '\n' && keepBreaks) out += '\n';
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
    else if (c1) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[++i]));
    else out += static_cast<char>(c);
  }
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::size_t end = std::min(limit, text.size());
  while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out;
  out.reserve(end + 16);
  appendEscaped(out, text, end, false);
  if (end < text.size()) out += fmt::format("... ({} more bytes)", text.size() - end);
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

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace velkit
