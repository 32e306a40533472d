/*
 * Reads raw bytes from the terminal into one buffer and hands them on as single keys, as pasted
 * text, or picked out of the middle while no prompt reads them. readWaiting() fills the buffer;
 * the other calls work on what it holds, and most take bytes by moving at_ forward, the bytes
 * passed being erased at the next readWaiting(). loneKeys_ stores positions in that buffer, so
 * code that erases bytes must shift those positions too. A paste is read by takePasteStart(), then
 * takePasted() until it reports the end.
 */
#include "app/terminal_keys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quorvane::app {

namespace {

// Whether `fd` is the terminal device of standard input.
bool isStdinTerminal(int fd) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::fstat(STDIN_FILENO, &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

// How many bytes at the end of `text` begin the paste's end marker.
std::size_t markerStartAtEnd(std::string_view text) {
  // Longest first, and at most one byte short of the whole marker: text ending in Esc, "[20" gives
  // 4.
  for (std::size_t n = std::min(text.size(), kPasteEndMarker.size() - 1); n > 0; --n)
    if (kPasteEndMarker.starts_with(text.substr(text.size() - n))) return n;
  return 0;
}

}  // namespace

int TerminalKeys::openTerminal() {
  if (!::isatty(STDIN_FILENO)) throw std::runtime_error("standard input is not a terminal to read keys from");
  if (const char* named = ::ttyname(STDIN_FILENO)) {
    int fd = ::open(named, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // The name could lead to another device, so the new descriptor must match standard input's
    // device number.
    if (fd >= 0 && isStdinTerminal(fd)) return fd;
    if (fd >= 0) ::close(fd);
  }
  int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot take the keys of standard input");
  return fd;
}

int TerminalKeys::readinessOf(int fd) {
  int ready = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event watched{};
  watched.events = EPOLLIN;
  watched.data.fd = fd;
  if (ready >= 0 && ::epoll_ctl(ready, EPOLL_CTL_ADD, fd, &watched) == 0) return ready;
  // Kept before close(), which may overwrite errno.
  int err = errno;
  if (ready >= 0) ::close(ready);
  throw std::system_error(err, std::generic_category(), "cannot wait for keys");
}

bool TerminalKeys::readWaiting() {
  // Positions move with the bytes: with at_ 3, a record at 5 becomes 2, and one at 2 is dropped as
  // already taken.
  std::erase_if(loneKeys_, [this](const LoneKey& k) { return k.at < at_; });
  for (auto& k : loneKeys_) k.at -= at_;
  bytes_.erase(0, at_);
  at_ = 0;
  const std::size_t before = bytes_.size();
  bool came = false;
  std::size_t firstRead = 0;
  char block[1 << 16];
  while (!ended_) {
    // Asked first, so that a blocking descriptor is read only when it holds something.
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(fd_, block, sizeof block);
    if (n > 0) {
      if (!came) firstRead = static_cast<std::size_t>(n);
      bytes_.append(block, static_cast<std::size_t>(n));
      came = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty non-blocking descriptor is not the end; a read of 0 or another error is.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended_ = true;
    break;
  }
  if (came) {
    auto now = std::chrono::steady_clock::now();
    // The first read alone decides, since later reads in this loop follow without a pause. Its
    // byte sits at `before`, the buffer's size until then.
    if (firstRead == 1) loneKeys_.push_back({before, now - lastCame_});
    lastCame_ = now;
  }
  return came;
}

int TerminalKeys::next() {
  if (!buffered()) return -1;
  char c = bytes_[at_++];
  handed_ += c;
  // Keeps handed_ a proper prefix of the marker, so a remainder is always left to match. After
  // Esc, "[", "A" it is empty; after Esc, Esc it holds the second Esc.
  if (!kPasteStartMarker.starts_with(handed_) || handed_.size() == kPasteStartMarker.size())
    handed_ = c == kPasteStartMarker.front() ? std::string(1, c) : std::string();
  // Unsigned, so that byte 0xff gives 255 and not the -1 of an empty buffer.
  return static_cast<unsigned char>(c);
}

int TerminalKeys::peek() const { return buffered() ? static_cast<unsigned char>(bytes_[at_]) : -1; }

bool TerminalKeys::sequenceUnfinished() const {
  std::string_view rest = std::string_view(bytes_).substr(at_);
  if (!handed_.empty() && !rest.empty()) {
    // With Esc handed over and "[20" buffered, the remainder "[200~" starts with it, so more may
    // come.
    std::string_view marker = kPasteStartMarker.substr(handed_.size());
    if (rest.size() < marker.size() && marker.starts_with(rest)) return true;
  }
  if (rest.empty() || rest[0] != '\x1b') return false;
  if (rest.size() == 1) return true;
  if (rest[1] == 'O') return rest.size() == 2;
  if (rest[1] != '[') return false;
  // Parameter and intermediate bytes only: the final byte is still to come.
  return std::all_of(rest.begin() + 2, rest.end(), [](char c) { return c >= 0x20 && c <= 0x3f; });
}

bool TerminalKeys::takePasteStart() {
  std::string_view rest = std::string_view(bytes_).substr(at_);
  // The whole marker, or the rest of one whose first bytes were handed over.
  for (std::string_view marker : {kPasteStartMarker, kPasteStartMarker.substr(handed_.size())}) {
    if (marker.empty() || !rest.starts_with(marker)) continue;
    at_ += marker.size();
    handed_.clear();
    return true;
  }
  return false;
}

std::string TerminalKeys::takePasted(bool& ended, char pasteEnd, std::chrono::milliseconds stall) {
  std::string_view rest = std::string_view(bytes_).substr(at_);
  // A `pasteEnd` at at_ itself does not stop the text: try takeAfterPause() first, or it is
  // returned as pasted text.
  for (const auto& k : loneKeys_)
    if (k.at > at_ && bytes_[k.at] == pasteEnd && k.pause >= stall) {
      rest = rest.substr(0, k.at - at_);  // a stalled paste's end may come there
      break;
    }
  std::size_t end = rest.find(kPasteEndMarker);
  ended = end != std::string_view::npos;
  // Without an end marker, "abc" followed by Esc, "[2" yields "abc" and keeps three bytes
  // buffered.
  std::size_t taken = ended ? end : rest.size() - markerStartAtEnd(rest);
  std::string text(rest.substr(0, taken));
  at_ += ended ? end + kPasteEndMarker.size() : taken;
  return text;
}

bool TerminalKeys::cameAloneAfter(std::size_t at, std::chrono::milliseconds pause) const {
  auto k = std::find_if(loneKeys_.begin(), loneKeys_.end(), [at](const LoneKey& k) { return k.at == at; });
  return k != loneKeys_.end() && k->pause >= pause;
}

bool TerminalKeys::takeAfterPause(char key, std::chrono::milliseconds pause) {
  if (!buffered() || bytes_[at_] != key || !cameAloneAfter(at_, pause)) return false;
  ++at_;
  handed_.clear();
  return true;
}

void TerminalKeys::takeOutsidePastes(const std::function<bool(unsigned char)>& acts, char pasteEnd,
                                     std::chrono::milliseconds stall) {
  bool pasting = false;
  // Each call scans again from at_, so a byte `acts` declined is offered to it again.
  std::size_t i = at_;
  while (i < bytes_.size()) {
    std::string_view rest = std::string_view(bytes_).substr(i);
    std::string_view marker = pasting ? kPasteEndMarker : kPasteStartMarker;
    if (rest.starts_with(marker)) {
      i += marker.size();
      pasting = !pasting;
    } else if (marker.starts_with(rest)) {
      return;  // the rest of the marker is still to come
    } else if (pasting && bytes_[i] == pasteEnd && cameAloneAfter(i, stall)) {
      ++i;  // a stalled paste's end
      pasting = false;
    } else if (pasting || !acts(static_cast<unsigned char>(bytes_[i]))) {
      ++i;
    } else {
      // The next byte moves into place i, so i stays; later lone-key records step down by one.
      bytes_.erase(i, 1);
      std::erase_if(loneKeys_, [i](const LoneKey& k) { return k.at == i; });
      for (auto& k : loneKeys_)
        if (k.at > i) --k.at;
    }
  }
}

}  // namespace quorvane::app
