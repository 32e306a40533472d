// The screen the console leaves in a terminal that rewraps its lines at a change of width (tmux,
// run headless): the toolbar across changes of width, and the prompt after the console was
// stopped and continued under a shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/hang_guard.hpp"
#include "support/scratch_dir.hpp"
#include "support/tmux_console.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::ScratchDir;
using testsupport::shellQuoted;
using testsupport::TmuxConsole;

constexpr const char* kMoment = "2026-12-15 11:00";  // a session under way: the quotes move
const std::vector<std::string> kSymbols = {"AAPL", "MSFT", "NVDA", "SPY", "QQQ", "AMZN",
                                           "GOOGL", "META", "TSLA", "IWM", "AMD", "/ES"};

// The console's command line for the shell, on the data folder `data`.
std::string consoleCommand(const std::filesystem::path& data) {
  return shellQuoted(QUORVANE_CONSOLE) + " --data-dir " + shellQuoted(data.string()) + " --sim-time " +
         shellQuoted(kMoment);
}

// Keeps the first `n` symbols as live quotes in `dir`'s data folder for the console's next
// start, through a script run.
bool keepQuotes(const ScratchDir& dir, std::size_t n) {
  if (n == 0) return true;
  std::ofstream add(dir / "add");
  add << "add";
  for (std::size_t i = 0; i < n; ++i) add << " " << kSymbols[i];
  add << "\n";
  add.close();
  std::string run = consoleCommand(dir / "data") + " < " + shellQuoted((dir / "add").string()) + " > /dev/null 2>&1";
  return std::system(run.c_str()) != -1;  // the quotes kept show at the next start
}

// The last line `help` prints.
constexpr const char* kHelpEnd = "help WORD (or WORD? on a line of its own) shows a command's whole help text.";

// The toolbar's items (the connection, then each quote of `n`) that `all` does not show exactly
// once after `help`'s output, or, with no `help`, after the console's start.
std::string itemsNotShownOnce(const std::string& all, std::size_t n, bool help) {
  std::size_t from = 0;
  if (help) {
    from = all.rfind(kHelpEnd);
    if (from == std::string::npos) return "no help output; ";
  }
  std::string text = all.substr(from);
  std::vector<std::string> items{"client 0 connected"};
  for (std::size_t i = 0; i < n; ++i) items.push_back(":" + std::to_string(i) + " ");
  std::string wrong;
  for (const auto& item : items) {
    std::size_t count = 0;
    for (std::size_t at = text.find(item); at != std::string::npos; at = text.find(item, at + 1)) ++count;
    if (count != 1) wrong += "'" + item + "' " + std::to_string(count) + " times; ";
  }
  return wrong;
}

