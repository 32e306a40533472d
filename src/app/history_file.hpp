#pragma once
// The prompt's history file. It is written in the console's own form: a first line of its own,
// then a line per entry, the entry's backslashes, line feeds and carriage returns escaped, so
// that no entry can change how the file is read or become two. Files of the earlier forms are
// read as the entries they hold: the editor library's own (a line per entry, as typed), and
// that of the console's earlier editor (a "_HiStOrY_V2_" first line, each entry's blanks,
// backslashes and control characters escaped).
#include <sys/file.h>
#include <sys/stat.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/owned_fd.hpp"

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

// The lock call the history file takes: ::flock, or a test's stand-in.
using HistoryLock = int (*)(int fd, int operation);

// The history kept in one file of at most about `limit` entries, which other consoles on the
// same data folder may share. Every change holds the file's lock (flock), taken without waiting:
// while another console holds it, the entries added wait and the lock is tried again a moment
// later on `retryOn` (when given; else at the next add). Where the file's system supports no
// lock, entries are appended without it and a warning says so once. The entries added are
// appended in one write; once the file holds half as many again as the limit, or is of an
// earlier form, or ends in an entry cut off, it is written anew from what it holds then: its
// last `limit` entries, those added included, in a new file beside the one the path leads to
// (a symbolic link stays one) that then takes its name. A line without its line break is an
// entry cut off by a failed write, and is never read; the entries a failed write wrote whole
// are not written again. A file the console may not write (its owner may not, or the system
// refuses) is left as it is. When the file cannot be written, a warning says so once, and the
// entries wait for the next write that succeeds. The file stays open between changes.
class HistoryFile {
 public:
  HistoryFile(std::string path, std::size_t limit, boost::asio::any_io_executor retryOn = {},
              HistoryLock lock = ::flock);
  // Writes the entries still waiting; while another console holds the lock, waits for it a
  // short time, then appends them without it.
  ~HistoryFile();
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // The last `limit` entries the file held when read, and those added since, oldest first.
  const std::deque<std::string>& entries() const { return kept_; }

  void add(const std::vector<std::string>& entries);

  // The entries added and not in the file yet.
  std::size_t waiting() const { return unwritten_.size(); }

 private:
  // How the file may be changed this time.
  enum class Hold { locked, unlocked, busy };
  enum class Outcome { done, busy, failed };

  // Writes the entries waiting, unless another console holds the lock and `hold` is not
  // unlocked.
  Outcome write(Hold hold);
  // The file opened and held as `hold` asks, its stat in `named`.
  Hold held(Hold hold, struct stat& named);
  void open();
  // Counts the entries the file holds, of the console's own form; answers whether entries may be
  // appended to it.
  bool count(const struct stat& named);
  // The entries not written yet go into the file.
  void append(const struct stat& named, bool locked);
  void writeAnew(const struct stat& named);
  void retryLater();

  std::string path_;
  std::size_t limit_;
  boost::asio::any_io_executor retryOn_;
  HistoryLock lock_;
  std::deque<std::string> kept_;
  std::deque<std::string> unwritten_;  // added and not in the file yet
  std::size_t inFile_ = 0;             // the entries the file holds, once counted
  // The file as open: its identity, and the size this console left it at (-1: not counted yet),
  // beyond which are other consoles' appends.
  std::optional<OwnedFd> file_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t left_ = -1;
  bool warned_ = false;
  bool warnedUnlocked_ = false;
  std::optional<boost::asio::steady_timer> retry_;
  bool retrying_ = false;  // the lock is tried again when the timer ends
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for the retry's handler
};

}  // namespace quorvane::app
