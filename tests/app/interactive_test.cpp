// The interactive console on a pseudo-terminal, typed at as a person would: Tab completes
// command words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/history_file.hpp"
#include "support/hang_guard.hpp"
#include "support/live_console.hpp"
#include "support/local_http.hpp"
#include "support/open_flags.hpp"
#include "support/pty_console.hpp"
#include "support/scratch_dir.hpp"
#include "support/silent_service.hpp"

namespace {

using namespace std::chrono_literals;

using testsupport::PtyConsole;

TEST(Interactive, TabCompletesCommandWords) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();

  // One Tab fills in what the words share ("grp"), the next one that adds nothing lists them, as
  // in bash; the line goes on from "grp".
  t.type("gr\t\t\t");
  ASSERT_TRUE(t.waitFor("quorvane> grp")) << ::testing::PrintToString(t.rest());
  for (const char* word : {"grpdrop", "grperase", "grpfreeze", "grpjoin", "grpstash"})
    EXPECT_NE(t.skipped().find(word), std::string::npos) << word << " in " << ::testing::PrintToString(t.skipped());
  t.type("drop\r");
  EXPECT_TRUE(t.waitFor("error: grpdrop: missing argument: group")) << ::testing::PrintToString(t.rest());

  // A single match is completed with a blank after it, and the line runs as typed.
  t.type("straddl\t\r");
  EXPECT_TRUE(t.waitFor("usage: straddle <symbol> <widths...>")) << t.rest();

  // The word after help completes too.
  t.type("help rem\t\r");
  EXPECT_TRUE(t.waitFor("Aliases of remove: rm")) << t.rest();

  t.type("\x04");  // end of input
  EXPECT_EQ(t.status(), 0);
}

// What a script run of the same line prints on standard output.
std::string scriptOutput(const testsupport::ScratchDir& dir, const std::string& line, const std::string& options) {
  std::ofstream(dir / "line") << line << "\n";
  std::string cmd = "timeout 60 '" + std::string(QUORVANE_CONSOLE) + "' --data-dir '" + (dir / "script").string() +
                    "' " + options + " < '" + (dir / "line").string() + "' > '" + (dir / "out").string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(dir / "out");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A result of megabytes reaches the terminal whole, while the person reads it as it comes, and
// the session goes on: the next result prints and the prompt comes back.
TEST(Interactive, ALongResultPrintsInFullAndTheSessionGoesOn) {
  testsupport::ScratchDir dir;
  const std::string line = "barseries SPY 2025-05-12 2025-06-13 1m";  // past bars: the same on every run
  std::string expected = scriptOutput(dir, line, "--sim-time '2026-12-15 11:00'");
  ASSERT_GE(expected.size(), 2'000'000u);
  PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();

  t.type(line + "\r");
  ASSERT_TRUE(t.waitFor(line + "\n")) << t.rest();  // the echo
  ASSERT_TRUE(t.waitFor("quorvane> ", 2 * testsupport::hangGuard())) << t.rest();
  // The command's log line, the result, then the toolbar.
  const std::string& shown = t.skipped();
  EXPECT_NE(shown.find(expected), std::string::npos)
      << shown.size() << " bytes shown, ending with " << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 500));

  t.type("add MSFT\r");
  EXPECT_TRUE(t.waitFor("{\n  \"added\": [\"MSFT\"],\n  \"failed\": []\n}\n")) << t.rest();
  EXPECT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  // The terminal's open file, shared by standard input, output and error, stays blocking: waiting
  // for keys never made it non-blocking.
  int flags = testsupport::openFlags(t.pid(), STDOUT_FILENO);
  ASSERT_GE(flags, 0);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_EQ(t.end(), 0);
}

// A line of any length typed or pasted at the prompt runs, goes into the history, is recalled,
// and is there again after a restart.
TEST(Interactive, ALineOfAnyLengthRunsAndIsRecalled) {
  testsupport::ScratchDir dir;
  const std::string data = (dir / "data").string();
  std::string longest;
  {
    PtyConsole t(data);
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    for (std::size_t length : {900u, 1'000u, 5'500u, 100'000u}) {
      longest = std::string(length, 'y');
      t.paste("set v " + longest + "\r");
      ASSERT_TRUE(t.waitFor("\"v\": \"" + longest + "\"")) << length << ": " << t.rest();
      ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    }
    t.type("set w 1\r");
    ASSERT_TRUE(t.waitFor("\"w\": 1")) << t.rest();
    ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    // Two lines back is the longest; changed at its end, it runs as shown.
    t.type("\x1b[A\x1b[A\x7fz\r");
    ASSERT_TRUE(t.waitFor("\"v\": \"" + longest.substr(1) + "z\"")) << t.rest();
    ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    EXPECT_EQ(t.end("quit\r"), 0);
  }
  // The next session loads it: three lines back (quit, the changed line, set w).
  PtyConsole t(data);
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("\x1b[A\x1b[A\x1b[A\x1b[A\r");
  EXPECT_TRUE(t.waitFor("\"v\": \"" + longest + "\"")) << t.rest();
  EXPECT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// A history file the console's earlier editor wrote (escaped blanks and bytes) comes back as
// the lines it holds, and the file goes on in the new form.
TEST(Interactive, AHistoryFileOfTheEarlierEditorIsRecalled) {
  testsupport::ScratchDir dir;
  std::filesystem::create_directories(dir / "data");
  std::ofstream(dir / "data" / "history") << "_HiStOrY_V2_\nset\\040a\\040one\nset\\040b\\040h\\M-C\\M-)llo\n"
                                          << "set\\040c\\040\\M-b\\M^B\\M-,\n";
  {
    PtyConsole t((dir / "data").string());
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    // Three back each time: the line run is added last.
    for (const char* shown : {"\"a\": \"one\"", "\"b\": \"h\xc3\xa9llo\"", "\"c\": \"\xe2\x82\xac\""}) {
      t.type("\x1b[A\x1b[A\x1b[A\r");
      EXPECT_TRUE(t.waitFor(shown)) << shown << ": " << t.rest();
      ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    }
    EXPECT_EQ(t.end("quit\r"), 0);
  }
  std::ifstream in(dir / "data" / "history");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, quorvane::app::kHistoryMark);
  auto kept = quorvane::app::historyEntries((dir / "data" / "history").string());
  ASSERT_EQ(kept.size(), 7u);
  EXPECT_EQ(kept.front(), "set a one");
}

// The editor's keys, bash's, work on a line of any length: a repeat count (Esc, digits, a key),
// cutting and putting back, moving within it, undoing.
TEST(Interactive, EditingKeysWorkOnALineOfAnyLength) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  struct Case {
    const char* name;
    std::string keys;
    std::string shown;
  } cases[] = {
      {"a count", "set v \x1b" "2000x\r", "\"v\": \"" + std::string(2000, 'x') + "\""},
      {"a count, then backspaces", "set v \x1b" "6000x" + std::string(200, '\x7f') + "\r",
       "\"v\": \"" + std::string(5800, 'x') + "\""},
      {"an arrow key past a long line", "set v " + std::string(3000, 'q') + "\x1b[D\x1b[Cr\r",
       "\"v\": \"" + std::string(3000, 'q') + "r\""},
      // Cut, then put back twice after the text typed in front.
      {"Ctrl-A Ctrl-K Ctrl-Y", "hello\x01\x0bset k1 \x19\x19\r", "\"k1\": \"hellohello\""},
      {"Ctrl-U Ctrl-Y", "world\x15set k2 \x19\x19\r", "\"k2\": \"worldworld\""},
      {"a word cut and put back twice", "set k3 ab\x17\x19\x19\r", "\"k3\": \"abab\""},
      // As in bash: Ctrl-U cuts back to the line's start, Ctrl-_ undoes, Ctrl-Space sets the
      // mark, a quoted Ctrl-D is text, a base letter and its combining accent move together, and
      // a pasted block of lines waits for Enter, then runs its lines in order.
      {"Ctrl-U before the cursor", "junk set u 1\x01\x1b" "f\x1b[C\x15\r", "\"u\": 1"},
      {"Ctrl-_", "set w 1\x17\x1f\r", "\"w\": 1"},  // the cut undone
      {"Ctrl-Space on an empty line", std::string(1, '\0') + "set m1 1\r", "\"m1\": 1"},
      {"Ctrl-Space in a line", "set m2 12\x1b[D" + std::string(1, '\0') + "\r", "\"m2\": 12"},
      {"Ctrl-V Ctrl-D on an empty line", "\x16\x04\x7fset q 1\r", "\"q\": 1"},
      {"Ctrl-V Ctrl-D in a line", "set q2 a\x16\x04" "b\r", "\"q2\": \"a\\u0004b\""},
      {"a combining accent", "set e ae\xcc\x81\x1b[DX\r", "\"e\": \"aXe\xcc\x81\""},
      {"a pasted block", "\x1b[200~set p1 1\rset p2 2\x1b[201~\r", "\"p1\": 1\n}\n{\n  \"p2\": 2"},
  };
  for (const auto& c : cases) {
    t.paste(c.keys);
    EXPECT_TRUE(t.waitFor(c.shown)) << c.name << ": " << t.rest();
    ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
  }
  EXPECT_EQ(t.end("quit\r"), 0);
}

