#include "app/history_file.hpp"

#include <fstream>
#include <optional>

namespace quorvane::app {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The control form of `c` ("^X": X with its upper bits dropped; "^?": DEL).
char controlOf(char c) { return c == '?' ? '\x7f' : static_cast<char>(c & 0x1f); }

// The character of a C escape, or nothing when `c` names none.
std::optional<char> cEscape(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'b': return '\b';
    case 'a': return '\a';
    case 'v': return '\v';
    case 'f': return '\f';
    case 's': return ' ';
    case 'E': return '\x1b';
    case '\\': return '\\';
    default: return std::nullopt;
  }
}

}  // namespace

std::string unescapedHistoryEntry(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  auto has = [&](std::size_t n) { return i + n <= line.size(); };
  while (i < line.size()) {
    char c = line[i];
    if (c != '\\' || !has(2)) {
      out += c;
      ++i;
      continue;
    }
    char e = line[i + 1];
    if (isOctal(e)) {
      unsigned value = 0;
      std::size_t j = i + 1;
      for (; j < line.size() && j < i + 4 && isOctal(line[j]); ++j) value = value * 8 + static_cast<unsigned>(line[j] - '0');
      out += static_cast<char>(value & 0xff);
      i = j;
    } else if (e == '^' && has(3)) {
      out += controlOf(line[i + 2]);
      i += 3;
    } else if (e == 'M' && has(4) && line[i + 2] == '-') {
      out += static_cast<char>(static_cast<unsigned char>(line[i + 3]) | 0x80);
      i += 4;
    } else if (e == 'M' && has(4) && line[i + 2] == '^') {
      out += static_cast<char>(static_cast<unsigned char>(controlOf(line[i + 3])) | 0x80);
      i += 4;
    } else if (auto plain = cEscape(e)) {
      out += *plain;
      i += 2;
    } else {
      out += c;  // not an escape: as written
      ++i;
    }
  }
  return out;
}

std::vector<std::string> historyEntries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> entries;
  std::string line;
  if (!std::getline(in, line)) return entries;
  bool earlier = line == kEarlierHistoryMark;
  if (!earlier) entries.push_back(line);
  while (std::getline(in, line)) entries.push_back(earlier ? unescapedHistoryEntry(line) : line);
  return entries;
}

}  // namespace quorvane::app
