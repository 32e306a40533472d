#include "app/history_file.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "app/full_write.hpp"
#include "app/owned_fd.hpp"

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

[[noreturn]] void fail(int err, const std::string& path) { throw std::system_error(err, std::generic_category(), path); }

// All that `fd` holds, from its start.
std::string fileText(int fd, const std::string& path) {
  std::string text;
  char block[1 << 16];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, path);
    if (n == 0) return text;
    text.append(block, static_cast<std::size_t>(n));
    at += n;
  }
}

// The entries of a history file's text, of any form. What follows the last line break is an
// entry cut off, and is left out.
std::vector<std::string> parsedHistory(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t end = text.rfind('\n');
  if (end == std::string_view::npos) return entries;
  text = text.substr(0, end + 1);
  std::size_t eol = text.find('\n');
  std::string_view first = text.substr(0, eol);
  bool library = first != kHistoryMark && first != kEarlierHistoryMark;
  if (library) entries.emplace_back(first);
  for (std::size_t from = eol + 1; from < text.size(); from = eol + 1) {
    eol = text.find('\n', from);
    std::string_view line = text.substr(from, eol - from);
    entries.push_back(library ? std::string(line) : unescapedHistoryEntry(line));
  }
  return entries;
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
  if (!written) fail(err, path);
}

// The history file at `path`, made when missing, opened to be changed and locked against every
// other console. Throws when it cannot be, or when its owner may not write it: a file the user
// made read-only stays so, even for a console that could write it anyway.
OwnedFd lockedHistory(const std::string& path, struct stat& held) {
  while (true) {
    OwnedFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail(errno, path);
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) fail(errno, path);
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0) fail(errno, path);
    if (::stat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      continue;  // another console put a new file in its place while this one waited
    if ((held.st_mode & S_IWUSR) == 0) fail(EACCES, path);
    return fd;
  }
}

// The line breaks in bytes [from, to) of `fd`.
std::size_t lineBreaks(int fd, off_t from, off_t to, const std::string& path) {
  std::size_t breaks = 0;
  char block[1 << 16];
  while (from < to) {
    ssize_t n = ::pread(fd, block, static_cast<std::size_t>(std::min<off_t>(to - from, sizeof block)), from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, path);
    if (n == 0) break;
    breaks += static_cast<std::size_t>(std::count(block, block + n, '\n'));
    from += n;
  }
  return breaks;
}

// Whether the file `fd` of `size` bytes is of the console's own form and ends with a whole entry,
// so that entries may be appended to it.
bool appendable(int fd, off_t size) {
  std::string mark = std::string(kHistoryMark) + "\n";
  std::string head(mark.size(), '\0');
  char last = 0;
  return size > 0 && ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && head == mark &&
         ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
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

std::vector<std::string> historyEntries(const std::string& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  try {
    return parsedHistory(fileText(fd.get(), path));
  } catch (const std::system_error&) {
    return {};  // unreadable, as a folder is: none to recall
  }
}

HistoryFile::HistoryFile(std::string path, std::size_t limit) : path_(std::move(path)), limit_(limit) {
  auto entries = historyEntries(path_);
  std::size_t from = entries.size() > limit_ ? entries.size() - limit_ : 0;
  for (std::size_t i = from; i < entries.size(); ++i) kept_.push_back(std::move(entries[i]));
}

void HistoryFile::add(const std::vector<std::string>& entries) {
  if (limit_ == 0 || entries.empty()) return;  // nothing is kept
  for (const auto& e : entries) {
    kept_.push_back(e);
    unwritten_.push_back(e);
  }
  while (kept_.size() > limit_) kept_.pop_front();
  while (unwritten_.size() > limit_) unwritten_.pop_front();
  try {
    struct stat held {};
    OwnedFd fd = lockedHistory(path_, held);
    bool writeAnewNow = false;
    if (S_ISREG(held.st_mode)) {  // a device (the null one) is written to as it is
      writeAnewNow = !appendable(fd.get(), held.st_size);
      if (!writeAnewNow) {
        count(fd.get(), held);
        writeAnewNow = inFile_ + unwritten_.size() > limit_ + limit_ / 2;
      }
    }
    if (writeAnewNow) writeAnew(fd.get(), held);
    else append(fd.get(), held);
    unwritten_.clear();
  } catch (const std::exception& e) {
    if (!std::exchange(warned_, true)) spdlog::warn("The prompt's history cannot be written: {}", e.what());
  }
}

void HistoryFile::count(int fd, const struct stat& held) {
  bool same = left_.size >= 0 && left_.device == held.st_dev && left_.inode == held.st_ino && left_.size <= held.st_size;
  if (same) inFile_ += lineBreaks(fd, left_.size, held.st_size, path_);
  else inFile_ = lineBreaks(fd, 0, held.st_size, path_) - 1;  // the first line is the mark
}

void HistoryFile::append(int fd, const struct stat& held) {
  std::string text = historyLines(unwritten_);
  if (!writeInFull(fd, text)) fail(errno, path_);
  inFile_ += unwritten_.size();
  left_ = {held.st_dev, held.st_ino, held.st_size + static_cast<off_t>(text.size())};
}

// What the file holds now, other consoles' entries included, and the entries not written yet.
void HistoryFile::writeAnew(int fd, const struct stat& held) {
  auto entries = parsedHistory(fileText(fd, path_));
  entries.insert(entries.end(), unwritten_.begin(), unwritten_.end());
  std::size_t from = entries.size() > limit_ ? entries.size() - limit_ : 0;
  std::string text = std::string(kHistoryMark) + "\n" + historyLines(std::span(entries).subspan(from));
  std::string temp = path_ + ".XXXXXX";
  int out = ::mkstemp(temp.data());
  if (out < 0) fail(errno, path_);
  try {
    struct stat made {};
    // The modes the user gave the file.
    if (::fchmod(out, held.st_mode & 0777) != 0 || ::fstat(out, &made) != 0) {
      int err = errno;
      ::close(out);
      fail(err, path_);
    }
    writeAndClose(out, text, path_);
    if (::rename(temp.c_str(), path_.c_str()) != 0) fail(errno, path_);
    left_ = {made.st_dev, made.st_ino, static_cast<off_t>(text.size())};
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  inFile_ = entries.size() - from;
}

}  // namespace quorvane::app
