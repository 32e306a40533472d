#pragma once
// The console's line editor on the terminal of standard input, on the editor library's callback
// interface: the event loop waits for keys and hands them over as they come; a key sequence
// half typed (Esc, a repeat count, a search, a quoted key) is kept between them, and a bracketed
// paste goes into the line as it comes until its end marker, so nothing waits for its end. A
// line of any length is taken.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history_file.hpp"
#include "app/owned_fd.hpp"
#include "app/readline_owner.hpp"
#include "app/terminal_keys.hpp"
#include "app/terminal_output.hpp"
#include "velkit/dispatch.hpp"

namespace quorvane::app {

class LineEditor final : private ReadlineClient {
 public:
  // Reads keys from the terminal of standard input (its open file's flags left as they are, so
  // that the results print in full) and draws on standard output. The terminal stays
  // in key mode until the editor ends, so that keys typed while a line runs are read as the
  // prompt reads them; its modes are then put back. Meanwhile the terminal acts on no key
  // itself: typed outside a paste, at the prompt or while a line runs, its Ctrl-C, Ctrl-Z and
  // Ctrl-\ send their signals from here, and its Ctrl-S and Ctrl-Q pause and resume the display
  // (TerminalOutput); inside a paste they are text. Tab completes the command words of `table`,
  // which must outlive the editor. One editor at a time: throws when another one is alive, or
  // when standard input is no terminal.
  LineEditor(boost::asio::any_io_executor ex, const velkit::CommandTable& table);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Keeps the history in `path`: its entries are loaded now (a missing file is an empty
  // history); each line entered at the console's prompt is added to it. It keeps the editor's
  // `history-size` when the user's settings give one, else kDefaultHistoryLimit entries.
  void useHistory(std::string path);

  // Calls `cleared` (empty: nothing) after a key cleared the screen and the prompt and the line
  // were drawn again at its top (or, given a count, drawn again where they were).
  void whenScreenCleared(std::function<void()> cleared);

  // Calls `continued` (empty: nothing) after the console was stopped (Ctrl-Z) and continued
  // while the prompt was shown: the cursor is then on a fresh row below what the shell printed,
  // where `continued` may print; the prompt and the line are drawn afresh below it.
  void whenContinued(std::function<void()> continued);

  // Calls `resized` (empty: nothing) once the terminal's width settled after a change, while the
  // prompt and the line are shown: no further change came for kWidthSettles. A drag of the
  // window's edge changes it many times, and a terminal may rewrap what it shows at a new width
  // before it tells the new size (one tells it up to a quarter of a second later): what the
  // console drew is measured again only once the width stopped changing.
  void whenResized(std::function<void()> resized);
  // Whether the terminal's width changed within the last kWidthSettles: what the console drew
  // may be rewrapped again any moment, so it is left as it is meanwhile.
  bool widthSettling() const { return settling_; }
  static constexpr std::chrono::milliseconds kWidthSettles{500};

  // Calls `notice` (empty: nothing) as Ctrl-S pauses the display, for the notice that says so
  // (TerminalOutput::pauseDisplay); none given, the notice is on a row of its own.
  void whenPaused(std::function<std::optional<TerminalOutput::PauseNotice>()> notice);

  // Whether the terminal can move the cursor up (one named dumb cannot).
  bool movesCursor() const;

  // While the prompt and the line are shown: the row of the cursor within them (0 on the
  // prompt's first row).
  std::optional<std::size_t> cursorRow() const;

  // Shows `prompt` and edits a line until Enter, answering the line as typed (a pasted block
  // of several lines holds its line breaks), or until the end of input (Ctrl-D on an empty
  // line, the terminal gone: see hangUp), answering nothing. Keys typed ahead are taken first.
  // `idle` runs every `period` while the line is edited, keys typed or not. Inside a paste every
  // byte but its end marker is text; a Ctrl-G typed alone once the paste stopped coming for
  // keyseq-timeout ends it, its text kept in the line and nothing run. A cancellation drops the line and goes on. At the console's prompt
  // (`commandLine`) Tab completes command words and the line's non-blank lines go into the
  // history; an answer to a question does neither. Throws std::logic_error while another read is
  // under way: the terminal has one reader.
  boost::asio::awaitable<std::optional<std::string>> readLine(std::string prompt, bool commandLine,
                                                              std::function<void()> idle = {},
                                                              std::chrono::milliseconds period = std::chrono::seconds(1));

  // Returns once the display is not paused (TerminalOutput::pauseDisplay), or the terminal
  // hung up: meanwhile the keys are read, so that its Ctrl-Q lets the display go on.
  boost::asio::awaitable<void> displayGoesOn();

  // Whether a line or an answer is being read.
  bool reading() const;

  // Runs `print`, which writes to the standard streams: while a line is edited, the prompt and
  // the line are taken off the screen first and drawn again below what it wrote.
  void printAbove(const std::function<void()>& print);

  // While a line is edited: whether `rowsAbove` rows and the rows the prompt and the line take
  // are more than the screen holds, so that the rows above are out of view.
  bool outOfView(std::size_t rowsAbove) const;

 private:
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  // The line as edited, before it is remembered.
  boost::asio::awaitable<std::optional<std::string>> readEntered(std::string prompt, bool commandLine,
                                                                 std::function<void()> idle,
                                                                 std::chrono::milliseconds period);
  void remember(const std::string& line);

  // ReadlineClient
  int nextKey() override { return keys_.next(); }
  bool keysWaiting() override;
  void lineEnded(std::optional<std::string> line) override;
  std::vector<std::string> completionsOf(std::string_view line, std::size_t start, std::string_view word,
                                         bool ignoreCase) override;
  void listCompletions(const std::vector<std::string>& words) override;
  void pasteBegins() override { pasting_ = true; }
  void screenCleared() override {
    if (screenCleared_) screenCleared_();
  }

  // Hands the keys buffered over until the line ends, none is left, a paste waits for the rest
  // of its text, or the rest of a key sequence may still come.
  void takeKeys();
  // A paste's start marker came: its text goes into the line, or into the search string during
  // a search.
  void beginPaste();
  // Puts the pasted text buffered into the line, or keeps it for the search; the paste ends at
  // its end marker, or at a Ctrl-G typed after it stopped coming.
  void takePaste();
  // How long a paste stops coming before a Ctrl-G ends it.
  std::chrono::milliseconds pasteStall() const;
  // Acts on `key`, one the terminal acts on, as it would have: sends its signal, or pauses or
  // resumes the display. Answers the signal sent, or 0.
  int actAsTerminal(int key);
  // Waits for keys while no line is read, and takes those the terminal would act on as they come.
  void awaitKeysWhileNotReading();
  void takeKeysAhead();
  // Reads the keys waiting; the rest of a sequence they leave unfinished is waited for from now.
  void readKeys();
  // Whether the keys buffered are a key sequence whose rest may still come.
  bool sequenceAwaited() const;
  // The terminal hung up: raises SIGHUP when the program takes it, so that the session ends as by
  // the signal, and waits a moment for it to do so.
  boost::asio::awaitable<void> hangUp();
  // Waits until keys are waiting or `until` came.
  boost::asio::awaitable<void> keysOrTime(std::chrono::steady_clock::time_point until);
  void startLine(const std::string& prompt);
  // Ends editing the line, if Enter or the end of input did not.
  void finishLine();
  // After a Ctrl-C that ends the session: the line ends where it stands, the cursor below it,
  // so that what the ending prints starts on a row of its own; nothing is read or drawn after.
  void endLineAtInterrupt();
  // Takes the prompt and the line off the screen until drawLine.
  void hideLine();
  void drawLine();
  // Draws the prompt and the line on the cursor's row after the console was continued, as
  // whenContinued says.
  void drawAfresh();
  // Before a watched write of `text` to the standard streams.
  void beforeOutput(std::string_view text);
  // Follows the terminal's size, and takes it back in hand after the console was stopped (Ctrl-Z)
  // and continued.
  void awaitTerminalSignals();
  // After a change of the terminal's size: calls whenResized's function once no other change
  // came for kWidthSettles.
  void awaitWidthSettled();

  boost::asio::any_io_executor ex_;
  OwnedFd keyFd_;                                // on the terminal, for its keys
  boost::asio::posix::stream_descriptor ready_;  // readable while keys wait
  TerminalKeys keys_;
  std::unique_ptr<std::FILE, CloseFile> libraryKeys_;
  boost::asio::signal_set terminalSignals_;
  boost::asio::steady_timer settled_;  // kWidthSettles after the last change of size
  const velkit::CommandTable& table_;
  ReadlineOwner library_;  // after what it reads: it ends first
  bool reading_ = false;
  bool editing_ = false;     // the prompt is shown and a line edited
  bool hidden_ = false;      // the prompt is off the screen for output above it
  bool completing_ = false;  // Tab completes command words
  bool pasting_ = false;     // the keys are a paste's text until its end marker
  bool watching_ = false;    // keys are waited for while no line is read
  bool interrupted_ = false;  // a Ctrl-C ended the session
  bool settling_ = false;     // the size changed within kWidthSettles
  std::optional<std::string> searchPaste_;  // the text of a paste that began during a search
  std::chrono::steady_clock::time_point sequenceDue_;  // when the rest of a key sequence is no longer awaited
  bool lineDone_ = false;
  bool outputEndsLine_ = true;  // the last watched write ended with a line break
  std::optional<std::string> entered_;  // the line Enter ended, once lineDone_
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work posted to the loop
  std::function<void()> screenCleared_;  // after a key cleared the screen
  std::function<void()> continued_;      // after the console was continued
  std::function<void()> resized_;        // once the width settled
  std::function<std::optional<TerminalOutput::PauseNotice>()> pauseNotice_;
  std::optional<HistoryFile> history_;
};

}  // namespace quorvane::app
