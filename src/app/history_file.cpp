#include "app/history_file.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>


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
  out.reserve(line.size());
  while (i < line.size()) {
    // What comes before the next backslash is as written.
    std::size_t escape = std::min(line.find('\\', i), line.size());
    out.append(line, i, escape - i);
    i = escape;
    if (i == line.size()) break;
    char c = line[i];
    if (!has(2)) {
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
  for (const auto& e : entries) {
    text += escapedHistoryEntry(e);
    text += '\n';
  }
  return text;
}

// Writes `text` to `fd`; answers how much of it was written, and in `err` what stopped the rest.
std::size_t writtenOf(int fd, std::string_view text, int& err) {
  err = 0;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      err = n < 0 ? errno : EIO;
      break;
    }
  }
  return done;
}

// Writes `text` to `fd` and closes it; throws what failed.
// Writes `text` to `fd`, puts it on the disk and closes `fd`: a rename over the old file then
// never leaves an empty file after a power loss.
void writeSyncAndClose(int fd, std::string_view text, const std::string& path) {
  int err = 0;
  writtenOf(fd, text, err);
  if (err == 0 && ::fdatasync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) fail(err, path);
}

// Puts the folder of `file` on the disk, so that a rename in it stays after a power loss. A
// folder that cannot be opened or synced (a file system without it) is left as it is: the
// history was written.
void syncFolderOf(const std::string& file) {
  std::size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Locks not supported by the file's system.
bool lockUnsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

// The file `path` leads to: its symbolic links followed (a link's target may not exist yet).
std::string linkTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    char link[4096];
    ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    if (n < 0) return path;  // not a link
    if (static_cast<std::size_t>(n) == sizeof link) fail(ENAMETOOLONG, path);
    std::string to(link, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    path = to.front() == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  fail(ELOOP, path);
}

// The line breaks in bytes [from, to) of `fd`; `last` is the last byte read.
std::size_t lineBreaks(int fd, off_t from, off_t to, const std::string& path, char& last) {
  std::size_t breaks = 0;
  char block[1 << 16];
  while (from < to) {
    ssize_t n = ::pread(fd, block, static_cast<std::size_t>(std::min<off_t>(to - from, sizeof block)), from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, path);
    if (n == 0) break;
    breaks += static_cast<std::size_t>(std::count(block, block + n, '\n'));
    last = block[n - 1];
    from += n;
  }
  return breaks;
}

// Whether `fd` begins with the console's own form's first line.
bool ofOwnForm(int fd) {
  std::string mark = std::string(kHistoryMark) + "\n";
  std::string head(mark.size(), '\0');
  return ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && head == mark;
}

// How long the lock is waited for before entries are written without it, as the console ends.
constexpr auto kLastWait = std::chrono::milliseconds(500);
// The pause before the lock is tried again.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

}  // namespace

