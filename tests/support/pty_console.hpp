#pragma once
// The console run on a pseudo-terminal of its own, as a person at a terminal runs it: keys are
// sent to it, and a test waits, with a deadline, for what it shows.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/hang_guard.hpp"

namespace testsupport {

// The console's prompt for a command line.
inline constexpr const char* kConsolePrompt = "quorvane> ";
// The moment a console starts at unless `--sim-time` is among its options: a weekday inside the
// session, so what it shows does not hang on the host clock's hour.
inline constexpr const char* kPinnedMoment = "2026-12-15 11:00";

// The modes of a pseudo-terminal that no program has changed, as the console's were before it
// started.
termios untouchedModes();
bool sameModes(const termios& a, const termios& b);

class PtyConsole {
 public:
  // Starts the console with `--data-dir dataDir` and `options` (kPinnedMoment unless they name
  // a moment) on a new pseudo-terminal of 24 rows and 80 columns, with TERM=xterm and `env`
  // (NAME=VALUE each) beside the test's own environment. QUORVANE_TEST_CONSOLE_WRAPPER, when
  // set, holds the words of a program that runs the console (a memory checker, say). started()
  // tells whether it could start.
  explicit PtyConsole(const std::string& dataDir, std::vector<std::string> options = {},
                      std::vector<std::string> env = {});
  // Kills the console if it still runs.
  ~PtyConsole();
  PtyConsole(const PtyConsole&) = delete;
  PtyConsole& operator=(const PtyConsole&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends `keys` as typed.
  void type(const std::string& keys);
  // Sends `keys` faster than the console takes them, as a paste does: while the terminal's input
  // is full, what the console shows is read, so that neither side waits on the other.
  void paste(const std::string& keys);
  // Waits until the console has read every key sent (the terminal holds none for it), as far as
  // the terminal tells: keys just sent may not be counted yet for a moment. Answers false when
  // they were not read within the hang guard.
  bool keysRead();
  // Sends `signo` to the console.
  void signal(int signo);
  // Closes the terminal's other side, as a closed terminal window does: nothing more is sent or
  // read.
  void hangUp();
  // Gives the terminal a new size; the console is told as by a terminal window.
  void resize(unsigned short rows, unsigned short columns);
  // The terminal's modes now.
  termios modes() const;

  // Reads until `text` appears in what the terminal showed since the last match (cursor and
  // colour codes and carriage returns left out); answers whether it did within `limit`. skipped()
  // then holds what came between the last match and this one.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = hangGuard());
  // Reads until the console wrote `text` (terminal codes and all) at or after `from` of raw();
  // answers where, or npos when it did not within `limit`.
  std::size_t waitForRaw(const std::string& text, std::size_t from, std::chrono::milliseconds limit = hangGuard());
  // Types `line` and Enter, then waits for `shown` and the next prompt.
  ::testing::AssertionResult run(const std::string& line, const std::string& shown);

  // Reads what the console shows until it ends; answers its exit status as a shell gives it
  // (128 and the signal's number when a signal ended it), or -1 when it did not end within the
  // hang guard.
  int status();
  // Types `keys` (the end of input unless given) and answers status().
  int end(const std::string& keys = "\x04");

  // What was shown after the last match (its last part only, for messages).
  std::string rest() const;
  const std::string& skipped() const { return skipped_; }
  // Everything the console wrote, escape sequences and all.
  const std::string& raw() const { return all_; }

 private:
  // Waits up to `limit` for the terminal to show more and reads it; false when nothing came (the
  // time passed, or the terminal's end).
  bool readMore(std::chrono::milliseconds limit);
  // Reads what the terminal shows next; false at its end.
  bool readSome();
  // Moves the complete part of the raw text into the shown text, escape sequences and carriage
  // returns left out; an unfinished sequence waits.
  void takeShown();

  int fd_ = -1;
  pid_t pid_ = -1;
  int exitStatus_ = -1;  // once it ended
  bool ended_ = false;
  std::string all_;          // everything read
  std::string raw_;          // read and not yet shown
  std::string shown_;        // the text shown so far
  std::size_t matched_ = 0;  // the shown text before it was matched already
  std::string skipped_;
};

}  // namespace testsupport