// A moment `ahead` on the simulated clock of a session started at 11:00 at `simStart`, which runs
// at the host clock's pace, as plannew reads it.
std::string dueIn(std::chrono::steady_clock::time_point simStart, std::chrono::seconds ahead) {
  auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - simStart) + ahead;
  char when[32];
  std::snprintf(when, sizeof when, "2026-12-15 %02d:%02d:%02d", static_cast<int>(11 + after.count() / 3600),
                static_cast<int>(after.count() / 60 % 60), static_cast<int>(after.count() % 60));
  return when;
}

// A console started at 11:00 on a Tuesday of the simulated market, which runs at the host
// clock's pace, at its prompt.
struct MarketConsole {
  // `env` as for PtyConsole.
  explicit MarketConsole(std::vector<std::string> env = {})
      : t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"}, std::move(env)) {}

  testsupport::ScratchDir dir;
  PtyConsole t;
  std::chrono::steady_clock::time_point simStart;  // no earlier than the simulated 11:00:00

  ::testing::AssertionResult prompted() {
    if (!t.waitFor("Simulated time starts at 2026-12-15 11:00 US/Eastern"))
      return ::testing::AssertionFailure() << "no start in " << t.rest();
    simStart = std::chrono::steady_clock::now();
    if (!t.waitFor("quorvane> ")) return ::testing::AssertionFailure() << "no prompt in " << t.rest();
    return ::testing::AssertionSuccess();
  }
  // Schedules `line` as event `name` due `ahead` from now, and waits for the prompt.
  ::testing::AssertionResult schedule(const std::string& name, const std::string& line, std::chrono::seconds ahead) {
    t.type("plannew " + name + " \"" + dueIn(simStart, ahead) + "\" \"" + line + "\"\r");
    if (!t.waitFor("quorvane> ")) return ::testing::AssertionFailure() << "no prompt after plannew in " << t.rest();
    return ::testing::AssertionSuccess();
  }
};

// A key sequence left half typed holds nothing up: with Esc, Ctrl-R, Ctrl-V or a repeat count
// waiting for the rest, a scheduled line runs when it is due and the toolbar follows the market;
// the sequence then ends as typed. One console for each, side by side.
TEST(Interactive, AHalfTypedKeyHoldsNothingUp) {
  struct Case {
    const char* name;
    std::string pending;  // typed, then left waiting
    std::string rest;     // ends it and the line
    std::string shown;
  } cases[] = {
      {"Esc", "set k1 ab\x1b", "b\x1b" "f1\r", "\"k1\": \"ab1\""},
      {"Ctrl-R", "set k2 x\x12", "\x07\r", "\"k2\": \"x\""},
      {"Ctrl-V", "set k3 a\x16", "b\r", "\"k3\": \"ab\""},
      {"a repeat count", "set k4 \x1b" "3", "z\r", "\"k4\": \"zzz\""},
  };
  std::vector<std::unique_ptr<MarketConsole>> consoles;
  for (std::size_t i = 0; i < std::size(cases); ++i) consoles.push_back(std::make_unique<MarketConsole>());
  if (!consoles.front()->t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    MarketConsole& m = *consoles[i];
    ASSERT_TRUE(m.prompted()) << c.name;
    ASSERT_TRUE(m.t.run("add AAPL", ":0 AAPL ")) << c.name;
    ASSERT_TRUE(m.schedule("ev", "set ran 1", std::chrono::seconds(2))) << c.name;
    m.t.type(c.pending);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    PtyConsole& t = consoles[i]->t;
    EXPECT_TRUE(t.waitFor("[ev :: set ran 1] Completed UR CMD!")) << c.name << ": " << t.rest();
    EXPECT_TRUE(t.waitFor(":0 AAPL ")) << c.name << ": the toolbar, " << t.rest();  // drawn again meanwhile
    t.type(c.rest);
    EXPECT_TRUE(t.waitFor(c.shown)) << c.name << ": " << t.rest();
    ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
    EXPECT_EQ(t.end(), 0) << c.name;
  }
}

// A bracketed paste stays a paste until its end marker comes, however long its text pauses on
// the way: its line breaks are text, shown in the line, and its lines run at Enter, in order.
TEST(Interactive, APasteThatPausesRunsOnlyAtEnter) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("\x1b[200~set p1 1\r");
  ASSERT_TRUE(t.waitFor("set p1 1\n")) << t.rest();  // in the line, unfinished
  std::this_thread::sleep_for(700ms);  // a slow link's pause, longer than the rest of a key is waited for
  t.type("set p2 2\r\x1b[201~");
  t.type("set p3 3");
  ASSERT_TRUE(t.waitFor("set p2 2\nset p3 3")) << t.rest();
  EXPECT_EQ(t.skipped().find("\"p1\""), std::string::npos) << t.skipped();
  t.type("\r");
  EXPECT_TRUE(t.waitFor("\"p1\": 1")) << t.rest();
  EXPECT_TRUE(t.waitFor("\"p2\": 2")) << t.rest();
  EXPECT_TRUE(t.waitFor("\"p3\": 3")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// A paste is never taken as keys, whatever it follows: during a search it goes into the search
// string, after Ctrl-V or Esc into the line, and no line runs before Enter.
TEST(Interactive, APasteRunsNothingWhateverItFollows) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  ASSERT_TRUE(t.run("set p 0", "\"p\": 0"));  // a line for the search to find
  struct Case {
    const char* name;
    std::string before;  // typed before the paste
    const char* shown;   // once the paste is taken
  } cases[] = {
      {"a search", "\x12set", "failed reverse-i-search"},
      {"Ctrl-V", "set k \x16", "set p2 2"},
      {"Esc", "set k \x1b", "set p2 2"},
  };
  const std::string pasted = "\x1b[200~set p1 1\nset p2 2\n\x1b[201~";
  for (const auto& c : cases) {
    t.type(c.before);
    t.type(pasted);
    ASSERT_TRUE(t.waitFor(c.shown)) << c.name << ": " << t.rest();
    // Whatever is half typed is left, the line cleared, and the next line runs.
    t.type("\x07\x15set after 1\r");
    ASSERT_TRUE(t.waitFor("\"after\": 1")) << c.name << ": " << t.rest();
    for (const char* ran : {"\"p\"", "\"p1\"", "\"p2\"", "\"k\"", "error"})
      EXPECT_EQ(t.skipped().find(ran), std::string::npos) << c.name << ": " << ran << " in " << t.skipped();
    ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
  }
  EXPECT_EQ(t.end(), 0);
}

