// How signals end a session: Ctrl-C, SIGTERM and SIGHUP cut a script short where it is and end
// the prompt as quit does, with the status shells give a death by them; Ctrl-\ ends no prompt.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "support/live_console.hpp"
#include "support/pty_console.hpp"
#include "support/scratch_dir.hpp"
#include "support/silent_service.hpp"

namespace {

// The console on a live pipe at a moment the simulated market is open, its research services
// pointed at `service`, with keys for those that need one.
std::unique_ptr<testsupport::LiveSession> startAtMarketHours(const testsupport::ScratchDir& dir,
                                                             const testsupport::SilentService& service) {
  const char* names[] = {"QUORVANE_SEC_URL", "QUORVANE_SEC_DATA_URL", "QUORVANE_YAHOO_URL", "QUORVANE_FINNHUB_URL",
                         "QUORVANE_TRADIER_URL"};
  const char* keys[] = {"FINNHUB_KEY", "TRADIER_KEY"};
  for (const char* name : names) ::setenv(name, service.url().c_str(), 1);
  for (const char* name : keys) ::setenv(name, "test", 1);
  ::setenv("QUORVANE_SEC_CACHE", (dir / "sec-cache").c_str(), 1);
  auto live = std::make_unique<testsupport::LiveSession>(
      dir.path(), std::vector<std::string>{"--seed", "7", "--data-dir", (dir / "data").string(), "--sim-time",
                                           "2026-12-15 11:00"});
  for (const char* name : names) ::unsetenv(name);
  for (const char* name : keys) ::unsetenv(name);
  ::unsetenv("QUORVANE_SEC_CACHE");
  return live;
}

// Whether the session placed an order: its result on standard output, or its log line.
bool placedAnOrder(const testsupport::Session& s) {
  return s.out.find("\"orderId\"") != std::string::npos || s.err.find("Placed:") != std::string::npos;
}

// Whether process `pid` catches `signo`: its handler is in place.
bool catches(pid_t pid, int signo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1)) & 1;
  return false;
}

