#pragma once
// The keys typed at the terminal, read without waiting: what the terminal holds is taken into a
// buffer and handed over a byte at a time, or, inside a bracketed paste, as text up to the
// paste's end marker.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::app {

// The markers a terminal sends before and after a bracketed paste's text.
inline constexpr std::string_view kPasteStartMarker = "\x1b[200~";
inline constexpr std::string_view kPasteEndMarker = "\x1b[201~";

class TerminalKeys {
 public:
  // A descriptor on the terminal of standard input for the keys. One of its own, non-blocking,
  // when the terminal opens again by its name: standard input's open file is standard output's
  // too, where non-blocking mode would make a large result fail to print. Else (the console runs
  // as another user than the terminal's) a copy of standard input itself, whose open file's
  // flags stay as they are. Throws std::runtime_error when standard input is no terminal.
  static int openTerminal();

  // A descriptor that is readable while `fd` holds keys or has ended, for the loop to wait on:
  // waiting on `fd` itself would make its open file non-blocking for everyone sharing it.
  static int readinessOf(int fd);

  // Reads the descriptor `fd`, which it does not own, blocking or not.
  explicit TerminalKeys(int fd) : fd_(fd) {}

  // Reads what the descriptor holds now, never waiting for more; answers whether something came.
  // A read of nothing, or a failure, is the end of input (the terminal gone).
  bool readWaiting();

  bool buffered() const { return at_ < bytes_.size(); }
  // The end of input came after the bytes buffered.
  bool ended() const { return ended_; }

  // The next byte buffered, or -1 when none is.
  int next();

  // Whether the bytes buffered are the start of a key sequence that may go on: Esc alone, or Esc
  // and [ or O with no final byte yet.
  bool sequenceUnfinished() const;

  // Takes a paste's start marker when the bytes buffered begin with it; answers whether they did.
  bool takePasteStart();

  // The pasted text buffered, up to the paste's end marker or a Ctrl-G, which is taken with it;
  // `ended` tells whether either came. A last piece that may be the marker's start waits for the
  // rest.
  std::string takePasted(bool& ended);

 private:
  int fd_;
  std::string bytes_;  // read and not handed over yet, from at_ on
  std::size_t at_ = 0;
  bool ended_ = false;
};

}  // namespace quorvane::app
