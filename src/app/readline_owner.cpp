#include "app/readline_owner.hpp"

#include "app/terminal_output.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

// readline's headers use FILE without including stdio.h.
#include <cstdio>
// clang-format off
#include <readline/readline.h>
#include <readline/history.h>
// clang-format on

namespace quorvane::app {

namespace {

// The owner readline's callbacks serve; null when there is none.
ReadlineOwner* currentReadlineOwner = nullptr;

// The keys a terminal sends before a bracketed paste's text.
constexpr const char* kPasteStartKeys = "\x1b[200~";

bool variableIsOn(const char* name) {
  const char* value = rl_variable_value(name);
  return value && std::strcmp(value, "on") == 0;
}

// The longest text every word starts with, letters of either case alike with `ignoreCase`.
std::string sharedStart(const std::vector<std::string>& words, bool ignoreCase) {
  auto same = [ignoreCase](char a, char b) {
    if (!ignoreCase) return a == b;
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  std::string shared = words.front();
  for (const auto& w : words) {
    std::size_t n = 0;
    while (n < shared.size() && n < w.size() && same(shared[n], w[n])) ++n;
    shared.resize(n);
  }
  return shared;
}

// A copy of `text` that readline may free.
char* cCopy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// readline's list of completions: what replaces the word first (the single completion, or the
// text they all start with), then the completions when there are several.
char** matchList(const std::vector<std::string>& found, bool ignoreCase) {
  std::vector<std::string> shown{found.size() == 1 ? found.front() : sharedStart(found, ignoreCase)};
  if (found.size() > 1) shown.insert(shown.end(), found.begin(), found.end());
  auto** matches = static_cast<char**>(std::calloc(shown.size() + 1, sizeof(char*)));
  if (!matches) throw std::bad_alloc();
  try {
    for (std::size_t i = 0; i < shown.size(); ++i) matches[i] = cCopy(shown[i]);
  } catch (...) {
    for (std::size_t i = 0; matches[i]; ++i) std::free(matches[i]);
    std::free(matches);
    throw;
  }
  return matches;
}

}  // namespace

// readline's callbacks. None lets an exception through readline: a failure is kept and thrown
// once readline returns.
struct ReadlineOwner::Callbacks {
  template <typename R, typename F>
  static R guarded(R fallback, F&& f) {
    ReadlineOwner* owner = currentReadlineOwner;
    if (!owner) return fallback;
    try {
      return f(*owner);
    } catch (...) {
      owner->failure_ = std::current_exception();
      return fallback;
    }
  }

  static int nextKey(FILE*) {
    return guarded(EOF, [](ReadlineOwner& o) {
      if (!o.searched_.empty()) {
        unsigned char c = static_cast<unsigned char>(o.searched_.front());
        o.searched_.remove_prefix(1);
        return c < 0x20 || c == 0x7f ? int{' '} : int{c};
      }
      int c = o.client_.nextKey();
      return c < 0 ? EOF : c;
    });
  }

  static int keysWaiting() {
    return guarded(0, [](ReadlineOwner& o) { return !o.searched_.empty() || o.client_.keysWaiting() ? 1 : 0; });
  }

  // Enter, or the end of input (`line` null): the line is taken and no new prompt shown.
  static void lineEnded(char* line) {
    std::optional<std::string> taken;
    guarded(0, [&](ReadlineOwner&) {
      if (line) taken.emplace(line);
      return 0;
    });
    std::free(line);
    rl_callback_handler_remove();
    guarded(0, [&](ReadlineOwner& o) {
      o.client_.lineEnded(std::move(taken));
      return 0;
    });
  }

  // Tab completes what the client says; never file names.
  static char** complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;
    return guarded(static_cast<char**>(nullptr), [&](ReadlineOwner& o) -> char** {
      bool ignoreCase = variableIsOn("completion-ignore-case");
      auto found = o.client_.completionsOf(std::string_view(rl_line_buffer, static_cast<std::size_t>(rl_end)),
                                           static_cast<std::size_t>(start), text, ignoreCase);
      return found.empty() ? nullptr : matchList(found, ignoreCase);
    });
  }

  static void listCompletions(char** matches, int count, int) {
    guarded(0, [&](ReadlineOwner& o) {
      o.client_.listCompletions(std::vector<std::string>(matches + 1, matches + 1 + count));
      return 0;
    });
  }

