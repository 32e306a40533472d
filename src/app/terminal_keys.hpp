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
  // A non-blocking descriptor of its own on the terminal of standard input, for the loop to wait
  // on and the keys to be read from: standard input's open file is standard output's too, where
  // non-blocking mode would make a large result fail to print. Throws std::runtime_error when
  // the terminal cannot be opened again.
  static int openTerminal();

  // Reads the non-blocking descriptor `fd`, which it does not own.
  explicit TerminalKeys(int fd) : fd_(fd) {}

  // Reads what the descriptor holds now; answers whether something came. A read of nothing, or a
  // failure, is the end of input (the terminal gone).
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