// A paste's start marker sent apart by a slow link, its first Esc taken as a key after
// keyseq-timeout, still starts a paste, whatever key came
// before it: nothing of it runs, the order line in it included.
TEST(Interactive, APasteWhoseStartCameApartRunsNothing) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  struct Case {
    const char* name;
    std::string before;  // typed 0.1 s before the paste's first Esc
  } cases[] = {
      {"Esc", "set k \x1b"},
      {"Ctrl-V", "set k \x16"},
      {"Ctrl-X", "set k \x18"},
      {"Ctrl-R", "\x12"},
  };
  int n = 0;
  for (const auto& c : cases) {
    t.type(c.before);
    std::this_thread::sleep_for(100ms);
    auto esc = std::chrono::steady_clock::now();
    t.type("\x1b");
    std::this_thread::sleep_until(esc + 700ms);  // past keyseq-timeout: the Esc is taken as a key
    t.type("[200~set pz 1\rbuy AAPL 1 LMT @ 150.00\r\x1b[201~");
    ASSERT_TRUE(t.waitFor("buy AAPL 1 LMT @ 150.00")) << c.name << ": " << t.rest();
    const std::string sync = "\"n\": " + std::to_string(++n);
    t.type("\x07\x15set n " + std::to_string(n) + "\r");
    ASSERT_TRUE(t.waitFor(sync)) << c.name << ": " << t.rest();
    for (const char* ran : {"\"pz\"", "Placed", "error"})
      EXPECT_EQ(t.skipped().find(ran), std::string::npos) << c.name << ": " << ran << " in " << t.skipped();
    ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
  }
  EXPECT_EQ(t.end(), 0);
}

// A service whose answers each wait for a release of their own: a line that asks it runs until
// the test lets it end.
class HeldService {
 public:
  HeldService() {
    srv_.route("*", ".*", [this](const testsupport::Request&, testsupport::Response& res) {
      std::unique_lock lock(mu_);
      int ticket = ++asked_;
      cv_.notify_all();
      cv_.wait_for(lock, 4 * testsupport::hangGuard(), [&] { return released_ >= ticket; });
      res.setContent("late", "text/plain");
    });
    srv_.start();
  }
  ~HeldService() {
    releaseAll();
    srv_.stop();
  }
  std::string url() const { return srv_.url(); }
  std::vector<std::string> env(const std::filesystem::path& cache) const {
    return {"QUORVANE_SEC_URL=" + url(), "QUORVANE_SEC_DATA_URL=" + url(), "QUORVANE_SEC_CACHE=" + cache.string()};
  }
  // Waits until `n` requests came in all.
  bool waitForRequests(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testsupport::hangGuard(), [&] { return asked_ >= n; });
  }
  void releaseOne() {
    std::lock_guard lock(mu_);
    ++released_;
    cv_.notify_all();
  }
  void releaseAll() {
    std::lock_guard lock(mu_);
    released_ = 1 << 30;
    cv_.notify_all();
  }

 private:
  testsupport::LocalHttpServer srv_;
  std::mutex mu_;
  std::condition_variable cv_;
  int asked_ = 0;
  int released_ = 0;
};

// An inputrc that waits 50 ms for the rest of a key sequence, so that a stall is quickly longer.
constexpr int kShortKeyseqTimeout = 50;
std::vector<std::string> shortKeyseqTimeout(const testsupport::ScratchDir& dir) {
  std::ofstream(dir / "inputrc") << "set keyseq-timeout " << kShortKeyseqTimeout << "\n";
  return {"INPUTRC=" + (dir / "inputrc").string()};
}

// Every control character is text inside a paste, at its start, in its middle and before a line
// break, whenever the paste comes: at the prompt, while a line runs, and resuming after a stall
// longer than keyseq-timeout (the byte first of what resumes). None ends the paste, sends a
// signal or pauses the display, and neither the order line nor the set line pasted after it runs
// before Enter; the line shows each as readline shows a control character (a NUL is dropped, a
// tab is blanks, a line break breaks the line).
TEST(Interactive, EveryControlCharacterInAPasteIsTextWheneverItComes) {
  enum class When { atThePrompt, whileALineRuns, afterAStall };
  std::vector<char> bytes;
  for (int c = 0; c < 0x20; ++c) bytes.push_back(static_cast<char>(c));
  bytes.push_back('\x7f');
  for (When when : {When::atThePrompt, When::whileALineRuns, When::afterAStall}) {
    const char* whenName = when == When::atThePrompt ? "at the prompt" : when == When::whileALineRuns ? "while a line runs" : "after a stall";
    testsupport::ScratchDir dir;
    HeldService sec;
    auto env = sec.env(dir / "sec");
    for (auto& e : shortKeyseqTimeout(dir)) env.push_back(e);
    PtyConsole t((dir / "data").string(), {}, env);
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    int n = 0;
    for (char b : bytes) {
      const std::string name = std::string(whenName) + ", byte " + std::to_string(static_cast<int>(b));
      const std::string one(1, b);
      const std::string start = "\x1b[200~" + one + "zq";
      const std::string rest = one + "note " + one + "\rset pz 1\rbuy AAPL 1 LMT @ 150.00\r\x1b[201~";
      if (when == When::whileALineRuns) {
        t.type("investors 1067983\r");
        ASSERT_TRUE(sec.waitForRequests(n + 1)) << name;
        t.paste(start + rest);
        EXPECT_TRUE(t.keysRead()) << name;  // read while the line runs
        sec.releaseOne();
        ASSERT_TRUE(t.waitFor("quorvane> ")) << name << ": " << t.rest();
      } else if (when == When::afterAStall) {
        t.type(start);
        EXPECT_TRUE(t.keysRead()) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kShortKeyseqTimeout));
        t.type(rest);  // one write: the byte comes with the rest
      } else {
        t.paste(start + rest);
      }
      std::string shown;
      if (b == '\0') {
        shown = "zqnote ";
      } else if (b != '\t' && b != '\n' && b != '\r') {
        const std::string caret = std::string("^") + (b == '\x7f' ? '?' : static_cast<char>(b + 0x40));
        shown = caret + "zq" + caret + "note " + caret;
      }
      if (!shown.empty()) {
        EXPECT_TRUE(t.waitFor(shown)) << name << ": " << t.rest();
      }
      ASSERT_TRUE(t.waitFor("set pz 1")) << name << ": " << t.rest();
      ASSERT_TRUE(t.waitFor("buy AAPL 1 LMT @ 150.00")) << name << ": " << t.rest();
      const std::string sync = "\"n\": " + std::to_string(++n);
      t.type("\x07\x15set n " + std::to_string(n) + "\r");
      ASSERT_TRUE(t.waitFor(sync)) << name << ": " << t.rest();
      for (const char* ran : {"Placed", "error", "zq", "\"pz\""})
        EXPECT_EQ(t.skipped().find(ran), std::string::npos) << name << ": " << ran << " in " << t.skipped();
      ASSERT_TRUE(t.waitFor("quorvane> ")) << name << ": " << t.rest();
    }
    EXPECT_EQ(t.raw().find("Placed"), std::string::npos) << whenName;
    EXPECT_EQ(t.end(), 0) << whenName;
  }
}

// Typed alone at the prompt, Ctrl-\\ does nothing and Ctrl-Z puts nothing into the line (the
// console here runs in a process group no shell waits on, which the system never stops): the
// session goes on with the keys typed after them.
TEST(Interactive, CtrlZAndCtrlBackslashTypedAloneAreNoText) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("set q a\x1c");
  ASSERT_TRUE(t.run("b", "\"q\": \"ab\""));
  t.type("set z a\x1a");
  ASSERT_TRUE(t.run("b", "\"z\": \"ab\""));
  EXPECT_EQ(t.end(), 0);
}

