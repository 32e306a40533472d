#pragma once
// The keys typed at the terminal, read without waiting: what the terminal holds is taken into a
// buffer and handed over a byte at a time, or, inside a bracketed paste, as text up to the
// paste's end marker.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

  // The next byte buffered, or -1 when none is; peek() leaves it buffered.
  int next();
  int peek() const;

  // Whether the bytes buffered are the start of a key sequence that may go on: Esc alone, or Esc
  // and [ or O with no final byte yet, or, after the first bytes of a paste's start marker were
  // handed over, more of that marker.
  bool sequenceUnfinished() const;

  // Takes a paste's start marker when the bytes buffered begin with it, or with its rest after
  // the marker's first bytes were handed over as keys (the terminal sent them apart, a pause
  // after its Esc); answers whether they did.
  bool takePasteStart();

  // The pasted text buffered, up to the paste's end marker, which is taken with it; `ended`
  // tells whether it came. Every other byte is text, but the text stops before a `pasteEnd` that
  // came alone after a pause of `stall` or longer (takeAfterPause takes it). A last piece that
  // may be the marker's start waits for the rest.
  std::string takePasted(bool& ended, char pasteEnd, std::chrono::milliseconds stall);

  // Takes `key` when it is next and came alone, in a read of its own, after the keys stopped
  // coming for `pause` or longer (a key pressed, not the rest of a paste); answers whether it
  // did. The keys read before it need not have been handed over yet.
  bool takeAfterPause(char key, std::chrono::milliseconds pause);

  // While the keys wait for the next prompt: takes out each byte buffered outside a paste that
  // `acts` acts on (it answers whether it did), in order; the other bytes stay buffered as they
  // came, every paste whole. A paste ends at its end marker, or at `pasteEnd` when it came alone
  // after a pause of `stall` or longer (left buffered, for the prompt to take as takeAfterPause
  // does). A marker whose rest has not come yet stops the look there until it comes. The
  // buffered bytes must not begin inside a paste.
  void takeOutsidePastes(const std::function<bool(unsigned char)>& acts, char pasteEnd,
                         std::chrono::milliseconds stall);

 private:
  int fd_;
  std::string bytes_;  // read and not handed over yet, from at_ on
  std::size_t at_ = 0;
  bool ended_ = false;
  std::string handed_;  // the last bytes handed over, while they begin a paste's start marker
  // Whether the byte at `at` of bytes_ came alone after a pause of `pause` or longer.
  bool cameAloneAfter(std::size_t at, std::chrono::milliseconds pause) const;

  // A byte that came alone, in a read of its own, and how long the keys had stopped before it.
  struct LoneKey {
    std::size_t at;  // in bytes_
    std::chrono::steady_clock::duration pause;
  };
  std::chrono::steady_clock::time_point lastCame_;  // when the last bytes came
  std::vector<LoneKey> loneKeys_;                   // in order, each at or after at_
};

}  // namespace quorvane::app