// A signal that comes while the console is still starting (its store held by another process
// all along, so the start waits there) stops it as one during a line does: the wait on the store
// ends at the signal, the lines already on its input never run, it says nothing of starting,
// writes nothing to the store, and ends with the signal's status.
TEST(SessionSignals, ASignalWhileTheConsoleStartsRunsNothing) {
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signo, status] : signals) {
    SCOPED_TRACE("signal " + std::to_string(signo));
    testsupport::ScratchDir dir;
    std::filesystem::create_directories(dir / "data");
    const auto store = dir / "data" / "store.sqlite";
    // The store, held in exclusive mode until the console has ended: its start waits on it (up
    // to the store's own busy limit) from after its signal handlers are in place.
    sqlite3* held = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &held), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(held, "PRAGMA journal_mode=WAL; PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE held (x); BEGIN EXCLUSIVE",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto size = std::filesystem::file_size(store);
    testsupport::LiveSession live(dir.path(), {"--seed", "7", "--data-dir", (dir / "data").string(), "--sim-time",
                                               "2026-12-15 11:00"});
    ASSERT_TRUE(live.started());
    live.send("add MSFT\nbuy AAPL 1 LMT @ 150.00\n");
    const auto guard = std::chrono::steady_clock::now() + testsupport::hangGuard();
    while (!catches(live.pid(), SIGTERM) && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    live.signal(signo);
    testsupport::Session s = live.finish(testsupport::hangGuardSeconds());
    EXPECT_EQ(std::filesystem::file_size(store), size);
    sqlite3_exec(held, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(held);
    if (s.status == 1 && s.err.find("database is locked") != std::string::npos)
      GTEST_SKIP() << "the test was starved past the store's busy limit: " << s.err;
    EXPECT_EQ(s.status, status) << s.err;
    EXPECT_FALSE(placedAnOrder(s)) << s.out << "\n---\n" << s.err;
    EXPECT_EQ(s.err.find("Simulated time starts"), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("cannot start"), std::string::npos) << s.err;
    EXPECT_EQ(s.out.find("MSFT"), std::string::npos) << s.out;
  }
}

// Two ending signals that come together: the first names the status, whatever order the loop
// hears them in and though the second's handler could have run on top of the first's. The
// console is frozen while both are sent, so that both are pending at once; each pair is sent in
// the order the system delivers pending signals (the lower number first).
TEST(SessionSignals, TheFirstOfTwoSignalsNamesTheStatus) {
  struct Pair {
    int first, second, status;
  } pairs[] = {{SIGHUP, SIGTERM, 129}, {SIGHUP, SIGINT, 129}, {SIGINT, SIGTERM, 130}};
  for (const auto& p : pairs) {
    SCOPED_TRACE("signals " + std::to_string(p.first) + " then " + std::to_string(p.second));
    testsupport::ScratchDir dir;
    testsupport::LiveSession live(dir.path(), {"--seed", "7", "--data-dir", (dir / "data").string(), "--sim-time",
                                               "2026-12-15 11:00"});
    ASSERT_TRUE(live.started());
    ASSERT_TRUE(live.logShows("Simulated time starts")) << live.finish().err;
    live.freeze();
    live.signal(p.first);
    live.signal(p.second);
    live.thaw();
    testsupport::Session s = live.finish(testsupport::hangGuardSeconds());
    EXPECT_EQ(s.status, p.status) << s.err;
  }
}

// Ctrl-C, SIGTERM or SIGHUP while a long line runs ends the script there with the status of a
// death by that signal: the long line is stopped in order and the order line after it never
// runs, whatever the long line waits on (the simulated market, a service that does not answer),
// whether it was typed or run by expand with its sibling lines beside it.
TEST(SessionSignals, ASignalDuringALongLineRunsNoLineAfterIt) {
  struct Line {
    std::string text;
    std::vector<std::string> shown;  // printed once the line runs; none: it waits on the service
  } lines[] = {
      {"depth AAPL 30", {"AAPL :: 1 of 30"}},
      {"expand depth {AAPL,MSFT} 30", {"AAPL :: 1 of 30", "MSFT :: 1 of 30"}},
      {"investors 1067983", {}},
      {"expand investors {1067983,320193}", {}},
  };
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& line : lines)
    for (const auto& [signo, status] : signals) {
      SCOPED_TRACE(line.text + " / signal " + std::to_string(signo));
      testsupport::ScratchDir dir;
      testsupport::SilentService service;
      auto live = startAtMarketHours(dir, service);
      ASSERT_TRUE(live->started());
      live->send(line.text + "\nbuy AAPL 100 MKT\n");
      for (const auto& text : line.shown) ASSERT_TRUE(live->outputShows(text)) << live->finish().err;
      if (line.shown.empty()) {
        ASSERT_TRUE(service.waitForRequest()) << live->finish().err;
      }
      live->signal(signo);
      testsupport::Session s = live->finish(testsupport::hangGuardSeconds());
      EXPECT_EQ(s.status, status) << s.err;
      EXPECT_FALSE(placedAnOrder(s)) << s.out << "\n---\n" << s.err;
      EXPECT_EQ(s.err.find("multi-command"), std::string::npos) << s.err;  // no failure stands for it
      std::size_t stopped = 0;
      for (std::size_t at = 0; (at = s.err.find("Stopped during sleep!", at)) != std::string::npos; ++at) ++stopped;
      EXPECT_EQ(stopped, line.shown.size()) << s.err;
      EXPECT_NE(s.err.find("Done!"), std::string::npos) << s.err;
    }
}