// The keys the terminal would act on itself, typed alone, act as ever, at the prompt and while a
// line runs, the console reading them (the terminal turns none into a signal or a pause, and
// flushes nothing): Ctrl-C ends the session (status 0) and nothing typed before it runs; Ctrl-Z
// (the console here leads its session, and the system never stops it) and Ctrl-\ change
// nothing; Ctrl-S holds what is printed until Ctrl-Q. The terminal's modes are then as before.
TEST(Interactive, KeysTheTerminalWouldActOnActAsEverTypedAlone) {
  enum class Key { ctrlC, ctrlZ, ctrlBackslash, ctrlS };
  struct Case {
    const char* name;
    Key key;
    bool whileALineRuns;
  };
  std::vector<Case> cases;
  for (bool running : {false, true}) {
    cases.push_back({"Ctrl-C", Key::ctrlC, running});
    cases.push_back({"Ctrl-Z", Key::ctrlZ, running});
    cases.push_back({"Ctrl-\\", Key::ctrlBackslash, running});
    cases.push_back({"Ctrl-S, Ctrl-Q", Key::ctrlS, running});
  }
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + (c.whileALineRuns ? " while a line runs" : " at the prompt");
    testsupport::ScratchDir dir;
    HeldService sec;
    PtyConsole t((dir / "data").string(), {}, sec.env(dir / "sec"));
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << name << ": " << t.rest();
    if (c.whileALineRuns) {
      t.type("investors 1067983\r");
      ASSERT_TRUE(sec.waitForRequests(1)) << name;
      termios modes = t.modes();
      EXPECT_EQ(modes.c_lflag & ISIG, 0u) << name;
      EXPECT_EQ(modes.c_iflag & IXON, 0u) << name;
    }
    // The line's end, or the prompt's line, as shown once printed.
    const std::string shown = c.whileALineRuns ? "error: investors 1067983" : "\"s\": 1";
    switch (c.key) {
      case Key::ctrlC:
        // Typed ahead while the line runs, or into the prompt's line.
        t.type(c.whileALineRuns ? "buy AAPL 1 LMT @ 150.00\r" : "buy AAPL 1 LMT @ 150.00");
        ASSERT_TRUE(t.keysRead()) << name;
        t.type("\x03");
        t.keysRead();  // the line's answer comes only once the Ctrl-C was taken
        sec.releaseOne();
        EXPECT_EQ(t.status(), 0) << name << ": " << t.rest();
        EXPECT_EQ(t.raw().find("Placed"), std::string::npos) << name;
        break;
      case Key::ctrlZ:
      case Key::ctrlBackslash:
        t.type(c.key == Key::ctrlZ ? "\x1a" : "\x1c");
        ASSERT_TRUE(t.keysRead()) << name;
        t.type("set s 1\r");
        sec.releaseOne();
        EXPECT_TRUE(t.waitFor("\"s\": 1")) << name << ": " << t.rest();
        EXPECT_EQ(t.end(), 0) << name;
        break;
      case Key::ctrlS:
        t.type("\x13");
        ASSERT_TRUE(t.keysRead()) << name;
        if (!c.whileALineRuns) t.type("set s 1\r");
        sec.releaseOne();
        EXPECT_FALSE(t.waitFor(shown, 300ms)) << name << ": shown while paused";
        t.type("\x11");
        EXPECT_TRUE(t.waitFor(shown)) << name << ": " << t.rest();
        EXPECT_TRUE(t.waitFor("quorvane> ")) << name << ": " << t.rest();
        EXPECT_EQ(t.end(), 0) << name;
        break;
    }
    EXPECT_TRUE(testsupport::sameModes(t.modes(), testsupport::untouchedModes())) << name;
  }
}

// The console run as a job of an interactive bash on the terminal: the shell prints its prompt
// `kShellPrompt`; the console's command line is in the file `command` of the test's folder.
constexpr const char* kShellPrompt = "shell> ";
class ShellConsole {
 public:
  // `env` as for PtyConsole.
  explicit ShellConsole(const testsupport::ScratchDir& dir, std::vector<std::string> env) : dir_(dir) {
    const auto wrapper = dir / "shell";
    std::ofstream(dir / "shellrc") << "PS1='" << kShellPrompt << "'\n";
    std::ofstream(wrapper) << "#!/bin/bash\nprintf '%q ' \"$@\" > \"$(dirname \"$0\")/command\"\n"
                           << "exec bash --noprofile --rcfile \"$(dirname \"$0\")/shellrc\" -i\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms(0755));
    const char* was = std::getenv("QUORVANE_TEST_CONSOLE_WRAPPER");
    const std::string before = was ? was : "";
    ::setenv("QUORVANE_TEST_CONSOLE_WRAPPER", (wrapper.string() + " " + before).c_str(), 1);
    t = std::make_unique<PtyConsole>((dir / "data").string(), std::vector<std::string>{}, std::move(env));
    if (was) ::setenv("QUORVANE_TEST_CONSOLE_WRAPPER", before.c_str(), 1);
    else ::unsetenv("QUORVANE_TEST_CONSOLE_WRAPPER");
  }
  // Records the terminal's modes as `stty -a` shows them at the shell's prompt into `file`.
  ::testing::AssertionResult stty(const std::string& file) {
    t->type("stty -a > '" + (dir_ / file).string() + "'\r");
    if (!t->waitFor(kShellPrompt)) return ::testing::AssertionFailure() << "no prompt after stty in " << t->rest();
    return ::testing::AssertionSuccess();
  }
  // Runs the console from the shell's prompt, its status printed after it.
  void startConsole() { t->type("eval \"$(cat '" + (dir_ / "command").string() + "')\"; echo \"status=$?\"\r"); }

  const testsupport::ScratchDir& dir_;
  std::unique_ptr<PtyConsole> t;
};

// Under an interactive bash, the console in a process group of its own, the keys the terminal
// would act on act as ever when typed alone, and are text inside a paste that comes while a line
// runs: Ctrl-Z stops the console and `fg` draws its prompt again; Ctrl-C ends it with status 0;
// pasted, none of them stops or ends it, and the shell runs none of the pasted lines. `stty -a`
// shows the same modes after the console as before it.
TEST(Interactive, UnderAShellTheKeysActAsEver) {
  struct Case {
    const char* name;
    std::string keys;  // typed alone, or pasted with lines after them
    bool pasted;
    bool whileALineRuns;
  } cases[] = {
      {"Ctrl-Z at the prompt", "\x1a", false, false},
      {"Ctrl-Z while a line runs", "\x1a", false, true},
      {"Ctrl-C while a line runs", "\x03", false, true},
      {"Ctrl-C pasted while a line runs", "\x03", true, true},
      {"Ctrl-Z pasted while a line runs", "\x1a", true, true},
      {"Ctrl-\\ pasted while a line runs", "\x1c", true, true},
  };
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash on this machine";
  for (const auto& c : cases) {
    testsupport::ScratchDir dir;
    HeldService sec;
    ShellConsole shell(dir, sec.env(dir / "sec"));
    PtyConsole& t = *shell.t;
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor(kShellPrompt)) << c.name << ": " << t.rest();
    ASSERT_TRUE(shell.stty("before")) << c.name;
    shell.startConsole();
    ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
    if (c.whileALineRuns) {
      t.type("investors 1067983\r");
      ASSERT_TRUE(sec.waitForRequests(1)) << c.name;
    }
    if (c.pasted) {
      t.paste("\x1b[200~zq a" + c.keys + "set pzR 1\rbuy AAPL 1 LMT @ 150.00\r\x1b[201~");
      EXPECT_TRUE(t.keysRead()) << c.name;
      sec.releaseOne();
      ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
      ASSERT_TRUE(t.waitFor("buy AAPL 1 LMT @ 150.00")) << c.name << ": " << t.rest();
      t.type("\x07\x15quit\r");
    } else if (c.keys == "\x1a") {
      t.type(c.keys);
      ASSERT_TRUE(t.waitFor("Stopped")) << c.name << ": " << t.rest();
      ASSERT_TRUE(t.waitFor(kShellPrompt)) << c.name << ": " << t.rest();
      t.type("fg\r");
      sec.releaseOne();
      ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
      ASSERT_TRUE(t.run("set z 1", "\"z\": 1")) << c.name;
      t.type("quit\r");
    } else {
      t.type(c.keys);
      sec.releaseOne();
    }
    // A job stopped once ends the shell's list there: its status is not printed.
    ASSERT_TRUE(t.waitFor(c.pasted || c.keys != "\x1a" ? "status=0" : "Done!")) << c.name << ": " << t.rest();
    ASSERT_TRUE(t.waitFor(kShellPrompt)) << c.name << ": " << t.rest();
    ASSERT_TRUE(shell.stty("after")) << c.name;
    EXPECT_EQ(testsupport::slurp(dir / "after"), testsupport::slurp(dir / "before")) << c.name;
    for (const char* ran : {"Placed", "\"pzR\"", "command not found"})
      EXPECT_EQ(t.raw().find(ran), std::string::npos) << c.name << ": " << ran;
    EXPECT_EQ(t.end("exit\r"), 0) << c.name;
  }
}