// Waits until the scrollback and the screen show each item of the toolbar once, then for two of
// the toolbar's redraws more, and answers what they show wrongly at last (empty: nothing).
std::string toolbarCopiesLeft(const TmuxConsole& term, std::size_t n, bool help) {
  auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard();
  auto settled = [&] {
    while (std::chrono::steady_clock::now() < deadline) {
      if (itemsNotShownOnce(term.screen(true), n, help).empty()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  if (settled()) {
    std::this_thread::sleep_for(2500ms);  // the toolbar refreshes each second
    if (settled()) return "";
  }
  std::string all = term.screen(true);
  return itemsNotShownOnce(all, n, help) + "in:\n" + all;
}

// How the console's output stands as the width changes.
enum class Output {
  screenFull,  // `help` printed: the prompt on the screen's last row, where a terminal that
               // rewraps pushes the rows above into its scrollback as they take more rows
  nearTop,     // only the start's lines above the toolbar, blank rows below the prompt
};

// Changes of width, each after `pace`, in a terminal that rewraps its lines, leave no copy of the
// toolbar (nor of any of its items) in the scrollback or on the screen, whatever the quotes it
// shows.
void checkWidths(const std::vector<int>& widths, std::chrono::milliseconds pace, Output output = Output::screenFull,
                 const std::vector<std::size_t>& quoteCounts = {0, 1, 4, 12}) {
  if (!TmuxConsole::available()) GTEST_SKIP() << "no tmux on this machine";
  bool help = output == Output::screenFull;
  std::string sequence;
  for (int w : widths) sequence += std::to_string(w) + " ";
  for (std::size_t quotes : quoteCounts) {
    ScratchDir dir;
    ASSERT_TRUE(keepQuotes(dir, quotes)) << quotes;
    TmuxConsole term(dir.path(), "exec " + consoleCommand(dir / "data"), widths.front(), 30);
    ASSERT_TRUE(term.started()) << quotes;
    ASSERT_TRUE(term.waitFor("quorvane> ")) << quotes << term.screen();
    if (quotes) {
      ASSERT_TRUE(term.waitFor(":" + std::to_string(quotes - 1) + " ")) << quotes << term.screen();
    }
    if (help) {
      term.type("help");
      term.press("Enter");
      ASSERT_TRUE(term.waitFor(kHelpEnd)) << quotes << term.screen();
    }
    for (std::size_t i = 1; i < widths.size(); ++i) {
      term.resize(widths[i]);
      std::this_thread::sleep_for(pace);
    }
    EXPECT_EQ(toolbarCopiesLeft(term, quotes, help), "") << quotes << " quotes, widths " << sequence;
    term.type("quit");
    term.press("Enter");
  }
}

// The widths from `from` to `to`, one column at a time, as a window's edge dragged.
std::vector<int> drag(int from, int to) {
  std::vector<int> widths;
  for (int w = from;; w += from < to ? 1 : -1) {
    widths.push_back(w);
    if (w == to) break;
  }
  return widths;
}

// `n` widths between 40 and 120 after `first`, drawn from `seed`.
std::vector<int> randomWidths(unsigned seed, int first, std::size_t n) {
  std::mt19937 draw(seed);
  std::uniform_int_distribution<int> width(40, 120);
  std::vector<int> widths{first};
  for (std::size_t i = 0; i < n; ++i) widths.push_back(width(draw));
  return widths;
}

TEST(TerminalScreen, TheToolbarLeavesNothingBehindAcrossWidths) {
  checkWidths({120, 80, 120, 60, 120}, 1200ms);
}

TEST(TerminalScreen, TheToolbarLeavesNothingBehindAcrossOtherWidths) {
  checkWidths({120, 60, 120, 80, 120, 40, 120}, 1200ms);
}

TEST(TerminalScreen, TheToolbarLeavesNothingBehindADragNarrower) { checkWidths(drag(120, 90), 30ms); }

TEST(TerminalScreen, TheToolbarLeavesNothingBehindADragWider) { checkWidths(drag(90, 120), 30ms); }

TEST(TerminalScreen, TheToolbarLeavesNothingBehindQuickRandomWidths) { checkWidths(randomWidths(7, 120, 12), 20ms); }

TEST(TerminalScreen, TheToolbarLeavesNothingBehindOtherQuickRandomWidths) {
  checkWidths(randomWidths(11, 100, 8), 120ms);
}

TEST(TerminalScreen, TheToolbarLeavesNothingBehindRandomWidthsAtOnce) { checkWidths(randomWidths(23, 80, 10), 0ms); }

// Near the screen's top, the toolbar's rows are kept on the screen while they take more rows at a
// narrower width no more than the rows above them. Twelve quotes take three rows more at 80
// columns than the two rows of the start above them: a terminal that rewraps pushes the toolbar's
// top into its scrollback, which no program reaches; they are left out.
TEST(TerminalScreen, TheToolbarLeavesNothingBehindNearTheTop) {
  checkWidths({120, 80, 120, 60, 120}, 1200ms, Output::nearTop, {0, 1, 4});
}

TEST(TerminalScreen, TheToolbarLeavesNothingBehindNearTheTopAcrossOtherWidths) {
  checkWidths({120, 60, 120, 80, 120, 40, 120}, 1200ms, Output::nearTop, {0, 1});
}

TEST(TerminalScreen, TheToolbarLeavesNothingBehindADragNearTheTop) {
  checkWidths(drag(120, 90), 30ms, Output::nearTop, {0, 1, 4});
}

// Under an interactive bash, Ctrl-Z and then `fg`: the console draws the toolbar and the prompt
// afresh below what the shell printed (its `fg` line and the job's command), erasing none of it,
// while the toolbar follows the market.
TEST(TerminalScreen, AfterFgThePromptIsDrawnBelowTheShellsLines) {
  if (!TmuxConsole::available()) GTEST_SKIP() << "no tmux on this machine";
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash on this machine";
  ScratchDir dir;
  ASSERT_TRUE(keepQuotes(dir, 4));
  std::ofstream(dir / "shellrc") << "PS1='shell> '\n";
  TmuxConsole term(dir.path(), "exec bash --noprofile --rcfile " + shellQuoted((dir / "shellrc").string()) + " -i", 80,
                   30);
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.waitFor("shell> ")) << term.screen();
  term.type(consoleCommand(dir / "data"));
  term.press("Enter");
  ASSERT_TRUE(term.waitFor("quorvane> ")) << term.screen();
  ASSERT_TRUE(term.waitFor(":3 ")) << term.screen();
  term.press("C-z");
  ASSERT_TRUE(term.waitFor("Stopped")) << term.screen();
  ASSERT_TRUE(term.waitFor("shell> ")) << term.screen();
  term.type("fg");
  term.press("Enter");
  ASSERT_TRUE(term.waitFor("shell> fg\n")) << term.screen();
  std::this_thread::sleep_for(2500ms);  // the toolbar refreshes each second
  ASSERT_TRUE(term.waitFor("quorvane> ")) << term.screen();
  std::string shown = term.screen();
  std::size_t fg = shown.find("shell> fg\n");
  ASSERT_NE(fg, std::string::npos) << shown;
  std::size_t command = fg + std::string("shell> fg\n").size();
  EXPECT_NE(shown.substr(command, shown.find('\n', command) - command).find("--data-dir"), std::string::npos)
      << "the job's command is not right below the fg line:\n" << shown;
  std::string below = shown.substr(command);
  std::size_t toolbar = below.find("client 0 connected");
  EXPECT_NE(toolbar, std::string::npos) << shown;
  EXPECT_NE(below.find("quorvane> ", toolbar), std::string::npos) << shown;
  EXPECT_NE(shown.find("Stopped"), std::string::npos) << shown;
  term.type("quit");
  term.press("Enter");
  EXPECT_TRUE(term.waitFor("Done!")) << term.screen();
}

}  // namespace