  // In place of readline's own, which reads the rest of the paste, waiting as long as it takes.
  static int pasteBegins(int, int) {
    return guarded(0, [](ReadlineOwner& o) {
      o.beginPaste();
      o.client_.pasteBegins();
      return 0;
    });
  }

  // The terminal is in key mode for the owner's whole life: a line's start and end leave it.
  static void keepTerminal(int) {}
  static void leaveTerminal() {}
};

ReadlineOwner::Undo::~Undo() {
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    try {
      (*step)();
    } catch (...) {  // the other steps are still put back
    }
  }
}

template <typename T, typename V>
void ReadlineOwner::set(T& global, V value) {
  undo_.add([&global, old = global] { global = old; });
  global = value;
}

// Put back on the way out only where it is still the console's: the user's inputrc may have
// set it since.
void ReadlineOwner::setVariable(const char* name, const char* value) {
  const char* was = rl_variable_value(name);
  undo_.add([name = std::string(name), value = std::string(value), was = std::string(was ? was : "")] {
    const char* now = rl_variable_value(name.c_str());
    if (!was.empty() && now && value == now) rl_variable_bind(name.c_str(), was.c_str());
  });
  rl_variable_bind(name, value);
}

namespace {

// Binds `keys` to `command` in `map` unless the user made them a prefix or a macro. A command
// they had is put back on the way out where the console's is still bound; keys bound to nothing
// keep the console's, since unbinding them would make readline drop, unfreed, a keymap it made.
template <typename AddUndo>
void bindKeys(AddUndo&& addUndo, const char* keys, rl_command_func_t* command, Keymap map) {
  int type = ISFUNC;
  rl_command_func_t* was = map ? rl_function_of_keyseq(keys, map, &type) : nullptr;
  if (!map || type != ISFUNC) return;
  if (was) addUndo([keys = std::string(keys), command, was, map] {
    int now = ISFUNC;
    if (rl_function_of_keyseq(keys.c_str(), map, &now) == command && now == ISFUNC)
      rl_bind_keyseq_in_map(keys.c_str(), was, map);
  });
  rl_bind_keyseq_in_map(keys, command, map);
}

}  // namespace

// Beside readline's emacs keys: the terminals' other forms of Home, End and Delete and Ctrl with
// an arrow move as their plain forms do, and Esc Enter is Enter. Text beyond ASCII is text,
// whatever the environment's locale says. Set before the user's inputrc is read, so that what
// it sets wins.
void ReadlineOwner::bindConsoleKeys() {
  auto addUndo = [this](std::function<void()> step) { undo_.add(std::move(step)); };
  Keymap emacs = rl_get_keymap_by_name("emacs-standard");
  for (const char* keys : {"\x1b[1~", "\x1b[7~"}) bindKeys(addUndo, keys, rl_beg_of_line, emacs);
  for (const char* keys : {"\x1b[4~", "\x1b[8~"}) bindKeys(addUndo, keys, rl_end_of_line, emacs);
  bindKeys(addUndo, "\x1b[3~", rl_delete, emacs);
  bindKeys(addUndo, "\x1b[1;5D", rl_backward_word, emacs);
  bindKeys(addUndo, "\x1b[1;5C", rl_forward_word, emacs);
  for (const char* keys : {"\x1b\r", "\x1b\n"}) bindKeys(addUndo, keys, rl_newline, emacs);
  setVariable("input-meta", "on");
  setVariable("output-meta", "on");
  setVariable("convert-meta", "off");
}

// Wherever readline's paste command is bound to the paste's keys, the console's takes its place.
void ReadlineOwner::bindPasteKeys() {
  auto addUndo = [this](std::function<void()> step) { undo_.add(std::move(step)); };
  for (const char* name : {"emacs-standard", "vi-insert", "vi-command"}) {
    Keymap map = rl_get_keymap_by_name(name);
    int type = ISFUNC;
    if (map && rl_function_of_keyseq(kPasteStartKeys, map, &type) == rl_bracketed_paste_begin && type == ISFUNC)
      bindKeys(addUndo, kPasteStartKeys, Callbacks::pasteBegins, map);
  }
}