// A long paste during a search is taken at once: the line typed after it runs.
TEST(Interactive, ALongPasteDuringASearchHoldsNothingUp) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("\x12");
  t.paste("\x1b[200~" + std::string(50'000, 'x') + "\x1b[201~");
  ASSERT_TRUE(t.run("\x07set after 1", "\"after\": 1"));
  EXPECT_EQ(t.end(), 0);
}

// Ctrl-G typed alone once a paste whose end marker never comes stopped coming ends it: its text
// stays in the line, nothing runs, and Enter then runs its lines.
TEST(Interactive, CtrlGEndsAPasteWhoseEndNeverComes) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string(), {}, shortKeyseqTimeout(dir));
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("\x1b[200~set g 1\rset h 2");
  ASSERT_TRUE(t.waitFor("set h 2")) << t.rest();
  ASSERT_TRUE(t.keysRead());
  // The paste stopped coming, for longer than keyseq-timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kShortKeyseqTimeout));
  t.type("\x07");  // typed alone, after the paste
  ASSERT_TRUE(t.keysRead());
  t.type("3\r");
  if (!t.waitFor("\"g\": 1")) {
    // Read with the keys after it, the Ctrl-G was text: the machine was too busy to tell a key.
    if (t.raw().find("^G3") != std::string::npos) GTEST_SKIP() << "the Ctrl-G was read with the keys after it";
    FAIL() << t.rest();
  }
  EXPECT_TRUE(t.waitFor("\"h\": 23")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// Ctrl-G typed alone once a paste stopped coming ends it while a line runs as at the prompt: the
// keys wait for the prompt, which puts the paste's text in the line, and Enter typed after the
// Ctrl-G runs its lines.
TEST(Interactive, CtrlGEndsAStalledPasteWhileALineRuns) {
  testsupport::ScratchDir dir;
  HeldService sec;
  std::vector<std::string> env = sec.env(dir / "sec");
  for (auto& e : shortKeyseqTimeout(dir)) env.push_back(e);
  PtyConsole t((dir / "data").string(), {}, env);
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("investors 1067983\r");
  ASSERT_TRUE(sec.waitForRequests(1));
  t.type("\x1b[200~set g 1\rset h 2");
  ASSERT_TRUE(t.keysRead());
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kShortKeyseqTimeout));
  t.type("\x07");  // typed alone, after the paste
  ASSERT_TRUE(t.keysRead());
  t.type("3\r");
  ASSERT_TRUE(t.keysRead());
  sec.releaseOne();
  if (!t.waitFor("\"g\": 1")) {
    // Read with the keys after it, the Ctrl-G was text: the machine was too busy to tell a key.
    if (t.raw().find("^G3") != std::string::npos) GTEST_SKIP() << "the Ctrl-G was read with the keys after it";
    FAIL() << t.rest();
  }
  EXPECT_TRUE(t.waitFor("\"h\": 23")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.raw().find("^G"), std::string::npos);
  EXPECT_EQ(t.end(), 0);
}

// A paste whose text comes slowly holds nothing up: a scheduled line runs when it is due while
// the paste is still coming, and the paste then ends as pasted.
TEST(Interactive, AScheduledLineRunsDuringASlowPaste) {
  MarketConsole m;
  PtyConsole& t = m.t;
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(m.prompted());
  ASSERT_TRUE(m.schedule("ev", "set ran 1", std::chrono::seconds(2)));
  const std::string pasted = "set slow " + std::string(40, 'x');
  t.type("\x1b[200~");
  std::size_t sent = 0;
  bool ran = false;
  // A byte every 0.6 s at most, each before a wait of a second for the next would end.
  while (sent < pasted.size() && !ran) {
    t.type(pasted.substr(sent++, 1));
    ran = t.waitFor("[ev :: set ran 1] Completed UR CMD!", 600ms);
  }
  EXPECT_TRUE(ran) << "the scheduled line waited for the paste: " << t.rest();
  t.type(pasted.substr(sent) + "\x1b[201~\r");
  EXPECT_TRUE(t.waitFor("\"slow\": \"" + std::string(40, 'x') + "\"")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// Ctrl-S stops the display only: while the terminal takes nothing, a key is typed that rings the
// bell, a scheduled line runs when it is due (its request reaches the service), and Ctrl-Q shows
// what waited.
TEST(Interactive, CtrlSPausesOnlyTheDisplay) {
  testsupport::SilentService sec;
  testsupport::ScratchDir cache;
  MarketConsole m({"QUORVANE_SEC_URL=" + sec.url(), "QUORVANE_SEC_DATA_URL=" + sec.url(),
                   "QUORVANE_SEC_CACHE=" + (cache / "sec").string()});
  PtyConsole& t = m.t;
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(m.prompted());
  ASSERT_TRUE(t.run("add AAPL", ":0 AAPL "));  // the toolbar moves meanwhile
  ASSERT_TRUE(m.schedule("ev", "investors 1067983", std::chrono::seconds(2)));
  t.type("\x13\x07");  // Ctrl-S, then a key that rings the bell
  ASSERT_TRUE(sec.waitForRequest());
  sec.release();
  t.type("\x11");
  EXPECT_TRUE(t.waitFor("[ev :: investors 1067983] RUNNING UR CMD!")) << t.rest();
  EXPECT_TRUE(t.waitFor(":0 AAPL ")) << t.rest();
  ASSERT_TRUE(t.run("set after 1", "\"after\": 1"));
  EXPECT_EQ(t.end(), 0);
}

// While Ctrl-S pauses the display, one notice says so and that Ctrl-Q resumes it: in the
// toolbar's place at the prompt, on a row of its own while a line runs. What waited shows at
// Ctrl-Q, the toolbar drawn back.
TEST(Interactive, APausedDisplaySaysSo) {
  for (bool whileALineRuns : {false, true}) {
    testsupport::ScratchDir dir;
    HeldService sec;
    PtyConsole t((dir / "data").string(), {}, sec.env(dir / "sec"));
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    ASSERT_TRUE(t.run("add AAPL", ":0 AAPL "));
    std::string shown = "\"p\": 1";
    if (whileALineRuns) {
      t.type("investors 1067983\r");
      ASSERT_TRUE(sec.waitForRequests(1));
    }
    t.type("\x13");
    EXPECT_TRUE(t.waitFor("Display paused: Ctrl-Q resumes")) << whileALineRuns << ": " << t.rest();
    if (whileALineRuns) sec.releaseOne();
    t.type("set p 1\r");
    ASSERT_TRUE(t.keysRead());
    EXPECT_FALSE(t.waitFor(shown, 300ms)) << whileALineRuns << ": shown while paused";
    t.type("\x11");
    EXPECT_TRUE(t.waitFor(shown)) << whileALineRuns << ": " << t.rest();
    EXPECT_TRUE(t.waitFor(":0 AAPL ")) << whileALineRuns << ": " << t.rest();
    ASSERT_TRUE(t.waitFor("quorvane> ")) << whileALineRuns << ": " << t.rest();
    EXPECT_EQ(t.end(), 0) << whileALineRuns;
  }
}

// The rows `raw` leaves on a terminal as wide as it needs, from its first row: the cursor's moves,
// the erases within a row and below it followed, colours and the like passed over.
std::string screenOf(const std::string& raw) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0, savedRow = 0, savedColumn = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char ch = raw[i];
    if (ch == '\r') column = 0;
    else if (ch == '\n') ++row;
    else if (ch == '\b') column = column ? column - 1 : 0;
    else if (ch == '\x1b' && i + 1 < raw.size() && raw[i + 1] != '[') {
      if (raw[i + 1] == '7') savedRow = row, savedColumn = column;
      if (raw[i + 1] == '8') row = savedRow, column = savedColumn;
      ++i;
    } else if (ch == '\x1b') {
      std::size_t j = i + 2;
      while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7e)) ++j;
      if (j >= raw.size()) break;
      std::size_t n = std::max(1, std::atoi(raw.substr(i + 2, j - i - 2).c_str()));
      if (row >= rows.size()) rows.resize(row + 1);
      switch (raw[j]) {
        case 'A': row = row > n ? row - n : 0; break;
        case 'B': row += n; break;
        case 'C': column += n; break;
        case 'D': column = column > n ? column - n : 0; break;
        case 'K': rows[row].resize(std::min(rows[row].size(), column)); break;
        case 'J':
          rows[row].resize(std::min(rows[row].size(), column));
          rows.resize(row + 1);
          break;
        default: break;
      }
      i = j;
    } else if (static_cast<unsigned char>(ch) >= 0x20) {
      if (row >= rows.size()) rows.resize(row + 1);
      std::string& r = rows[row];
      if (r.size() < column) r.resize(column, ' ');
      if (column < r.size()) r[column] = ch;
      else r += ch;
      ++column;
    }
  }
  std::string screen;
  for (const auto& r : rows) screen += r + "\n";
  return screen;
}

