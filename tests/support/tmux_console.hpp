#pragma once
// A program run in a terminal that rewraps its lines at a change of width, as most terminals
// do: a headless tmux server of the test's own, on a socket in the test's folder. The screen and
// its scrollback are read as tmux keeps them.
#include <chrono>
#include <filesystem>
#include <string>

#include "support/hang_guard.hpp"

namespace testsupport {

class TmuxConsole {
 public:
  // Whether tmux is installed.
  static bool available();

  // Runs the shell command line `command` in a new detached session `columns` wide and `rows`
  // high, with tmux's socket and settings in `dir`. started() tells whether it could start.
  TmuxConsole(const std::filesystem::path& dir, const std::string& command, int columns, int rows);
  // Ends the server and whatever runs in it.
  ~TmuxConsole();
  TmuxConsole(const TmuxConsole&) = delete;
  TmuxConsole& operator=(const TmuxConsole&) = delete;

  bool started() const { return started_; }

  // Gives the window a new width, as a terminal window made wider or narrower.
  void resize(int columns);
  // Types `text` as it is.
  void type(const std::string& text);
  // Presses the keys tmux names so (Enter, C-z, ...).
  void press(const std::string& keys);

  // The rows shown, the scrollback's first with `scrollback`, each row the terminal wrapped
  // joined to the next as one line.
  std::string screen(bool scrollback = false) const;
  // Waits until the screen shows `text`; answers whether it did within `limit`.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = hangGuard()) const;

 private:
  // Runs tmux with `args` on the test's server; answers its output.
  std::string tmux(const std::string& args) const;

  std::string socket_;
  bool started_ = false;
};

// `text` quoted for the shell.
std::string shellQuoted(const std::string& text);

}  // namespace testsupport
