#pragma once
// The console's one owner of GNU readline, on its callback interface. The owner sets the
// library's globals for the console and puts back every one it changed when it ends, however it
// ends (its constructor throwing too); only a key that was bound to nothing keeps its binding. While it lives the terminal stays in key mode, so that no
// key is taken in the terminal's line mode and read in key mode, and the console reads the keys the
// terminal would otherwise act on itself (signals, flow control). Keys come from its client a byte
// at a time and never are waited for: a bracketed paste's text is handed to the client, which
// inserts it as it comes.
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app {

// What readline asks of the console. Called on the loop thread, within the owner's calls; an
// exception thrown here comes out of ReadlineOwner::takeKey.
class ReadlineClient {
 public:
  // The next key's byte, or -1 when none is buffered.
  virtual int nextKey() = 0;
  // Whether a key is buffered or waiting on the terminal; never waits.
  virtual bool keysWaiting() = 0;
  // Enter ended the line as typed, or the end of input (nothing) ended editing.
  virtual void lineEnded(std::optional<std::string> line) = 0;
  // Tab: the completions of `word`, which begins at byte `start` of `line`.
  virtual std::vector<std::string> completionsOf(std::string_view line, std::size_t start, std::string_view word,
                                                 bool ignoreCase) = 0;
  // The second Tab: `words` to be listed below the line.
  virtual void listCompletions(const std::vector<std::string>& words) = 0;
  // A bracketed paste began: its text, up to the end marker, is the client's to insert.
  virtual void pasteBegins() = 0;
  // A key cleared the screen; the prompt and the line are drawn again at its top (or, given a
  // count, where they were).
  virtual void screenCleared() = 0;

 protected:
  ~ReadlineClient() = default;
};

class ReadlineOwner {
 public:
  // Reads the terminal of `keys` (its modes and size) and takes its keys from `client`; draws on
  // `draw`. The console's keys are bound where the user's inputrc binds nothing else. One owner at
  // a time: throws std::logic_error while another lives.
  ReadlineOwner(std::FILE* keys, std::FILE* draw, ReadlineClient& client);
  ~ReadlineOwner();
  ReadlineOwner(const ReadlineOwner&) = delete;
  ReadlineOwner& operator=(const ReadlineOwner&) = delete;

  // Shows `prompt` and starts editing a line.
  void startLine(const std::string& prompt);
  // Hands readline one key: the client's next, or one readline holds. Rethrows what the client
  // threw meanwhile.
  void takeKey();
  // Whether readline holds a key of its own to take next (put back by a command that read ahead).
  bool holdsKey() const;
  // Drops the line being edited and what was half typed; with `shown`, the cursor is left below
  // the line as typed.
  void abandonLine(bool shown);

  // A bracketed paste begins: its text, up to endPaste, is one change to undo.
  void beginPaste();
  // Pasted text goes into the line at the cursor, shown unless the line is hidden; a line break
  // is text.
  void insertPasted(std::string_view text, bool shown);
  void endPaste(bool shown);

  // Whether an incremental search of the history (Ctrl-R) is under way.
  bool searching() const;
  // Adds the first line of `text` (its first 256 bytes at the most) to the search string as
  // typed, a control character as a blank: no history entry holds a line break. Answers what of
  // that line the search did not take, as it ended.
  std::string_view search(std::string_view text);

  // How long the rest of a key sequence is waited for (the user's keyseq-timeout); zero for as
  // long as it takes.
  std::chrono::milliseconds keySequenceTimeout() const;

  // Takes the prompt and the line off the screen; draws them again, on a new row with `newRow`.
  void hide();
  void draw(bool newRow);
  // Moves below the line being edited, for text printed under it.
  void moveBelowLine();
  // Follows a new size of the terminal; the line is drawn again when `shown`.
  void followScreenSize(bool shown);
  // Puts the terminal back in key mode after the console was stopped and continued.
  void retakeTerminal();
  // The terminal's keys that its modes would act on themselves, read by the console instead:
  // while the owner lives the terminal turns no key into a signal and does no flow control, so
  // that every byte of a paste reaches the line, whenever it comes.
  // The signal the terminal would send for `key` (its Ctrl-C, Ctrl-\ or Ctrl-Z, when its modes
  // send signals at all), else 0.
  int signalOfKey(int key) const;
  // What the terminal's flow control would do at `key` (its Ctrl-S or Ctrl-Q, when its modes
  // have flow control at all).
  enum class Flow { none, pause, resume };
  Flow flowOfKey(int key) const;
  // Whether the terminal would act on `key` itself: a signal or flow control.
  bool terminalActsOn(int key) const { return signalOfKey(key) != 0 || flowOfKey(key) != Flow::none; }

  // The screen's rows and columns (0 when unknown); the prompt shown and the line being edited.
  std::pair<int, int> screenSize() const;
  std::string_view prompt() const;
  std::string_view line() const;
  // The cursor's byte in line().
  std::size_t point() const;
  // Whether the terminal can move the cursor up (one named dumb cannot).
  bool movesCursor() const;

  // The entries the user's settings keep in the history (`history-size`), when they say.
  std::optional<std::size_t> historySize() const;
  // The history recalled becomes `entries`, and keeps the last `limit` of those added from now on.
  void useHistory(const std::deque<std::string>& entries, std::size_t limit);
  void addToHistory(const std::string& entry);

 private:
  struct Callbacks;

  // The changes to put back, last first.
  class Undo {
   public:
    Undo() = default;
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    ~Undo();
    void add(std::function<void()> step) { steps_.push_back(std::move(step)); }

   private:
    std::vector<std::function<void()>> steps_;
  };

  template <typename T, typename V>
  void set(T& global, V value);
  void setVariable(const char* name, const char* value);
  void bindConsoleKeys();
  void bindPasteKeys();
  void takeTerminal();
  // Keeps the terminal's key mode as readline set it, and sets it without signals or flow control.
  void keepKeyMode();
  void keepHistory();
  void rethrowFailure();

  Undo undo_;  // first: the last member put back
  ReadlineClient& client_;
  std::string_view searched_;  // the text search() hands readline as keys, first
  std::exception_ptr failure_;  // thrown in a callback, rethrown once readline returns
  std::optional<termios> keyMode_;  // the terminal's key mode as readline set it, when it could be read
};

}  // namespace quorvane::app