std::string escapedHistoryEntry(std::string_view entry) {
  std::string out;
  out.reserve(entry.size());
  std::size_t run = 0;  // where the text as written starts
  for (std::size_t i = 0; i < entry.size(); ++i) {
    char c = entry[i];
    if (c != '\\' && c != '\n' && c != '\r') continue;
    out.append(entry, run, i - run);
    out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\r";
    run = i + 1;
  }
  out.append(entry, run);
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

HistoryFile::HistoryFile(std::string path, std::size_t limit, boost::asio::any_io_executor retryOn,
                         HistoryLock lock)
    : path_(std::move(path)), limit_(limit), retryOn_(std::move(retryOn)), lock_(lock) {
  auto entries = historyEntries(path_);
  std::size_t from = entries.size() > limit_ ? entries.size() - limit_ : 0;
  for (std::size_t i = from; i < entries.size(); ++i) kept_.push_back(std::move(entries[i]));
  if (retryOn_) retry_.emplace(retryOn_);
}

HistoryFile::~HistoryFile() {
  auto until = std::chrono::steady_clock::now() + kLastWait;
  while (write(Hold::locked) == Outcome::busy) {
    if (std::chrono::steady_clock::now() >= until) {
      spdlog::warn("The prompt's history file {} stayed locked by another console: {} entries appended without its lock",
                   path_, unwritten_.size());
      write(Hold::unlocked);
      return;
    }
    std::this_thread::sleep_for(kRetryPause / 5);
  }
}

void HistoryFile::add(const std::vector<std::string>& entries) {
  if (limit_ == 0 || entries.empty()) return;  // nothing is kept
  for (const auto& e : entries) {
    kept_.push_back(e);
    unwritten_.push_back(e);
  }
  while (kept_.size() > limit_) kept_.pop_front();
  while (unwritten_.size() > limit_) unwritten_.pop_front();
  if (retrying_) return;  // written when the lock is tried again
  if (write(Hold::locked) == Outcome::busy) retryLater();
}

void HistoryFile::retryLater() {
  if (!retry_) return;  // tried again at the next add
  retrying_ = true;
  retry_->expires_after(kRetryPause);
  retry_->async_wait([this, alive = std::weak_ptr<bool>(alive_)](boost::system::error_code ec) {
    if (ec || alive.expired()) return;
    retrying_ = false;
    if (write(Hold::locked) == Outcome::busy) retryLater();
  });
}

HistoryFile::Outcome HistoryFile::write(Hold hold) {
  if (unwritten_.empty()) return Outcome::done;
  try {
    struct stat named {};
    hold = held(hold, named);
    if (hold == Hold::busy) return Outcome::busy;
    bool locked = hold == Hold::locked;
    // A device (the null one) is written to as it is.
    bool anew = S_ISREG(named.st_mode) && (!count(named) || inFile_ + unwritten_.size() > limit_ + limit_ / 2);
    if (anew) {
      writeAnew(named);
    } else {
      append(named, locked);
      if (locked) lock_(file_->get(), LOCK_UN);
    }
    return Outcome::done;
  } catch (const std::exception& e) {
    file_.reset();  // and its lock with it; opened again at the next try
    if (!std::exchange(warned_, true)) spdlog::warn("The prompt's history cannot be written: {}", e.what());
    return Outcome::failed;
  }
}

HistoryFile::Hold HistoryFile::held(Hold hold, struct stat& named) {
  while (true) {
    if (!file_) open();
    if (hold != Hold::unlocked) {
      int locked = 0;
      while ((locked = lock_(file_->get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
      }
      if (locked != 0 && errno == EWOULDBLOCK) return Hold::busy;
      if (locked != 0 && !lockUnsupported(errno)) fail(errno, path_);
      if (locked != 0) {
        if (!std::exchange(warnedUnlocked_, true))
          spdlog::warn("The prompt's history file {} cannot be locked ({}): it is written without its lock",
                       path_, std::generic_category().message(errno));
        hold = Hold::unlocked;
      }
    }
    if (::stat(path_.c_str(), &named) != 0) {
      if (errno != ENOENT) fail(errno, path_);
      named = {};
    }
    if (named.st_dev == device_ && named.st_ino == inode_) {
      // A file the user made read-only stays so, even for a console that could write it anyway.
      if ((named.st_mode & S_IWUSR) == 0) fail(EACCES, path_);
      return hold;
    }
    file_.reset();  // another console put a new file in its place, or it is gone: the one named now
  }
}

void HistoryFile::open() {
  OwnedFd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail(errno, path_);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) fail(errno, path_);
  if (opened.st_dev != device_ || opened.st_ino != inode_) left_ = -1;  // not the file this console left
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  file_.emplace(std::move(fd));
}

bool HistoryFile::count(const struct stat& named) {
  if (left_ >= 0 && left_ == named.st_size) return true;  // as this console left it
  char last = 0;
  if (left_ >= 0 && left_ < named.st_size) {
    inFile_ += lineBreaks(file_->get(), left_, named.st_size, path_, last);  // other consoles' appends
  } else {
    left_ = -1;
    if (named.st_size == 0 || !ofOwnForm(file_->get())) return false;
    inFile_ = lineBreaks(file_->get(), 0, named.st_size, path_, last) - 1;  // the first line is the mark
  }
  left_ = last == '\n' ? named.st_size : -1;
  return left_ >= 0;
}

void HistoryFile::append(const struct stat& named, bool locked) {
  std::string text;
  std::vector<std::size_t> ends;  // of each entry's line
  for (const auto& e : unwritten_) {
    text += escapedHistoryEntry(e);
    text += '\n';
    ends.push_back(text.size());
  }
  int err = 0;
  std::size_t done = writtenOf(file_->get(), text, err);
  // The entries written whole are in the file, whatever became of the rest.
  std::size_t whole = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), done) - ends.begin());
  std::size_t wholeBytes = whole == 0 ? 0 : ends[whole - 1];
  unwritten_.erase(unwritten_.begin(), unwritten_.begin() + static_cast<std::ptrdiff_t>(whole));
  inFile_ += whole;
  if (!S_ISREG(named.st_mode)) left_ = -1;
  else if (err == 0) left_ = named.st_size + static_cast<off_t>(done);
  // An entry cut off is taken back where no other console can have appended after it; else the
  // file is written anew.
  else if (locked && done > wholeBytes && ::ftruncate(file_->get(), named.st_size + static_cast<off_t>(wholeBytes)) == 0)
    left_ = named.st_size + static_cast<off_t>(wholeBytes);
  else if (done > wholeBytes) left_ = -1;
  else left_ = named.st_size + static_cast<off_t>(done);
  if (err != 0) fail(err, path_);
}

// What the file holds now, other consoles' entries included, and the entries not written yet, in
// a new file beside the one the path leads to.
void HistoryFile::writeAnew(const struct stat& named) {
  auto entries = parsedHistory(fileText(file_->get(), path_));
  entries.insert(entries.end(), unwritten_.begin(), unwritten_.end());
  std::size_t from = entries.size() > limit_ ? entries.size() - limit_ : 0;
  std::string text = std::string(kHistoryMark) + "\n" + historyLines(std::span(entries).subspan(from));
  std::string target = linkTarget(path_);
  std::string temp = target + ".XXXXXX";
  int out = ::mkstemp(temp.data());
  if (out < 0) fail(errno, path_);
  struct stat made {};
  try {
    // The modes the user gave the file.
    if (::fchmod(out, named.st_mode & 0777) != 0 || ::fstat(out, &made) != 0) {
      int err = errno;
      ::close(out);
      fail(err, path_);
    }
    writeSyncAndClose(out, text, path_);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno, path_);
    syncFolderOf(target);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  file_.reset();  // and its lock; the new file is opened at the next change
  device_ = made.st_dev;
  inode_ = made.st_ino;
  left_ = static_cast<off_t>(text.size());
  inFile_ = entries.size() - from;
  unwritten_.clear();
}

}  // namespace quorvane::app
