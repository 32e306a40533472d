#pragma once
// The prompt's history file. It is written in the console's own form: a first line of its own,
// then a line per entry, the entry's backslashes, line feeds and carriage returns escaped, so
// that no entry can change how the file is read or become two. Files of the earlier forms are
// read as the entries they hold: the editor library's own (a line per entry, as typed), and
// that of the console's earlier editor (a "_HiStOrY_V2_" first line, each entry's blanks,
// backslashes and control characters escaped).
#include <sys/stat.h>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app {

// The first line of a history file in the console's own form.
inline constexpr std::string_view kHistoryMark = "#quorvane-history 1";

// The first line of a history file in the earlier form.
inline constexpr std::string_view kEarlierHistoryMark = "_HiStOrY_V2_";

// The entries a history file keeps when the user's editor settings name no history size.
inline constexpr std::size_t kDefaultHistoryLimit = 10'000;

// One entry of the earlier form as typed: "\040" and other octal escapes, "\^X" and "\M-X"
// control and meta forms, C escapes ("\n", "\t", "\s", "\E", "\\") undone; anything else as
// written. The console's own form is undone by it too.
std::string unescapedHistoryEntry(std::string_view line);

// One entry as a line of the console's own form.
std::string escapedHistoryEntry(std::string_view entry);

// The entries of the history file at `path`, oldest first: those of any form. A missing file
// holds none.
std::vector<std::string> historyEntries(const std::string& path);

// The history kept in one file of at most about `limit` entries, which other consoles on the
// same data folder may share. Every change holds the file's lock (flock). The entries added are
// appended in one write; once the file holds half as many again as the limit, or is of an
// earlier form, or ends in an entry cut off, it is written anew from what it holds then: its
// last `limit` entries, those added included, in a new file that then takes its name. A line
// without its line break is an entry cut off by a failed write, and is never read. A file the
// console may not write (its owner may not, or the system refuses) is left as it is. When the
// file cannot be written, a warning says so once, and the entries wait for the next write that
// succeeds.
class HistoryFile {
 public:
  HistoryFile(std::string path, std::size_t limit);

  // The last `limit` entries the file held when read, and those added since, oldest first.
  const std::deque<std::string>& entries() const { return kept_; }

  void add(const std::vector<std::string>& entries);

 private:
  // The file as this console last left it: another console's appends since are what it holds
  // beyond `size`; a new file in its place was written anew meanwhile.
  struct Left {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;  // never left
  };

  // Counts the entries the file locked as `fd` holds, of the console's own form.
  void count(int fd, const struct stat& held);
  // The entries not written yet go into the file locked as `fd`.
  void append(int fd, const struct stat& held);
  void writeAnew(int fd, const struct stat& held);

  std::string path_;
  std::size_t limit_;
  std::deque<std::string> kept_;
  std::deque<std::string> unwritten_;  // added and not in the file yet
  std::size_t inFile_ = 0;             // the entries the file holds, once counted
  Left left_;
  bool warned_ = false;
};

}  // namespace quorvane::app
