#include "app/history_file.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "app/full_write.hpp"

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

namespace {

enum class HistoryForm { kNone, kOwn, kEarlier, kLibrary };

struct ReadHistory {
  std::vector<std::string> entries;
  HistoryForm form = HistoryForm::kNone;  // none: missing or empty
  bool whole = true;                      // the last line ends with a line break
};

ReadHistory readHistory(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ReadHistory read;
  std::string line;
  if (!std::getline(in, line)) return read;
  read.form = line == kHistoryMark         ? HistoryForm::kOwn
              : line == kEarlierHistoryMark ? HistoryForm::kEarlier
                                            : HistoryForm::kLibrary;
  if (read.form == HistoryForm::kLibrary) read.entries.push_back(line);
  read.whole = !in.eof();
  while (std::getline(in, line)) {
    read.entries.push_back(read.form == HistoryForm::kLibrary ? line : unescapedHistoryEntry(line));
    read.whole = !in.eof();
  }
  return read;
}

// The text of `entries` as lines of the console's own form.
std::string historyLines(const auto& entries) {
  std::string text;
  for (const auto& e : entries) text += escapedHistoryEntry(e) + "\n";
  return text;
}

// Writes `text` to `fd` and closes it; throws what failed.
void writeAndClose(int fd, const std::string& text, const std::string& path) {
  bool written = writeInFull(fd, text);
  int err = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) throw std::system_error(err, std::generic_category(), path);
}

}  // namespace

std::string escapedHistoryEntry(std::string_view entry) {
  std::string out;
  out.reserve(entry.size());
  for (char c : entry) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::vector<std::string> historyEntries(const std::string& path) { return readHistory(path).entries; }

HistoryFile::HistoryFile(std::string path, std::size_t limit) : path_(std::move(path)), limit_(limit) {
  auto [entries, form, whole] = readHistory(path_);
  inFile_ = entries.size();
  writeAnew_ = form != HistoryForm::kOwn || !whole;
  std::size_t from = entries.size() > limit_ ? entries.size() - limit_ : 0;
  for (std::size_t i = from; i < entries.size(); ++i) kept_.push_back(std::move(entries[i]));
}

void HistoryFile::keep(std::string entry) {
  kept_.push_back(std::move(entry));
  while (kept_.size() > limit_) kept_.pop_front();
}

void HistoryFile::add(const std::vector<std::string>& entries) {
  if (limit_ == 0 || entries.empty()) return;  // nothing is kept
  for (const auto& e : entries) keep(e);
  try {
    if (writeAnew_ || inFile_ + entries.size() > limit_ + limit_ / 2) writeAnew();
    else append(entries);
  } catch (const std::exception& e) {
    writeAnew_ = true;  // whatever part of it was written
    if (!std::exchange(warned_, true)) spdlog::warn("The prompt's history cannot be written: {}", e.what());
  }
}

void HistoryFile::append(const std::vector<std::string>& entries) {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path_);
  writeAndClose(fd, historyLines(entries), path_);
  inFile_ += entries.size();
}

void HistoryFile::writeAnew() {
  std::string temp = path_ + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // readable by its owner only, as the history is
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path_);
  try {
    writeAndClose(fd, std::string(kHistoryMark) + "\n" + historyLines(kept_), path_);
    if (::rename(temp.c_str(), path_.c_str()) != 0) throw std::system_error(errno, std::generic_category(), path_);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  inFile_ = kept_.size();
  writeAnew_ = false;
}

}  // namespace quorvane::app