// Ctrl-C on a half-typed line or during a search: the line stays on its row, and what the ending
// prints starts on the row below it, never after the line nor over it, and the prompt is not drawn
// again.
TEST(Interactive, CtrlCEndsOnARowOfItsOwn) {
  struct Case {
    const char* name;
    std::string typed;
    std::string shown;
    std::string kept;  // the row right above the ending's first message
  } cases[] = {
      {"a half-typed line", "buy AAPL 1", "buy AAPL 1", "quorvane> buy AAPL 1"},
      {"a search", "\x12se", "failed reverse-i-search", "quorvane> "},  // the search given up, the line as it was
  };
  for (const auto& c : cases) {
    testsupport::ScratchDir dir;
    PtyConsole t((dir / "data").string());
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
    t.type(c.typed);
    ASSERT_TRUE(t.waitFor(c.shown)) << c.name << ": " << t.rest();
    t.type("\x03");
    ASSERT_TRUE(t.waitFor("Done!")) << c.name << ": " << t.rest();
    EXPECT_EQ(t.status(), 0) << c.name;
    std::string screen = screenOf(t.raw());
    for (const char* message : {"Caught exit request", "Done!"}) {
      std::size_t at = screen.find(message);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << screen;
      std::size_t rowStart = screen.rfind('\n', at);
      std::string before = screen.substr(rowStart == std::string::npos ? 0 : rowStart + 1, at - (rowStart + 1));
      EXPECT_EQ(before.find(c.shown), std::string::npos) << c.name << ": " << ::testing::PrintToString(before);
      EXPECT_EQ(before.find("quorvane>"), std::string::npos) << c.name << ": " << ::testing::PrintToString(before);
    }
    std::vector<std::string> rows;
    for (std::istringstream lines(screen); std::getline(lines, rows.emplace_back());) {
    }
    auto ending = std::find_if(rows.begin(), rows.end(),
                               [](const std::string& r) { return r.find("Caught exit request") != std::string::npos; });
    ASSERT_NE(ending, rows.begin()) << c.name << ": " << screen;
    EXPECT_EQ(*std::prev(ending), c.kept) << c.name << ": " << screen;
    for (auto r = ending; r != rows.end(); ++r)
      EXPECT_EQ(r->find("quorvane>"), std::string::npos) << c.name << ": " << screen;
  }
}

// Tab Tab lists a word's completions sorted, as readline lists them.
TEST(Interactive, TabTabListsCompletionsSorted) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("b\t\t");
  ASSERT_TRUE(t.waitFor("quorvane> b")) << t.rest();
  std::istringstream listed(t.skipped());
  std::vector<std::string> words;
  for (std::string w; listed >> w;)
    if (w.size() > 1 && w[0] == 'b') words.push_back(w);
  ASSERT_GE(words.size(), 3u) << t.skipped();
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end())) << ::testing::PrintToString(words);
  t.type("\x15");
  EXPECT_EQ(t.end(), 0);
}

// Keys typed while a line runs are read as the prompt reads them, never first by the terminal's
// line mode: a Ctrl-D among them is the prompt's delete, here of the b Ctrl-B went back over.
TEST(Interactive, KeysTypedWhileALineRunsAreReadAsThePromptReadsThem) {
  testsupport::ScratchDir dir;
  testsupport::SilentService sec;
  PtyConsole t((dir / "data").string(), {},
             {"QUORVANE_SEC_URL=" + sec.url(), "QUORVANE_SEC_DATA_URL=" + sec.url(),
              "QUORVANE_SEC_CACHE=" + (dir / "sec").string()});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("investors 1067983\r");
  ASSERT_TRUE(sec.waitForRequest());
  t.type("set k ab\x02\x04" "c\r");
  sec.release();
  EXPECT_TRUE(t.waitFor("\"k\": \"ac\"")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// Enter that ends a search runs the line found at once.
TEST(Interactive, EnterEndingASearchRunsTheLine) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("set k3 x\r");
  ASSERT_TRUE(t.waitFor("\"k3\": \"x\"")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("set k4 y\r");
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("\x12k3\r");
  EXPECT_TRUE(t.waitFor("\"k3\": \"x\"")) << t.rest();
  EXPECT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// Only the person at the prompt answers it: a rule's question is refused, named in an error,
// while keys are typed at the prompt, and the typed line runs as typed.
TEST(Interactive, ABackgroundQuestionIsRefused) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("add AAPL\r");
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  // The rule fires at the next quote, while the next line is being typed.
  t.type("whenrule AAPL last > 0: cancel\rset typed 1");
  ASSERT_TRUE(t.waitFor("but only a line typed at the prompt may ask: not asked, nothing done")) << t.rest();
  EXPECT_EQ(t.skipped().find("Numbers to tick"), std::string::npos) << t.skipped();
  t.type("\r");
  EXPECT_TRUE(t.waitFor("\"typed\": 1")) << t.rest();
  // Nobody was asked, so nobody cancelled: the refusal alone is logged.
  EXPECT_EQ(t.skipped().find("canceled by user"), std::string::npos) << t.skipped();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// A command a rule left running when the session ends at the end of input is cut off while the
// broker it reads still exists, and the console ends as usual.
TEST(Interactive, ACommandStillRunningIsCutOffAtTheEndOfInput) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string(), {"--sim-time", "2026-07-15 11:00"});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("whenrule AAPL last > 1: depth AAPL 30\r");
  ASSERT_TRUE(t.waitFor("AAPL :: 1 of 30")) << t.rest();
  t.type("\x04");
  EXPECT_TRUE(t.waitFor("with the session: ")) << t.rest();
  EXPECT_TRUE(t.waitFor("Stopped during sleep!")) << t.rest();
  EXPECT_EQ(t.status(), 0);
}

// Keys typed one at a time, as a person does, with pauses inside a sequence: Esc and the key
// after it, the bytes of an arrow key.
TEST(Interactive, ASequenceTypedSlowlyIsReadWhole) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  auto slowly = [&t](const std::string& keys) {
    for (char c : keys) {
      t.type(std::string(1, c));
      std::this_thread::sleep_for(30ms);
    }
  };
  slowly("set s abc\x1b[D\x1b[D\x1b" "3z\r");  // two Lefts, then z three times before b
  EXPECT_TRUE(t.waitFor("\"s\": \"azzzbc\"")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end("quit\r"), 0);
}