void ReadlineOwner::takeTerminal() {
  set(rl_prep_term_function, &Callbacks::keepTerminal);
  set(rl_deprep_term_function, &Callbacks::leaveTerminal);
  // Readline restores the modes once the output drained, which a paused terminal never does:
  // with text waiting for it the modes found are put back at once.
  int fd = fileno(rl_instream);
  termios found{};
  bool known = ::tcgetattr(fd, &found) == 0;
  undo_.add([fd, found, known] {
    if (known && TerminalOutput::waiting()) ::tcsetattr(fd, TCSANOW, &found);
    else rl_deprep_terminal();
  });
  rl_prep_terminal(variableIsOn("input-meta"));
  keepKeyMode();
}

void ReadlineOwner::keepKeyMode() {
  termios modes{};
  if (::tcgetattr(fileno(rl_instream), &modes) != 0) {
    keyMode_.reset();
    return;
  }
  keyMode_ = modes;
  if (!(modes.c_lflag & ISIG) && !(modes.c_iflag & IXON)) return;
  modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  ::tcsetattr(fileno(rl_instream), TCSANOW, &modes);
}

namespace {

// Whether `key` is the terminal's key `name` of `modes`, when it has one.
bool isKey(const termios& modes, int name, int key) {
  return modes.c_cc[name] != _POSIX_VDISABLE && key == modes.c_cc[name];
}

}  // namespace

int ReadlineOwner::signalOfKey(int key) const {
  if (!keyMode_ || !(keyMode_->c_lflag & ISIG) || key < 0) return 0;
  if (isKey(*keyMode_, VINTR, key)) return SIGINT;
  if (isKey(*keyMode_, VQUIT, key)) return SIGQUIT;
  if (isKey(*keyMode_, VSUSP, key)) return SIGTSTP;
  return 0;
}

ReadlineOwner::Flow ReadlineOwner::flowOfKey(int key) const {
  if (!keyMode_ || !(keyMode_->c_iflag & IXON) || key < 0) return Flow::none;
  if (isKey(*keyMode_, VSTOP, key)) return Flow::pause;
  if (isKey(*keyMode_, VSTART, key)) return Flow::resume;
  return Flow::none;
}

// The history's entries are the console's while the owner lives; its limit is put back as it
// was before the user's inputrc or the console set one.
void ReadlineOwner::keepHistory() {
  undo_.add([stifled = history_is_stifled() != 0, most = history_max_entries] {
    clear_history();
    if (stifled) stifle_history(most);
    else unstifle_history();
  });
}

ReadlineOwner::ReadlineOwner(std::FILE* keys, std::FILE* draw, ReadlineClient& client) : client_(client) {
  if (currentReadlineOwner) throw std::logic_error("a line editor runs already");
  undo_.add([] { currentReadlineOwner = nullptr; });
  currentReadlineOwner = this;
  set(rl_readline_name, "quorvane");
  set(rl_instream, keys);
  set(rl_outstream, draw);
  set(rl_catch_signals, 0);  // the loop takes the signals
  set(rl_catch_sigwinch, 0);
  set(rl_change_environment, 0);
  set(rl_getc_function, &Callbacks::nextKey);
  set(rl_input_available_hook, &Callbacks::keysWaiting);
  set(rl_attempted_completion_function, &Callbacks::complete);
  set(rl_completion_display_matches_hook, &Callbacks::listCompletions);
  set(rl_completer_word_break_characters, " \t");
  set(rl_sort_completion_matches, 1);  // listed sorted, as readline lists them by default
  bool initialized = RL_ISSTATE(RL_STATE_INITIALIZED);
  keepHistory();
  bindConsoleKeys();
  // The user's inputrc, read after the console's keys: readline reads it when it first starts.
  if (initialized) rl_read_init_file(nullptr);
  else rl_initialize();
  bindPasteKeys();
  takeTerminal();
}

ReadlineOwner::~ReadlineOwner() = default;

