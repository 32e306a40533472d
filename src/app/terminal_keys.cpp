#include "app/terminal_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace quorvane::app {

namespace {

// Whether `fd` is the terminal device of standard input.
bool isStdinTerminal(int fd) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::fstat(STDIN_FILENO, &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

// How many bytes at the end of `text` begin the paste's end marker.
std::size_t markerStartAtEnd(std::string_view text) {
  for (std::size_t n = std::min(text.size(), kPasteEndMarker.size() - 1); n > 0; --n)
    if (kPasteEndMarker.starts_with(text.substr(text.size() - n))) return n;
  return 0;
}

}  // namespace

int TerminalKeys::openTerminal() {
  const char* named = ::ttyname(STDIN_FILENO);
  for (std::string path : {std::string(named ? named : ""), std::string("/dev/tty")}) {
    if (path.empty()) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (isStdinTerminal(fd)) return fd;
    ::close(fd);
  }
  throw std::runtime_error("cannot open the terminal of standard input again to read keys");
}

bool TerminalKeys::readWaiting() {
  bytes_.erase(0, at_);
  at_ = 0;
  bool came = false;
  char block[1 << 16];
  while (!ended_) {
    ssize_t n = ::read(fd_, block, sizeof block);
    if (n > 0) {
      bytes_.append(block, static_cast<std::size_t>(n));
      came = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended_ = true;
    break;
  }
  return came;
}

int TerminalKeys::next() {
  if (!buffered()) return -1;
  return static_cast<unsigned char>(bytes_[at_++]);
}

bool TerminalKeys::sequenceUnfinished() const {
  std::string_view rest = std::string_view(bytes_).substr(at_);
  if (rest.empty() || rest[0] != '\x1b') return false;
  if (rest.size() == 1) return true;
  if (rest[1] == 'O') return rest.size() == 2;
  if (rest[1] != '[') return false;
  // Parameter and intermediate bytes only: the final byte is still to come.
  return std::all_of(rest.begin() + 2, rest.end(), [](char c) { return c >= 0x20 && c <= 0x3f; });
}

bool TerminalKeys::takePasteStart() {
  if (!std::string_view(bytes_).substr(at_).starts_with(kPasteStartMarker)) return false;
  at_ += kPasteStartMarker.size();
  return true;
}

std::string TerminalKeys::takePasted(bool& ended) {
  constexpr char kCtrlG = '\x07';
  std::string_view rest = std::string_view(bytes_).substr(at_);
  std::size_t marker = rest.find(kPasteEndMarker), stop = rest.find(kCtrlG);
  std::size_t end = std::min(marker, stop);
  ended = end != std::string_view::npos;
  std::size_t taken = ended ? end : rest.size() - markerStartAtEnd(rest);
  std::string text(rest.substr(0, taken));
  at_ += !ended ? taken : end == stop ? end + 1 : end + kPasteEndMarker.size();
  return text;
}

}  // namespace quorvane::app