// The user's inputrc wins over the console's own keys, and its completion-ignore-case holds for
// Tab; where it binds nothing the console's keys stay.
TEST(Interactive, TheUsersInputrcWins) {
  testsupport::ScratchDir dir;
  std::ofstream(dir / "inputrc") << "\"\\e[1~\": end-of-line\nset completion-ignore-case on\n";
  PtyConsole t((dir / "data").string(), {}, {"INPUTRC=" + (dir / "inputrc").string()});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  struct Case {
    const char* name;
    std::string keys;
    std::string shown;
  } cases[] = {
      {"Home, bound to the line's end", "et k1 ab\x01\x1b[1~" "c\x01s\r", "\"k1\": \"abc\""},
      {"End, the console's", "set k2 xy\x01\x1b[4~z\r", "\"k2\": \"xyz\""},
      {"Tab in either case", "GRPDR\t\r", "error: grpdrop: missing argument: group"},
  };
  for (const auto& c : cases) {
    t.type(c.keys);
    EXPECT_TRUE(t.waitFor(c.shown)) << c.name << ": " << t.rest();
    ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
  }
  EXPECT_EQ(t.end(), 0);
}

// Text beyond ASCII is taken and shown as typed, under a UTF-8 locale and under the C locale alike.
TEST(Interactive, TypedTextBeyondAsciiIsKept) {
  for (const char* lang : {"LANG=C.UTF-8", "LANG=C"}) {
    testsupport::ScratchDir dir;
    PtyConsole t((dir / "data").string(), {}, {lang, "LC_ALL=", "LC_CTYPE="});
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << lang << t.rest();
    t.type("set v h\xc3\xa9llo \xe2\x82\xac\r");
    EXPECT_TRUE(t.waitFor("\"v\": \"h\xc3\xa9llo \xe2\x82\xac\"")) << lang << ": " << t.rest();
    // Numbers keep their form.
    t.type("set n 1234.5\r");
    EXPECT_TRUE(t.waitFor("\"n\": 1234.5")) << lang << ": " << t.rest();
    EXPECT_EQ(t.end(), 0) << lang;
  }
}

// However the session ends at the prompt, the rules, events and tasks that end with it are named.
TEST(Interactive, AnExitNamesWhatEndsWithTheSession) {
  struct Case {
    const char* name;
    const char* keys;
  };
  for (const Case& c : {Case{"quit", "quit\r"}, Case{"Ctrl-D", "\x04"}, Case{"Ctrl-C", "\x03"}}) {
    testsupport::ScratchDir dir;
    PtyConsole t((dir / "data").string());
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    t.type("whenrule AAPL bid > 1000000: say never\r");
    ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << ": " << t.rest();
    t.type(c.keys);
    EXPECT_TRUE(t.waitFor("1 active rule ends with the session: rule 1 (AAPL bid > 1000000: say never)\n"))
        << c.name << ": " << t.rest();
    EXPECT_TRUE(t.waitFor("Done!")) << c.name << ": " << t.rest();
    EXPECT_EQ(t.status(), 0) << c.name;
  }
}

// Ctrl-D typed while a line waits on a service ends the session once the line is done, as at the
// prompt; the editor never waits for a key after it.
TEST(Interactive, CtrlDTypedAheadEndsTheSession) {
  testsupport::ScratchDir dir;
  testsupport::SilentService sec;
  PtyConsole t((dir / "data").string(), {},
             {"QUORVANE_SEC_URL=" + sec.url(), "QUORVANE_SEC_DATA_URL=" + sec.url(),
              "QUORVANE_SEC_CACHE=" + (dir / "sec").string()});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("investors 1067983\r");
  ASSERT_TRUE(sec.waitForRequest());
  t.type("\x04");
  sec.release();
  EXPECT_TRUE(t.waitFor("Done!")) << t.rest();
  EXPECT_EQ(t.status(), 0);
}

// Ctrl-C at the prompt of a fresh session, nothing typed, ends it as quit does: status 0 and no
// failure text.
TEST(Interactive, CtrlCAtAnIdlePromptEndsTheSessionCleanly) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("\x03");
  ASSERT_TRUE(t.waitFor("Done!")) << t.rest();
  for (const char* word : {"error", "exception", "quorvane:"})
    EXPECT_EQ(t.skipped().find(word), std::string::npos) << word << " in " << t.skipped();
  EXPECT_EQ(t.status(), 0);
}

// While the prompt waits for a key, the toolbar's quotes are brought up to date above it, and
// the line being typed stays as it was.
TEST(Interactive, TheToolbarFollowsTheMarketWhileThePromptWaits) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("add AAPL\r");
  ASSERT_TRUE(t.waitFor(":0 AAPL ")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("set half");
  ASSERT_TRUE(t.waitFor("set half")) << t.rest();
  // No key pressed: the toolbar is drawn again, and the prompt with the half-typed line below it.
  ASSERT_TRUE(t.waitFor(":0 AAPL ")) << t.rest();
  EXPECT_TRUE(t.waitFor("quorvane> set half")) << t.rest();
  t.type("way 1\r");
  EXPECT_TRUE(t.waitFor("\"halfway\": 1")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// The toolbar keeps its pace while keys are typed, as at an idle prompt, and the line typed
// meanwhile runs as typed.
TEST(Interactive, TheToolbarMovesWhileKeysAreTyped) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("add AAPL\r");
  ASSERT_TRUE(t.waitFor(":0 AAPL ")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("set typed ");
  std::string typed;
  int redrawn = 0;
  // A key every 0.3 s at most, as a person types, until the toolbar was drawn again twice.
  while (redrawn < 2 && typed.size() < 60) {
    t.type("x");
    typed += 'x';
    redrawn += t.waitFor(":0 AAPL ", 300ms);
  }
  EXPECT_EQ(redrawn, 2) << "keys typed: " << typed.size();
  t.type("\r");
  EXPECT_TRUE(t.waitFor("\"typed\": \"" + typed + "\"")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// After "reconnect stop" the toolbar shows the broker down with the account values it last had;
// an order typed then fails its line with "Not connected", and the session goes on.
TEST(Interactive, TheToolbarShowsTheBrokerDownAndAnOrderIsRefused) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"});  // the market is open
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("client 0 connected  NetLiquidation ")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("reconnect stop\r");
  ASSERT_TRUE(t.waitFor("client 0 disconnected  NetLiquidation ")) << t.rest();
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("fast AAPL 1\r");
  EXPECT_TRUE(t.waitFor("error: fast AAPL 1: Not connected")) << t.rest();
  EXPECT_TRUE(t.waitFor("client 0 disconnected  NetLiquidation ")) << t.rest();
  EXPECT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end(), 0);
}

// A command's question is read on the line editor: keys are drawn as at the prompt, arrows and
// backspace edit the answer, and nothing raw is echoed.
TEST(Interactive, AQuestionIsEditedAsThePromptIs) {
  testsupport::ScratchDir dir;
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  t.type("cancel\r");
  ASSERT_TRUE(t.waitFor("[1] ")) << t.rest();
  ASSERT_TRUE(t.waitFor("Numbers to tick (empty for none, q to cancel): ")) << t.rest();
  t.type("9\x7fx\x1b[D\x1b[C\x7f\x1b[D\x1b[C7\r");  // 9 taken back, x taken back: 7
  ASSERT_TRUE(t.waitFor("Not a choice: 7")) << t.rest();
  EXPECT_EQ(t.skipped().find("^["), std::string::npos) << t.skipped();
  ASSERT_TRUE(t.waitFor("Numbers to tick (empty for none, q to cancel): ")) << t.rest();
  t.type("q\r");
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  EXPECT_EQ(t.end("quit\r"), 0);
}

// A terminal that cannot move the cursor gets no toolbar and no terminal codes at all, while the
// market moves the quotes and lines run.
TEST(Interactive, ADumbTerminalGetsNoToolbarAndNoCodes) {
  MarketConsole m({"TERM=dumb"});
  PtyConsole& t = m.t;
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(m.prompted());
  ASSERT_TRUE(t.run("add AAPL", "\"added\": [\"AAPL\"]"));
  // Toolbar refreshes would come while the prompt waits for the scheduled line.
  ASSERT_TRUE(m.schedule("ev", "set d 1", std::chrono::seconds(2)));
  EXPECT_TRUE(t.waitFor("[ev :: set d 1] Completed UR CMD!")) << t.rest();
  ASSERT_TRUE(t.run("set e 1", "\"e\": 1"));
  EXPECT_EQ(t.end(), 0);
  EXPECT_EQ(t.raw().find('\x1b'), std::string::npos) << ::testing::PrintToString(t.raw());
  EXPECT_EQ(t.raw().find("client 0"), std::string::npos) << t.raw();
}

// How often `raw`, written on a screen `columns` wide with the cursor at its top-left, erases the
// screen below the cursor from the top-left corner: a terminal may then push the whole screen
// into its scrollback. Follows the cursor's moves only, as the console's output makes them.
int erasesFromTheTopLeft(const std::string& raw, int columns) {
  int row = 0, column = 0, erases = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\r') column = 0;
    else if (c == '\n') ++row;
    else if (c == '\b') column = std::max(0, column - 1);
    else if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7e)) ++j;
      if (j >= raw.size()) break;
      std::string params = raw.substr(i + 2, j - i - 2);
      int n = params.empty() || !std::isdigit(static_cast<unsigned char>(params[0])) ? 1 : std::max(1, std::atoi(params.c_str()));
      switch (raw[j]) {
        case 'A': row = std::max(0, row - n); break;
        case 'B': row += n; break;
        case 'C': column += n; break;
        case 'D': column = std::max(0, column - n); break;
        case 'G': column = n - 1; break;
        case 'H': {
          int r = 1, col = 1;
          std::sscanf(params.c_str(), "%d;%d", &r, &col);
          row = std::max(0, r - 1);
          column = std::max(0, col - 1);
          break;
        }
        case 'J':
          if ((params.empty() || params == "0") && row == 0 && column == 0) ++erases;
          break;
        default: break;
      }
      i = j;
    } else if (c == 0x1b) ++i;  // ESC and one byte
    else if (c >= 0x20 && (c & 0xc0) != 0x80 && ++column >= columns) {
      column = 0;
      ++row;
    }
  }
  return erases;
}