// Every command that can wait (on the simulated market's history, on a service that does not
// answer) ends the script where it is when Ctrl-C, SIGTERM or SIGHUP comes: no line starts after
// the signal, however late the loop hears of it and whatever the line did with its cancellation,
// and the status is the signal's. A long computation on the loop (a journal of 140,000 bars,
// their table printed and saved) gives up at the signal rather than running to its end.
TEST(SessionSignals, NoLineStartsAfterASignalWhateverTheLineWaitsOn) {
  struct Line {
    std::string text;
    bool asksTheService;             // else it works on the simulated market's history
    const char* underWay = nullptr;  // what the line logs once its long part has begun
    const char* atItsEnd = nullptr;  // what it logs once it has run to its end
  } lines[] = {
      {"barjournal AAPL 30 \"5 secs\"", false, "\"tradingClass\": \"AAPL\"", "Saved to:"},
      {"barseries AAPL 5m 200", false},
      {"consensus AAPL", true},
      {"earnings AAPL", true},
      {"financial AAPL", true},
      {"moneytide AAPL", true},
      {"preview AAPL", true},
      {"calendar econ", true},
      {"add AAPL\ncragwall AAPL 04-17", true},
      {"add NVDA\nstrikeache NVDA 04-17", true},
      {"add SPY\ngammaload SPY 04-17", true},
      {"add SPY\ndeltaload SPY 04-17", true},
      {"sec AAPL p8", true},
      {"sheetbook AAPL", true},
      {"filing AAPL 10-K", true},
      {"ownerdeals AAPL 50", true},
  };
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  int tooLate = 0;  // cases whose line had ended before the signal could be sent
  for (const auto& line : lines)
    for (const auto& [signo, status] : signals) {
      SCOPED_TRACE(line.text + " / signal " + std::to_string(signo));
      testsupport::ScratchDir dir;
      testsupport::SilentService service;
      auto live = startAtMarketHours(dir, service);
      ASSERT_TRUE(live->started());
      ASSERT_TRUE(live->logShows("Simulated time starts")) << live->finish().err;
      live->send(line.text + "\nbuy AAPL 100 MKT\nadd MSFT\n");
      if (line.asksTheService) {
        ASSERT_TRUE(service.waitForRequest()) << live->finish().err;
      }
      if (line.underWay) {
        ASSERT_TRUE(live->logShows(line.underWay)) << live->finish().err;
      }
      // Frozen, the console shows all it did before the signal: a short line may have ended
      // and the next begun while a busy machine kept this test from signalling.
      const std::string before = live->freeze();
      live->signal(signo);
      live->thaw();
      testsupport::Session s = live->finish(testsupport::hangGuardSeconds());
      EXPECT_EQ(s.status, status) << s.err;
      if (before.find("Placed:") != std::string::npos || before.find("MSFT") != std::string::npos ||
          (line.atItsEnd && before.find(line.atItsEnd) != std::string::npos)) {
        ++tooLate;
        continue;
      }
      EXPECT_FALSE(placedAnOrder(s)) << s.out << "\n---\n" << s.err;
      EXPECT_EQ((s.out + s.err).find("MSFT"), std::string::npos) << s.out << "\n---\n" << s.err;
      if (line.atItsEnd) {
        EXPECT_EQ(s.err.find(line.atItsEnd), std::string::npos) << s.err;
      }
    }
  if (tooLate == static_cast<int>(std::size(lines) * std::size(signals)))
    GTEST_SKIP() << "too slow to signal while any line ran";
  if (tooLate > 0) std::cout << tooLate << " cases gave no verdict: their line had ended before the signal\n";
}

// A script that has ended waits for the scheduled line due within moments; a signal then ends
// it with the signal's status, and the scheduled line never runs.
TEST(SessionSignals, ASignalWhileTheScriptAwaitsAScheduledLineRunsNoLine) {
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signo, status] : signals) {
    SCOPED_TRACE(signo);
    testsupport::ScratchDir dir;
    testsupport::SilentService service;
    auto live = startAtMarketHours(dir, service);
    ASSERT_TRUE(live->started());
    live->send("plannew ev \"11:00:02\" \"buy AAPL 100 MKT\"\n");
    live->endInput();
    ASSERT_TRUE(live->logShows("Scheduled via")) << live->finish().err;
    const std::string before = live->freeze();  // the line is due 2 s after the start
    live->signal(signo);
    live->thaw();
    testsupport::Session s = live->finish(testsupport::hangGuardSeconds());
    EXPECT_EQ(s.status, status) << s.err;
    if (before.find("Placed:") != std::string::npos) GTEST_SKIP() << "too slow to signal before the line was due";
    EXPECT_FALSE(placedAnOrder(s)) << s.out << "\n---\n" << s.err;
  }
}

using testsupport::sameModes;
using testsupport::untouchedModes;

// SIGTERM or SIGHUP at the prompt ends the session as quit does: the task still running is
// named and stopped (its request to a service that never answers is let go), the line typed is
// in the history, and the terminal has its modes back.
TEST(SessionSignals, SigtermAndSighupAtThePromptEndTheSessionAsQuitDoes) {
  const std::pair<int, int> signals[] = {{SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signo, status] : signals) {
    SCOPED_TRACE(signo);
    testsupport::ScratchDir dir;
    testsupport::SilentService speech;
    testsupport::PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"},
                              {"QUORVANE_VOXBELL_URL=" + speech.url()});
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor(testsupport::kConsolePrompt)) << t.rest();
    ASSERT_FALSE(sameModes(t.modes(), untouchedModes()));  // the prompt reads keys one by one
    t.type("say hello\r");
    ASSERT_TRUE(speech.waitForRequest());
    ASSERT_TRUE(t.waitFor(testsupport::kConsolePrompt)) << t.rest();
    t.signal(signo);
    EXPECT_TRUE(t.waitFor("1 running task ends with the session: task 1 (hello)")) << t.rest();
    EXPECT_EQ(t.status(), status) << t.rest();
    EXPECT_TRUE(sameModes(t.modes(), untouchedModes()));
    EXPECT_NE(testsupport::slurp(dir / "data" / "history").find("say hello"), std::string::npos);
  }
}

