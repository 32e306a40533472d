#pragma once
// Output to the terminal that never holds up the event loop. A terminal stopped with Ctrl-S (or
// read slowly) takes nothing for a while; a blocking write would then stop the market, the rules
// and the schedules with it. While a TerminalOutput lives, the writes that reach its terminal
// wait in a buffer, in order, and a thread of its own writes them out as the terminal takes them.
// Past a limit the oldest text waiting is dropped, and one line in its place says how much.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quorvane::app {

class TerminalOutput {
 public:
  // The most text that waits for the terminal before the oldest is dropped.
  static constexpr std::size_t kMostWaiting = std::size_t{64} << 20;

  // Takes over writeInFull's writes to `fd` and to the standard descriptors that reach the same
  // terminal; does nothing when `fd` is no terminal. One at a time.
  explicit TerminalOutput(int fd, std::size_t mostWaiting = kMostWaiting);
  // Ends as end() with no limit unless end() was called; the writes then go straight to the
  // terminal again.
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // Waits until what was written is out, or `limit` passed: what is left is then dropped, and so
  // is whatever is written later while the output lives. Answers whether all of it was written.
  // Later writes go straight to the terminal once all was.
  bool end(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Whether written text waits for the terminal.
  static bool waiting();

  // What the terminal shows while its display is paused: `shown` is written once what was
  // written before the pause is out, `cleared` as the display goes on, before the text that
  // waited.
  struct PauseNotice {
    std::string shown;
    std::string cleared;
  };
  // The notice's text.
  static constexpr std::string_view kPausedText = "Display paused: Ctrl-Q resumes";

  // Pauses the display (`paused`), as the terminal's Ctrl-S does, or lets it go on: while it is
  // paused, what is written waits, and one notice says so: `notice`, else kPausedText on a row
  // of its own, taken off as the display goes on. Nothing while no output lives; an end with no
  // limit lets it go on.
  static void pauseDisplay(bool paused, std::optional<PauseNotice> notice = std::nullopt);
  static bool displayPaused();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread writer_;
  bool ended_ = false;
  std::FILE* cStandardError_ = nullptr;  // the C library's standard error, while it is replaced
};

}  // namespace quorvane::app