// Ctrl-L clears the screen and draws the toolbar again at once at its top, above the line being
// typed; the toolbar's refreshes then keep the screen as it is, never erasing it from the
// top-left corner. Whether the market moves the toolbar's text or not.
TEST(Interactive, CtrlLDrawsTheToolbarAgainAtTheTop) {
  struct Case {
    const char* when;
    bool quotesMove;
  } cases[] = {{"2026-12-13 11:00", false}, {"2026-12-15 11:00", true}};  // a Sunday, then a Tuesday's session
  for (const auto& [when, quotesMove] : cases) {
    testsupport::ScratchDir dir;
    PtyConsole t((dir / "data").string(), {"--sim-time", when});
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    ASSERT_TRUE(t.run("add AAPL", ":0 AAPL ")) << when;
    t.type("set half");
    ASSERT_TRUE(t.waitFor("set half")) << when << t.rest();
    std::size_t typed = t.raw().size();
    t.type("\x0c");
    std::size_t cleared = t.waitForRaw("\x1b[2J", typed);
    ASSERT_NE(cleared, std::string::npos) << when << t.rest();
    std::size_t toolbar = t.waitForRaw("client 0 connected", cleared);
    ASSERT_NE(toolbar, std::string::npos) << when << ::testing::PrintToString(t.raw().substr(cleared));
    std::size_t drawn = t.waitForRaw("quorvane> set half", toolbar);
    ASSERT_NE(drawn, std::string::npos) << when << ::testing::PrintToString(t.raw().substr(cleared));
    // Moving quotes redraw the toolbar in place, twice here.
    for (int i = 0; quotesMove && i < 2; ++i) {
      drawn = t.waitForRaw(":0 AAPL ", drawn + 1);
      ASSERT_NE(drawn, std::string::npos) << when << ::testing::PrintToString(t.raw().substr(cleared));
    }
    t.type("way 1\r");
    EXPECT_TRUE(t.waitFor("\"halfway\": 1")) << when << t.rest();
    EXPECT_EQ(erasesFromTheTopLeft(t.raw().substr(cleared), 80), 0) << when << ::testing::PrintToString(t.raw().substr(cleared));
    EXPECT_EQ(t.end(), 0) << when;
  }
}

// No line typed changes how the history file is read: a first line that is the earlier form's
// mark leaves a later line's escapes as typed after a restart.
TEST(Interactive, ALineTypedNeverChangesHowTheHistoryIsRead) {
  testsupport::ScratchDir dir;
  const std::string data = (dir / "data").string();
  {
    PtyConsole t(data);
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
    ASSERT_TRUE(t.run("_HiStOrY_V2_", "_HiStOrY_V2_\n"));
    ASSERT_TRUE(t.run("set k back\\134slash", "\"k\": \"back\\\\134slash\""));
    EXPECT_EQ(t.end(), 0);
  }
  PtyConsole t(data);
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  ASSERT_TRUE(t.run("\x1b[A", "\"k\": \"back\\\\134slash\""));
  EXPECT_EQ(t.end(), 0);
}

// Each line entered is appended to the history file: a line another console appended meanwhile
// stays between them.
TEST(Interactive, EachLineIsAppendedToTheHistory) {
  testsupport::ScratchDir dir;
  const auto file = dir / "data" / "history";
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  ASSERT_TRUE(t.run("set a 1", "\"a\": 1"));
  std::ofstream(file, std::ios::app) << "set x 9\n";
  ASSERT_TRUE(t.run("set b 2", "\"b\": 2"));
  EXPECT_EQ(t.end(), 0);
  EXPECT_EQ(quorvane::app::historyEntries(file.string()), (std::vector<std::string>{"set a 1", "set x 9", "set b 2"}));
}

// The history file keeps a limit: the user's history-size, else 10,000 entries; it is cut back
// once it holds half as many again.
TEST(Interactive, TheHistoryKeepsALimit) {
  struct Case {
    const char* name;
    std::string inputrc;
    std::size_t most;  // entries the file may hold after a line
  } cases[] = {{"the default", "", 15'000}, {"history-size 3", "set history-size 3\n", 4}};
  for (const auto& c : cases) {
    testsupport::ScratchDir dir;
    std::filesystem::create_directories(dir / "data");
    const auto file = (dir / "data" / "history").string();
    {
      std::ofstream out(file);
      for (int i = 0; i < 20'000; ++i) out << "set h " << i << "\n";
    }
    std::ofstream(dir / "inputrc") << c.inputrc;
    PtyConsole t((dir / "data").string(), {}, {"INPUTRC=" + (dir / "inputrc").string()});
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor("quorvane> ")) << c.name << t.rest();
    ASSERT_TRUE(t.run("set last 1", "\"last\": 1"));
    EXPECT_EQ(t.end(), 0) << c.name;
    auto kept = quorvane::app::historyEntries(file);
    EXPECT_LE(kept.size(), c.most) << c.name;
    ASSERT_FALSE(kept.empty()) << c.name;
    EXPECT_EQ(kept.back(), "set last 1") << c.name;
    EXPECT_EQ(kept[kept.size() - 2], "set h 19999") << c.name;
  }
}

// A history file that cannot be written is said once, and the session goes on.
TEST(Interactive, AHistoryThatCannotBeWrittenIsSaidOnce) {
  testsupport::ScratchDir dir;
  std::filesystem::create_directories(dir / "data" / "history");  // a folder in its place
  PtyConsole t((dir / "data").string());
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  ASSERT_TRUE(t.run("set a 1", "\"a\": 1"));
  ASSERT_TRUE(t.run("set b 2", "\"b\": 2"));
  EXPECT_EQ(t.end(), 0);
  std::size_t said = 0;
  for (std::size_t at = 0; (at = t.raw().find("history cannot be written", at)) != std::string::npos; ++at) ++said;
  EXPECT_EQ(said, 1u) << t.raw();
}

}  // namespace