// A signal while a command's question waits for its answer ends the session there, with the
// status a signal gives an interactive session, and the terminal gets its modes back.
TEST(SessionSignals, ASignalWhileAQuestionWaitsEndsTheSession) {
  const std::pair<int, int> signals[] = {{SIGINT, 0}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signo, status] : signals) {
    SCOPED_TRACE(signo);
    testsupport::ScratchDir dir;
    testsupport::PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"});
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor(testsupport::kConsolePrompt)) << t.rest();
    t.type("cancel\r");
    ASSERT_TRUE(t.waitFor("Numbers to tick (empty for none, q to cancel): ")) << t.rest();
    t.signal(signo);
    EXPECT_EQ(t.status(), status) << t.rest();
    EXPECT_TRUE(sameModes(t.modes(), untouchedModes()));
  }
}

// Ctrl-C while a pasted block runs an expanded long line ends the session there: the block's
// order line never runs.
TEST(SessionSignals, CtrlCDuringAPastedBlockRunsNoLineAfterIt) {
  testsupport::ScratchDir dir;
  testsupport::PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor(testsupport::kConsolePrompt)) << t.rest();
  t.type("\x1b[200~expand depth {AAPL,MSFT} 30\rbuy AAPL 100 MKT\x1b[201~\r");
  for (const char* shown : {"AAPL :: 1 of 30", "MSFT :: 1 of 30"}) ASSERT_TRUE(t.waitFor(shown)) << t.rest();
  t.type("\x03");
  EXPECT_EQ(t.status(), 0) << t.rest();
  EXPECT_EQ(t.raw().find("Placed:"), std::string::npos) << t.raw();
  EXPECT_EQ(t.raw().find("multi-command"), std::string::npos) << t.raw();
}

// Ctrl-\ at the prompt ends nothing: the next line runs, and the end of input ends the session
// as usual.
TEST(SessionSignals, CtrlBackslashAtThePromptIsIgnored) {
  testsupport::ScratchDir dir;
  testsupport::PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor(testsupport::kConsolePrompt)) << t.rest();
  t.type("\x1c");
  EXPECT_TRUE(t.run("planshow", "\"count\": 0"));
  EXPECT_EQ(t.end(), 0) << t.rest();
}

// Output enough to fill the terminal many times over, then a line that reaches `speech`: once it
// asked, every line before it ran and what they printed waits.
void printMuchThenSpeak(testsupport::PtyConsole& t, testsupport::SilentService& speech) {
  std::string block = "\x1b[200~";
  for (int i = 0; i < 40; ++i) block += "help\r";
  t.paste(block + "say hello\x1b[201~\r");
  ASSERT_TRUE(speech.waitForRequest());
}

// With the display paused by Ctrl-S and text waiting for it, SIGTERM and SIGHUP still end the
// session, with their status: what the terminal does not take within moments is dropped. A
// closed terminal (its other side gone) ends it as SIGHUP does, at the prompt and after output.
TEST(SessionSignals, APausedOrClosedTerminalHoldsNoEnding) {
  struct Case {
    const char* name;
    bool paused;
    int signo;  // 0: the terminal is closed
    int status;
  } cases[] = {
      {"SIGTERM, paused", true, SIGTERM, 143},
      {"SIGHUP, paused", true, SIGHUP, 129},
      {"closed at the prompt", false, 0, 129},
      {"closed, paused", true, 0, 129},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    testsupport::SilentService speech;
    testsupport::PtyConsole t((dir / "data").string(), {}, {"QUORVANE_VOXBELL_URL=" + speech.url()});
    if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_TRUE(t.waitFor(testsupport::kConsolePrompt)) << t.rest();
    if (c.paused) {
      t.type("\x13");
      printMuchThenSpeak(t, speech);
    }
    if (c.signo) t.signal(c.signo);
    else t.hangUp();
    EXPECT_EQ(t.status(), c.status) << t.rest();
  }
}

// A signal ignored when the console started (as a shell without job control starts a background
// command) stays ignored once the console runs: the script goes on to its end.
TEST(SessionSignals, ASignalIgnoredAtStartStaysIgnored) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    testsupport::ScratchDir dir;
    struct sigaction ignore {}, was {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(signo, &ignore, &was), 0);
    testsupport::LiveSession live(dir.path(), {"--data-dir", (dir / "data").string(), "--sim-time", "2026-12-15 11:00"});
    ::sigaction(signo, &was, nullptr);
    ASSERT_TRUE(live.started());
    live.send("set a 1\n");
    ASSERT_TRUE(live.outputShows("\"a\": 1")) << live.finish().err;  // the loop runs
    live.signal(signo);
    live.send("set b 2\n");
    testsupport::Session s = live.finish(testsupport::hangGuardSeconds());
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("\"b\": 2"), std::string::npos) << s.out << "\n---\n" << s.err;
  }
}

}  // namespace