void ReadlineOwner::rethrowFailure() {
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void ReadlineOwner::startLine(const std::string& prompt) {
  rl_callback_handler_install(prompt.c_str(), Callbacks::lineEnded);
}

void ReadlineOwner::takeKey() {
  rl_callback_read_char();
  rethrowFailure();
  if (rl_last_func == rl_clear_screen || rl_last_func == rl_clear_display) {
    rl_last_func = nullptr;  // told once; no command looks back for these
    client_.screenCleared();
  }
}

bool ReadlineOwner::movesCursor() const { return rl_get_termcap("up") != nullptr; }

std::optional<std::size_t> ReadlineOwner::historySize() const {
  if (!history_is_stifled()) return std::nullopt;
  return history_max_entries > 0 ? static_cast<std::size_t>(history_max_entries) : 0;
}

void ReadlineOwner::useHistory(const std::deque<std::string>& entries, std::size_t limit) {
  clear_history();
  stifle_history(static_cast<int>(std::min<std::size_t>(limit, INT_MAX)));
  for (const auto& entry : entries) add_history(entry.c_str());
}

void ReadlineOwner::addToHistory(const std::string& entry) { add_history(entry.c_str()); }

bool ReadlineOwner::holdsKey() const { return rl_pending_input != 0 || RL_ISSTATE(RL_STATE_INPUTPENDING); }

void ReadlineOwner::abandonLine(bool shown) {
  rl_callback_sigcleanup();  // a search, a count or a quoted key half typed
  rl_free_line_state();
  if (shown) {
    rl_point = rl_end;
    rl_redisplay();
  }
  rl_callback_handler_remove();
}

void ReadlineOwner::beginPaste() {
  rl_mark = rl_point;
  rl_begin_undo_group();
}

void ReadlineOwner::insertPasted(std::string_view text, bool shown) {
  std::string inserted;
  inserted.reserve(text.size());
  for (char c : text)
    if (c != '\0') inserted += c == '\r' ? '\n' : c;  // as readline's own paste takes them
  rl_insert_text(inserted.c_str());
  if (shown) rl_redisplay();
}

void ReadlineOwner::endPaste(bool shown) {
  rl_end_undo_group();
  if (shown) rl_redisplay();
}

bool ReadlineOwner::searching() const { return RL_ISSTATE(RL_STATE_ISEARCH); }

std::string_view ReadlineOwner::search(std::string_view text) {
  // Readline lays its search prompt out again for each key, in time that grows with the square of
  // the string: a string of more than a few hundred bytes would hold the loop up for seconds.
  constexpr std::size_t kLongestSearch = 256;
  std::size_t end = std::min(text.find_first_of("\r\n"), kLongestSearch);
  if (end < text.size())
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;  // a character's start
  searched_ = text.substr(0, end);
  while (!searched_.empty() && searching() && !failure_) rl_callback_read_char();
  std::string_view left = std::exchange(searched_, {});
  rethrowFailure();
  return left;
}

std::chrono::milliseconds ReadlineOwner::keySequenceTimeout() const {
  const char* value = rl_variable_value("keyseq-timeout");
  char* end = nullptr;
  long ms = value ? std::strtol(value, &end, 10) : 0;
  return std::chrono::milliseconds(end != value && ms > 0 ? ms : 0);
}

void ReadlineOwner::hide() {
  rl_clear_visible_line();
  std::fflush(rl_outstream);
}

void ReadlineOwner::draw(bool newRow) {
  if (newRow) std::fputs("\n", rl_outstream);
  rl_on_new_line();
  rl_forced_update_display();
}

void ReadlineOwner::moveBelowLine() {
  rl_crlf();
  std::fflush(rl_outstream);
}

void ReadlineOwner::followScreenSize(bool shown) {
  if (shown) rl_resize_terminal();
  else rl_reset_screen_size();
}

void ReadlineOwner::retakeTerminal() {
  rl_deprep_terminal();  // the modes found first, then key mode from the ones the shell set
  rl_prep_terminal(variableIsOn("input-meta"));
  keepKeyMode();
}

std::size_t ReadlineOwner::point() const {
  return rl_point > 0 && rl_point <= rl_end ? static_cast<std::size_t>(rl_point) : 0;
}

std::pair<int, int> ReadlineOwner::screenSize() const {
  int rows = 0, columns = 0;
  rl_get_screen_size(&rows, &columns);
  return {rows, columns};
}

std::string_view ReadlineOwner::prompt() const { return rl_display_prompt ? rl_display_prompt : ""; }

std::string_view ReadlineOwner::line() const {
  return rl_line_buffer ? std::string_view(rl_line_buffer, static_cast<std::size_t>(rl_end)) : std::string_view();
}

}  // namespace quorvane::app
