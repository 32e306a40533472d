// The console binary driven as a script would drive it: lines on a pipe, results on standard
// output, one-line errors on standard error, the live view kept across starts.
#include <date/tz.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <condition_variable>
#include <thread>
#include <vector>

#include "support/hang_guard.hpp"
#include "support/live_console.hpp"
#include "support/local_http.hpp"
#include "support/scratch_dir.hpp"
#include "support/silent_service.hpp"

namespace {

using testsupport::hangGuardSeconds;
using testsupport::LiveSession;
using testsupport::Session;
using testsupport::slurp;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The moment a console starts at unless its test names one: a weekday inside the session, so the
// suite answers the same at any hour of the host clock.
constexpr const char* kPinnedMoment = "2026-12-15 11:00";

class ConsoleTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;
  bool hostClock = false;  // set by a test about the host clock: no moment is pinned

  // Runs the console with `input` on a pipe and the given options.
  Session start(const std::string& input, const std::string& options = "") {
    std::ofstream(dir / "input") << input;
    std::ostringstream cmd;
    cmd << "timeout 60 '" << QUORVANE_CONSOLE << "' --seed 7 ";  // a hang fails with status 124
    if (options.empty())
      cmd << "--data-dir '" << (dir / "data").string() << "'";
    else
      cmd << options;
    if (!hostClock && options.find("--sim-time") == std::string::npos) cmd << " --sim-time '" << kPinnedMoment << "'";
    cmd << " < '" << (dir / "input").string() << "' > '" << (dir / "out").string() << "' 2> '"
        << (dir / "err").string() << "'";
    Session s;
    int raw = std::system(cmd.str().c_str());
    s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    s.out = slurp(dir / "out");
    s.err = slurp(dir / "err");
    return s;
  }

  // The console on a live input pipe, with the given options after the seed and data folder.
  std::unique_ptr<LiveSession> startLive(std::vector<std::string> options = {}) {
    std::vector<std::string> all = {"--seed", "7", "--data-dir", (dir / "data").string()};
    all.insert(all.end(), options.begin(), options.end());
    if (!hostClock && std::find(options.begin(), options.end(), "--sim-time") == options.end())
      all.insert(all.end(), {"--sim-time", kPinnedMoment});
    return std::make_unique<LiveSession>(dir.path(), all);
  }

  // Overwrites the stored text of the client's saved live view, as a damaged file or a hand edit would.
  void storeSnapshotText(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "data" / "store.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE cache SET value = ? WHERE kind = 'quotes' AND name = 'client-0'", -1, &st,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }
};

TEST_F(ConsoleTest, PrintsEachResultAndRestoresTheViewOnTheNextStart) {
  Session first = start("add AAPL MSFT NVDA\nchain SPY\n");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("{\n  \"added\": [\"AAPL\", \"MSFT\", \"NVDA\"],\n  \"failed\": []\n}\n"), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("{\n  \"SPY\": {\n    \"20"), std::string::npos) << first.out;
  EXPECT_EQ(first.err.find("error:"), std::string::npos) << first.err;

  // The second start shows the quotes of the first: the rows come back in their order.
  Session second = start("rm :0 :1 :2\n");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(R"(["AAPL", "MSFT", "NVDA"])"), std::string::npos) << second.out;
  EXPECT_NE(second.err.find("Restored 3 live quotes"), std::string::npos) << second.err;
}

// The scheduling road as a new user tries it: a line scheduled a moment ahead runs, is logged
// and frees its name; duplicates, past and unreadable moments are refused; a spoken phrase is a
// background task that jobshow lists and jobstop stops by id. The input stays open until the
// event has run, so neither the start-up time nor the closing wait matters.
TEST_F(ConsoleTest, ScheduledLinesAndBackgroundTasks) {
  testsupport::LocalHttpServer speech;
  speech.Get("/say", [](const testsupport::Request&, testsupport::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // still speaking while listed
    res.setContent("ok", "text/plain");
  });
  speech.start();
  ::setenv("QUORVANE_VOXBELL_URL", speech.url().c_str(), 1);
  hostClock = true;  // the lines are scheduled a moment ahead of the host clock
  auto live = startLive();
  ASSERT_TRUE(live->started());
  live->send("planshow\n");  // answered once the console runs lines
  ASSERT_TRUE(live->outputShows("\"count\": 0")) << live->finish().err;
  auto soon = date::make_zoned("America/New_York", std::chrono::floor<std::chrono::seconds>(
                                                       std::chrono::system_clock::now() + std::chrono::seconds(2)));
  std::string when = date::format("%m/%d/%Y %H:%M:%S", soon);
  live->send("plannew t1 \"" + when + "\" \"add AAPL\"\nplanshow\nplannew t1 \"" + when +
             "\" \"add MSFT\"\nplannew old \"01/02/2020 9:30am\" \"add MSFT\"\n"
             "plannew bad \"tomorrow 9:30\" \"add MSFT\"\nsay hello\njobshow\njobstop 1 bogus\nplanstop nope\n");
  EXPECT_TRUE(live->logShows("[t1] Removed scheduled event!"));
  Session s = live->finish();
  ::unsetenv("QUORVANE_VOXBELL_URL");
  ASSERT_EQ(s.status, 1) << s.err;  // the unreadable time fails its line
  EXPECT_EQ(s.out.substr(0, s.out.rfind("Done!\n")),  // the runner's closing word
            "{\n  \"events\": [],\n  \"count\": 0\n}\n"
            "{\n  \"events\": [\"t1\"],\n  \"count\": 1\n}\n"
            "false\nfalse\n"
            "{\n  \"tasks\": [\n    {\n      \"name\": \"hello\",\n      \"id\": 1\n    }\n  ]\n}\n"
            "{\n  \"cancelled\": [\"1\"],\n  \"failed\": [\"bogus\"]\n}\n"
            "false\n");
  for (const char* logged : {"[t1 :: add AAPL] RUNNING UR CMD!", "[t1 :: add AAPL] Completed UR CMD!",
                             "[t1] Removed scheduled event!", "[t1 :: add MSFT] Can't schedule because name already scheduled!",
                             "You requested to schedule something in the past? Not scheduling.",
                             "error: plannew bad \"tomorrow 9:30\" \"add MSFT\": invalid value for datetime: 'tomorrow 9:30'",
                             "[nope] Scheduled event not found?"})
    EXPECT_NE(s.err.find(logged), std::string::npos) << logged << "\n" << s.err;
  EXPECT_EQ(s.err.find(" with the script:"), std::string::npos) << s.err;  // nothing was left to run
  // The scheduled line added the quote: the next start restores it.
  Session next = start("");
  EXPECT_NE(next.err.find("Restored 1 live quotes"), std::string::npos) << next.err;
}

// While a script's input pauses the session runs on: the simulated market moves, a rule fires and
// an event runs at its moment. At the end of the input, what would still have run later is named
// in one warning.
TEST_F(ConsoleTest, AScriptKeepsTimeWhileItsInputPauses) {
  testsupport::LocalHttpServer speech;
  std::mutex mu;
  std::condition_variable spoken;
  std::map<std::string, std::chrono::steady_clock::time_point> heard;
  speech.Get("/say", [&](const testsupport::Request& req, testsupport::Response& res) {
    {
      std::lock_guard lock(mu);
      heard.emplace(req.param("say"), std::chrono::steady_clock::now());
    }
    spoken.notify_all();
    res.setContent("ok", "text/plain");
  });
  speech.start();
  ::setenv("QUORVANE_VOXBELL_URL", speech.url().c_str(), 1);
  auto live = startLive({"--sim-time", "2026-12-15 11:00"});
  ASSERT_TRUE(live->started());
  // With this seed AAPL's bid starts at 220.44, dips, and passes it again about 22 s in.
  live->send("add AAPL\nwhenrule AAPL bid > 220.44: say crossed\n"
             "plannew p \"2026-12-15 11:00:05\" \"say scheduled\"\n"
             "plannew later \"2026-12-15 12:00\" \"say later\"\nwhenrule AAPL bid > 1000000: say never\n");
  ASSERT_TRUE(live->logShows("Simulated time starts at 2026-12-15 11:00 US/Eastern"));
  auto simStart = std::chrono::steady_clock::now();  // no earlier than the simulated 11:00:00
  // Both come while the input is held open.
  {
    std::unique_lock lock(mu);
    spoken.wait_for(lock, std::chrono::seconds(60), [&] { return heard.count("scheduled") && heard.count("crossed"); });
  }
  live->send("planshow\n");
  Session s = live->finish();
  ::unsetenv("QUORVANE_VOXBELL_URL");
  std::lock_guard lock(mu);
  ASSERT_TRUE(heard.count("scheduled") && heard.count("crossed")) << s.err;
  // Due 5 s after the start; a generous bound on its lateness, which a machine under load stays
  // well inside.
  EXPECT_LT(heard["scheduled"] - simStart, std::chrono::seconds(5 + 3));
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out.substr(s.out.find("}\n") + 2), "{\n  \"events\": [\"later\"],\n  \"count\": 1\n}\n") << s.out;
  EXPECT_NE(s.err.find("warning 1 scheduled event and 1 active rule end with the script: event later (say later) at "
                       "2026-12-15 12:00:00-05:00 EST, rule 2 (AAPL bid > 1000000: say never)\n"),
            std::string::npos)
      << s.err;
  EXPECT_EQ(heard.count("later") + heard.count("never"), 0u);
}

// A command's failure answer fails its line with an error line: an error map is reported by that
// line alone, an answer naming failed items is printed first. A usage answer is reported as the
// dispatcher reports a missing argument, whether it names what is missing or not.
TEST_F(ConsoleTest, AFailureAnswerFailsTheScript) {
  enum Kind { errorMap, failedItems, usage };
  struct Case {
    const char* line;
    Kind kind;
    const char* error;  // the error line, when it matters
  } cases[] = {
      {"calendar 2026-05-10 2026-05-01", errorMap, nullptr},
      {"add AAPL NOSUCHSYM", failedItems, "error: add AAPL NOSUCHSYM: failed: NOSUCHSYM\n"},
      {"jobstop 998 999", failedItems, "error: jobstop 998 999: failed: 998, 999\n"},
      {"chain", usage, nullptr},
      {"cragwall SPY", usage, nullptr},
      {"consensus", usage, nullptr},
      {"investors", usage, nullptr},
      {"ownerdeals \"  \"", usage, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Session s = start(std::string(c.line) + "\nadd MSFT\n");
    EXPECT_EQ(s.status, 1) << s.err;
    EXPECT_NE(s.out.find("\"added\": [\"MSFT\"]"), std::string::npos) << s.out;  // the next line still runs
    std::vector<std::string> errors;
    for (const auto& l : linesOf(s.err))
      if (l.rfind("error: ", 0) == 0) errors.push_back(l);
    ASSERT_EQ(errors.size(), 1u) << s.err;
    EXPECT_EQ(errors[0].rfind(std::string("error: ") + c.line + ": ", 0), 0u) << s.err;
    if (c.error) {
      EXPECT_NE(s.err.find(c.error), std::string::npos) << s.err;
    }
    EXPECT_EQ(s.out.find("\"error\""), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("Usage: "), std::string::npos) << s.out;
    EXPECT_EQ(s.err.find("\nusage: ") != std::string::npos, c.kind == usage) << s.err;
    if (c.kind == failedItems) {
      EXPECT_NE(s.out.find("\"failed\": [\""), std::string::npos) << s.out;
    }
  }
}

// A line that logs an error itself fails the script, whatever it answered; a refusal logged as a
// warning, a false that is no failure, and a plain line leave the status at 0.
TEST_F(ConsoleTest, ALineThatLogsAnErrorFailsTheScript) {
  struct Case {
    const char* lines;
    int status;
    const char* out;  // the standard output, when it matters
  } cases[] = {
      {"buy AAPL 20000 LMT @ 1.00", 1, nullptr},
      {"buy ZZZZ 1", 1, "false\n"},
      {"plannew p \"2020-01-01 10:00\" \"say x\"", 1, "false\n"},
      {"plannew p \"2099-01-01 10:00\" \"say x\"\nplannew p \"2099-01-02 10:00\" \"say y\"", 1, "false\n"},
      {"cancel 999", 1, nullptr},
      {"cancel", 1, nullptr},
      {"expand buy AAPL {1..3} LMT @ 1", 1, nullptr},
      {"expand calendar {bogus,2026-07-01}", 1, nullptr},
      {"barjournal ../../etc 3", 1, nullptr},
      {"evict ZZZZ -1 0", 1, nullptr},
      {"jobstop 999", 1, nullptr},  // a failed item
      {"ruledrop -1", 0, nullptr},  // refusals logged as warnings
      {"rm :9", 0, "[]\n"},
      {"add AAPL", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Session s = start(std::string(c.lines) + "\n");
    EXPECT_EQ(s.status, c.status) << s.out << s.err;
    if (c.out) {
      EXPECT_EQ(s.out, c.out);
    }
  }
}

// A script's status is 1 when a line fails by itself (it raises, answers an error map or logs an
// error) or when anything beside the lines (a rule's command, a scheduled event, a task) logs an
// error before the script ends, settle time included. When that happens does not matter: a rule's
// error fails the script whether a line waits meanwhile or the input pauses, and no line takes
// the blame for it; the closing line names it instead. Error-level lines that report a success or
// a fallback fail nothing.
TEST_F(ConsoleTest, TheStatusFollowsWhatFailedNotWhenItWasLogged) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string lines;         // sent at the start
    const char* waitFor;       // a log text awaited before `more` is sent; the calendar answers then,
    std::string more;          //   unless it answers only at the end of the input
    bool answerAtEnd;
    int status;
    const char* logged;        // a log line the run shows, when it matters
    const char* blamed;        // what the closing line names; null: no closing line
  } cases[] = {
      {"a rule's error while the next line waits on a slow service", {},
       "add AAPL\nwhenrule AAPL last > 1: buy ZZZZ 1\ncalendar ipo\n", "[ZZZZ] Contract not found", "", false, 1,
       nullptr, "rule 1 (AAPL last > 1: buy ZZZZ 1)"},
      {"the same error while the input pauses", {}, "add AAPL\nwhenrule AAPL last > 1: buy ZZZZ 1\n",
       "[ZZZZ] Contract not found", "calendar ipo\n", false, 1, nullptr, "rule 1 (AAPL last > 1: buy ZZZZ 1)"},
      {"a scheduled event's error while the input pauses", {"--sim-time", "2026-12-15 11:00"},
       "plannew p \"2026-12-15 11:00:05\" \"buy ZZZZ 1\"\n", "[p] Removed scheduled event!", "", false, 1, nullptr,
       "event p (buy ZZZZ 1)"},
      {"a rule's error in the settle time", {}, "add AAPL\nwhenrule AAPL last > 1: expand calendar {ipo,bogus}\n",
       "Predicate fired", "", true, 1, "Expanded command failed: calendar bogus",
       "rule 1 (AAPL last > 1: expand calendar {ipo,bogus})"},
      {"a line's own error", {}, "buy ZZZZ 1\n", nullptr, "", false, 1, "[ZZZZ] Contract not found",
       nullptr},
      {"a rule's command answering failed items", {}, "add AAPL\nwhenrule AAPL last > 1: jobstop 999\n",
       "Predicate command failed", "", false, 1, "Predicate command failed: jobstop 999: failed: 999\n",
       "rule 1 (AAPL last > 1: jobstop 999)"},
      {"a scheduled event answering an error map", {"--sim-time", "2026-12-15 11:00"},
       "plannew p \"2026-12-15 11:00:03\" \"calendar 2026-05-10 2026-05-01\"\n", "[p] Removed scheduled event!", "",
       false, 1, "[p :: calendar 2026-05-10 2026-05-01] Scheduled event failed? (",
       "event p (calendar 2026-05-10 2026-05-01)"},
      {"an expanded line answering failed items", {}, "expand jobstop {998,999}\n", nullptr, "", false, 1,
       "Expanded command failed: jobstop 999: failed: 999\n", nullptr},
      {"a group created", {}, "grpjoin g AAPL\n", nullptr, "", false, 0,
       "error   [g] No quote group found. Creating new quote group!\n", nullptr},
      {"a missing group answered from the live view", {}, "add AAPL\ngrpdrop nosuch AAPL\n", nullptr, "",
       false, 0, "error   [nosuch] No quote group found so using live quote list...\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "data");
    testsupport::SilentService calendar(R"({"ipoCalendar": []})", "application/json");
    ::setenv("QUORVANE_FINNHUB_URL", calendar.url().c_str(), 1);
    ::setenv("FINNHUB_KEY", "test-key", 1);
    auto live = startLive(c.options);
    ::unsetenv("QUORVANE_FINNHUB_URL");
    ::unsetenv("FINNHUB_KEY");
    ASSERT_TRUE(live->started());
    live->send(c.lines);
    if (c.waitFor) {
      ASSERT_TRUE(live->logShows(c.waitFor)) << live->finish().err;
    }
    if (!c.answerAtEnd) calendar.release();
    live->send(c.more);
    live->endInput();
    calendar.release();
    Session s = live->finish();
    EXPECT_EQ(s.status, c.status) << s.err;
    if (c.logged) {
      EXPECT_NE(s.err.find(c.logged), std::string::npos) << s.err;
    }
    const std::string closing = "error   The script fails on errors logged in the background by ";
    if (c.blamed) {
      EXPECT_NE(s.err.find(closing + c.blamed + "\n"), std::string::npos) << s.err;
    } else {
      EXPECT_EQ(s.err.find(closing), std::string::npos) << s.err;
    }
  }
}

// A plain "reconnect" is followed by the connection keeper, and an order goes through once it has
// connected; after "reconnect stop" the broker stays down and an order or a quote fails its line
// with "Not connected", placing nothing.
TEST_F(ConsoleTest, ADisconnectedBrokerRefusesOrdersAndQuotes) {
  auto live = startLive({"--sim-time", "2026-12-15 11:00"});  // inside a session: the order fills
  ASSERT_TRUE(live->started());
  live->send("reconnect\n");
  ASSERT_TRUE(live->logShows("Broker reconnected (client 0)")) << live->finish().err;
  live->send("fast AAPL 1\nreconnect stop\nfast AAPL 2\nadd MSFT\n");
  Session s = live->finish();
  EXPECT_EQ(s.status, 1) << s.err;
  std::vector<std::string> errors;
  for (const auto& l : linesOf(s.err))
    if (l.rfind("error: ", 0) == 0) errors.push_back(l);
  EXPECT_EQ(errors, (std::vector<std::string>{"error: fast AAPL 2: Not connected", "error: add MSFT: Not connected"}))
      << s.err;
  // The one result is the first order's, placed and filled.
  const auto placed = s.out.find("\"orderId\"");
  ASSERT_NE(placed, std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("\"orderId\"", placed + 1), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("\"quantity\": 1.0"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("\"status\": \"Filled\""), std::string::npos) << s.out;
}

// An order the broker refuses fails its line with the broker's reason after the trade is shown,
// and the broker's error is logged; the next line still runs.
TEST_F(ConsoleTest, ARefusedOrderFailsItsLineWithTheBrokersReason) {
  const std::string index = "Order rejected - reason:Index contracts cannot be traded";
  std::ostringstream options;
  options << "--data-dir '" << (dir / "data").string() << "' --sim-time '2026-07-15 11:00'";
  Session s = start("buy I:SPX 1 LMT @ 10\nadd MSFT\n", options.str());
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.out.find("\"status\": \"Cancelled\""), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("\"added\": [\"MSFT\"]"), std::string::npos) << s.out;
  EXPECT_NE(s.err.find("Error 201, order 4: " + index + "\n"), std::string::npos) << s.err;
  std::vector<std::string> errors;
  for (const auto& l : linesOf(s.err))
    if (l.rfind("error: ", 0) == 0) errors.push_back(l);
  EXPECT_EQ(errors, (std::vector<std::string>{"error: buy I:SPX 1 LMT @ 10: order 4 refused: " + index}))
      << s.err;
}

// A line that fails by an error it logs, whatever it answered, closes with the first error it
// logged; each failed line gets one such line, in order, and the lines after it still run.
TEST_F(ConsoleTest, ALineThatFailsByALoggedErrorClosesWithIt) {
  struct Case {
    std::string line;
    std::string error;  // the beginning of the closing error after the line; none when it succeeds
  } cases[] = {
      {"buy SPY260717C00650000 1 LMT @ 1.00", "[SPY260717C00650000] The contract has expired"},
      {"buy SPX 1 MKT", "[SPX] Contract not found"},
      {"buy AAPL $100 MKT", "[AAPL] 100.00 buys no whole unit at "},
      {"fast SPY c :0 500 :0 1 preview", "[SPY] No expiration 500 or more days out among 20260720, "},
      {"plannew p \"2026-07-17 17:00\" \"add MSFT\"", ""},
      {"plannew p \"2026-07-17 17:30\" \"add AAPL\"", "[p :: add AAPL] Can't schedule because name already scheduled!"},
      {"plannew q \"2026-07-17 10:00\" \"add AAPL\"", "You requested to schedule something in the past? Not scheduling."},
      {"planstop nosuch", "[nosuch] Scheduled event not found?"},
      {"cancel 999", "[{999}] No match for orders cancel!"},
      {"evict nan", "No contracts found for: nan"},
      {"ordpin -5", "No order found for id -5"},
  };
  std::string input;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    input += c.line + "\n";
    if (!c.error.empty()) expected.push_back("error: " + c.line + ": " + c.error);
  }
  std::ostringstream options;
  options << "--data-dir '" << (dir / "data").string() << "' --sim-time '2026-07-17 16:05'";
  Session s = start(input + "add MSFT\n", options.str());
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.out.find("\"added\": [\"MSFT\"]"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("false\n"), std::string::npos) << s.out;  // the answers stay
  std::vector<std::string> errors;
  for (const auto& l : linesOf(s.err))
    if (l.rfind("error: ", 0) == 0) errors.push_back(l);
  ASSERT_EQ(errors.size(), expected.size()) << s.err;
  for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].rfind(expected[i], 0), 0u) << errors[i];
}

// A one-shot rule on a short average fires once the average is known, on the host's clock and
// on a simulated one alike.
TEST_F(ConsoleTest, ARuleOnAnEmaFiresOnceTheAverageIsKnown) {
  for (std::vector<std::string> options : {std::vector<std::string>{}, {"--sim-time", "2026-12-15 11:00"}}) {
    SCOPED_TRACE(options.empty() ? "host clock" : "simulated clock");
    hostClock = options.empty();
    auto live = startLive(options);
    ASSERT_TRUE(live->started());
    live->send("add AAPL\nwhenrule AAPL ema 1 > 1: say ema1\n");
    EXPECT_TRUE(live->logShows("[1] Predicate fired: say ema1"));
    Session s = live->finish();
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err.find("active rule"), std::string::npos) << s.err;
  }
}

// Every bad line gets one error line naming it, and the lines after it still run.
TEST_F(ConsoleTest, BadLinesPrintOneErrorEachAndTheSessionGoesOn) {
  Session s = start("prequalify SPY x\nbogus\nadd \"AAPL\nclear\nordpin abc\nadd AAPL\n");
  ASSERT_EQ(s.status, 1) << s.err;
  std::vector<std::string> errors;
  for (const auto& l : linesOf(s.err))
    if (l.rfind("error: ", 0) == 0) errors.push_back(l);
  ASSERT_EQ(errors.size(), 5u) << s.err;
  const char* lines[] = {"prequalify SPY x: ", "bogus: unknown command", "add \"AAPL: ", "clear: missing argument",
                         "ordpin abc: "};
  for (std::size_t i = 0; i < errors.size(); ++i) {
    std::ostringstream head;
    head << "error: " << lines[i];
    EXPECT_EQ(errors[i].rfind(head.str(), 0), 0u) << errors[i];
  }
  EXPECT_NE(s.out.find(R"("added": ["AAPL"])"), std::string::npos) << s.out;
}

// A rule nested thousands deep is refused with the column of the first group too many; the
// session goes on.
TEST_F(ConsoleTest, ADeeplyNestedRuleIsRefusedAndTheSessionGoesOn) {
  const std::string deep = "whenrule AAPL " + std::string(9000, '(') + "last > 1" + std::string(9000, ')') + ": say x";
  Session s = start(deep + "\nadd AAPL\n");
  ASSERT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.err.find("cannot read rule at column 262: expected at most 256 nested parentheses"), std::string::npos)
      << s.err.substr(0, 2000);
  EXPECT_NE(s.out.find(R"("added": ["AAPL"])"), std::string::npos) << s.out;
}

// A script's status tells whether every line succeeded; standard output holds only results, the
// runner's "Done!" going to the log.
TEST_F(ConsoleTest, AScriptEndsWithStatusOneWhenAnyLineFailed) {
  Session failed = start("bogus\nadd AAPL\n");
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_EQ(failed.out, "{\n  \"added\": [\"AAPL\"],\n  \"failed\": []\n}\n");
  EXPECT_NE(failed.err.find("error: bogus: unknown command: bogus\n"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("info    Done!\n"), std::string::npos) << failed.err;

  Session fine = start("add AAPL\n# a comment\n\n");
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(fine.out, failed.out);
}

// Bytes that are no UTF-8 reach standard error escaped, in error lines and log lines alike;
// letters beyond ASCII stay.
TEST_F(ConsoleTest, RawBytesReachStandardErrorEscaped) {
  Session s = start("\xff\xfe add\nsay caf\xc3\xa9 \x9b" "31mred\n");
  EXPECT_NE(s.err.find("error: \\xff\\xfe add: unknown command: \\xff\\xfe\n"), std::string::npos) << s.err;
  for (char raw : {'\x9b', '\xff', '\xfe'}) EXPECT_EQ(s.err.find(raw), std::string::npos) << s.err;
}

// Results on standard output escape what a user or a service wrote, C1 controls included
// (U+009B opens a control sequence as ESC [ does): in a set value, a listing, a list of names.
TEST_F(ConsoleTest, ResultsEscapeControlCharacters) {
  Session s = start("set k \xc2\x9b" "2J\nset\nadd \xc2\x9bX\n");
  EXPECT_EQ(s.out.find("\xc2\x9b"), std::string::npos) << s.out;
  for (const char* shown : {"{\n  \"k\": \"\\u009b2J\"\n}\n", "{\n  \"k\": \"\\u009b2J\",\n  \"maxordervalue\"",
                            "\"failed\": [\"\\u009bX\"]"})
    EXPECT_NE(s.out.find(shown), std::string::npos) << shown << "\n" << s.out;
}

// What a person meets first: help, "WORD?", and errors that read as messages, an argument
// error followed by the command's usage; a command's own usage answer reads the same way.
TEST_F(ConsoleTest, HelpAndErrorsReadAsText) {
  Session s = start("help\nstraddle?\nhelp straddle\nclear\nchain :5\nstraddle\ncragwall SPY\nchain\n");
  EXPECT_EQ(s.status, 1) << s.err;
  // The research modules register before the table, so the quotes category leads.
  EXPECT_EQ(s.out.rfind("Live Market Quotes:\n  ", 0), 0u) << s.out;
  EXPECT_NE(s.out.find("\nOrder Management:\n  buy "), std::string::npos) << s.out;
  std::string straddle = s.out.substr(s.out.find("Generate straddle/strangle quotes for a symbol. ONLY adds quotes, "
                                                 "does NOT place orders.\n\nUsage:"));
  ASSERT_EQ(straddle.size() % 2, 0u);
  EXPECT_EQ(straddle.substr(0, straddle.size() / 2), straddle.substr(straddle.size() / 2));  // "?" and help alike
  EXPECT_NE(straddle.find("\nUsage:\n    straddle <symbol> <widths...>\n"), std::string::npos) << straddle;

  std::vector<std::string> want = {
      "error: clear: missing argument: what",
      "usage: clear <what> [extra]",
      "error: chain :5: No quote row :5",
      "usage: chain <symbol> [expiration]",
      "error: straddle: missing argument: symbol",
      "usage: straddle <symbol> <widths...>",
      "       straddle <symbol> vertical [call|put] <strike1> <strike2>",
      "       straddle <symbol> v [c|p] <offset1> <offset2>",
      "error: cragwall SPY: Usage: cragwall <SYMBOL> <EXPIRATION> (e.g., cragwall AAPL 04-17)",
      "usage: cragwall <SYMBOL> <EXPIRATION>",
      "error: chain: Usage: chain <SYMBOL> [EXPIRATION] (e.g., chain NVDA 04-17)",
      "usage: chain <symbol> [expiration]",
  };
  std::vector<std::string> got;
  for (const auto& l : linesOf(s.err))
    if (l.rfind("error: ", 0) == 0 || l.rfind("usage: ", 0) == 0 || l.rfind("       ", 0) == 0) got.push_back(l);
  EXPECT_EQ(got, want) << s.err;
  for (const char* usage : {"Usage: cragwall", "Usage: chain"})  // failures go to the error stream only
    EXPECT_EQ(s.out.find(usage), std::string::npos) << s.out;
}

// --sim-time starts the simulated market at the chosen US/Eastern moment: its chains list that
// day's expiration. A start outside a session says when the market opens.
TEST_F(ConsoleTest, SimTimeStartsTheMarketThen) {
  std::ostringstream options;
  options << "--data-dir '" << (dir / "data").string() << "' --sim-time '2030-01-02 09:30'";
  Session s = start("chain SPX\n", options.str());
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("{\n  \"SPX\": {\n    \"20300102\": ["), std::string::npos) << s.out.substr(0, 300);
  EXPECT_NE(s.err.find("Simulated time starts at 2030-01-02 09:30 US/Eastern"), std::string::npos) << s.err;
  EXPECT_EQ(s.err.find("The market is closed"), std::string::npos) << s.err;

  // Started before the open (seconds taken), the log says when the market opens.
  std::ostringstream early;
  early << "--data-dir '" << (dir / "data").string() << "' --sim-time '2026-07-20 08:04:30'";
  Session closed = start("", early.str());
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_NE(closed.err.find("Simulated time starts at 2026-07-20 08:04:30 US/Eastern"), std::string::npos);
  EXPECT_NE(closed.err.find("The market is closed; it opens at 2026-07-20 09:30 US/Eastern (in 1 h 25 min 30 s)"),
            std::string::npos)
      << closed.err;

  Session bad = start("", "--sim-time '2030-01-02 9:30'");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--sim-time: not a date and time in '2030-01-02 9:30'"), std::string::npos) << bad.err;
}

// Near the ends of the supported dates a start either runs or is refused with status 1, naming
// the moment typed and the first or last moment a session can start at; none aborts.
TEST_F(ConsoleTest, AStartNearTheEndsOfTheSupportedDatesRunsOrIsRefused) {
  const std::string first = "the first moment it can is 1900-01-03 09:30 (the supported dates are 1900-01-01 to 2199-12-31)";
  const std::string last = "the last moment it can is 2199-12-31 09:29:59 (the supported dates are 1900-01-01 to 2199-12-31)";
  struct Case {
    const char* moment;
    std::string refusal;  // empty: the session runs
  } cases[] = {
      {"1900-01-01 00:00", first}, {"1900-01-02 10:00", first}, {"1900-01-02 16:30", first},
      {"1900-01-03 09:29:59", first}, {"1900-01-03 09:30", ""}, {"1900-01-03 16:30", ""},
      {"1900-01-06 12:00", ""},  {"2199-12-24 12:00", ""},    {"2199-12-30 16:30", ""},
      {"2199-12-31 09:29:59", ""}, {"2199-12-31 09:30", last}, {"2199-12-31 16:30", last},
      {"2199-12-31 23:59:59", last},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    std::ostringstream options;
    options << "--data-dir '" << (dir / "data").string() << "' --sim-time '" << c.moment << "'";
    Session s = start("add AAPL\n", options.str());
    if (c.refusal.empty()) {
      EXPECT_EQ(s.status, 0) << s.err;
      EXPECT_NE(s.err.find(std::string("Simulated time starts at ") + c.moment), std::string::npos) << s.err;
    } else {
      EXPECT_EQ(s.status, 1) << s.err;
      EXPECT_EQ(s.err, "quorvane: cannot start: a session cannot start at " + std::string(c.moment) +
                           " US/Eastern: " + c.refusal + "\n");
    }
  }
}

// A NUL in a line's reason is escaped with the rest of it, as every control character is.
TEST_F(ConsoleTest, AReasonHoldingANulIsEscapedWhole) {
  Session s = start(std::string("set a\0b\n", 8));
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.err.find("error: set a\\x00b: a value for a\\x00b is missing (unset drops a variable)\n"),
            std::string::npos)
      << s.err;
}

// Echoed input reaches the terminal escaped and cut short.
TEST_F(ConsoleTest, ErrorLinesEscapeControlsAndStayShort) {
  Session s = start("bogus\x1b]0;pwned\x07\nadd " + std::string(1'000'000, 'a') + "\"\n");
  ASSERT_EQ(s.status, 1) << s.err.substr(0, 500);
  std::vector<std::string> errors;
  for (const auto& l : linesOf(s.err))
    if (l.rfind("error: ", 0) == 0) errors.push_back(l);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("error: bogus\\x1b]0;pwned\\x07: ", 0), 0u) << errors[0];
  EXPECT_EQ(s.err.find('\x1b'), std::string::npos);
  EXPECT_LT(errors[1].size(), 1000u);
}

// Log lines and start-up refusals escape what they echo, as error lines do.
TEST_F(ConsoleTest, LogLinesAndRefusalsEscapeWhatTheyEcho) {
  std::ostringstream options;
  options << "--data-dir '" << (dir / "data").string() << "' --sim-time '2026-12-15 11:00'";
  Session s = start("whenrule AAPL last > 1e9: say \x1b]0;pwned\x07 x\n"
                    "plannew \x1b[31mred \"2026-12-15 12:00\" \"add AAPL\"\n",
                    options.str());
  EXPECT_NE(s.err.find("[AAPL last > 1e9: say \\x1b]0;pwned\\x07 x] Configuring predicate..."), std::string::npos)
      << s.err;
  EXPECT_NE(s.err.find("\\x1b[31mred"), std::string::npos) << s.err;
  EXPECT_EQ(s.err.find_first_of("\x01\x07\x1b"), std::string::npos) << s.err;

  Session refused = start("", "--sim-time '2026-12-15 11:00\x01'");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("in '2026-12-15 11:00\\x01'"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find('\x01'), std::string::npos) << refused.err;
}

TEST_F(ConsoleTest, StartUpFailuresEndWithANonZeroStatus) {
  std::ofstream(dir / "plainfile") << "x";
  std::ostringstream options;
  options << "--data-dir '" << (dir / "plainfile" / "data").string() << "'";
  Session noFolder = start("add AAPL\n", options.str());
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_NE(noFolder.err.find("cannot start"), std::string::npos) << noFolder.err;
  EXPECT_EQ(noFolder.out, "");

  Session badOption = start("", "--bogus");
  EXPECT_EQ(badOption.status, 2);
  EXPECT_NE(badOption.err.find("unknown option --bogus"), std::string::npos) << badOption.err;
}

// A saved view that does not read is skipped with a warning: the start goes on with an empty view
// and the next save mends it.
TEST_F(ConsoleTest, ADamagedSavedViewIsSkippedAndTheSessionRuns) {
  ASSERT_EQ(start("add AAPL\n").status, 0);
  storeSnapshotText("{not json");

  Session damaged = start("add MSFT\n");
  ASSERT_EQ(damaged.status, 0) << damaged.err;
  EXPECT_NE(damaged.err.find("warning store: the value of (quotes, client-0) does not read"), std::string::npos)
      << damaged.err;
  EXPECT_EQ(damaged.err.find("Restored"), std::string::npos) << damaged.err;
  EXPECT_EQ(damaged.err.find("error:"), std::string::npos) << damaged.err;
  EXPECT_EQ(damaged.err.find("Task exception"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.out.find(R"("added": ["MSFT"])"), std::string::npos) << damaged.out;

  Session mended = start("");
  ASSERT_EQ(mended.status, 0) << mended.err;
  EXPECT_NE(mended.err.find("Restored 1 live quotes"), std::string::npos) << mended.err;
  EXPECT_EQ(mended.err.find("warning"), std::string::npos) << mended.err;
}

// A start-up step that fails ends the program at once with a message and status 1; no line runs.
TEST_F(ConsoleTest, AFailingStartUpEndsWithAMessageAndStatusOne) {
  ASSERT_EQ(start("add AAPL\n").status, 0);
  // Reads as JSON, but a leg's conId is a text: restoring the view throws.
  storeSnapshotText(R"({"contracts":[{"kind":"Bag","secType":"BAG","conId":0,"comboLegs":[{"conId":"x"}]}]})");

  Session s = start("add MSFT\n");
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.err.find("quorvane: cannot start: type must be number, but is string\n"), std::string::npos) << s.err;
  EXPECT_EQ(s.out.find("added"), std::string::npos) << s.out;
}

// A second console on the data folder and client id of a running one would save its live view
// over the first one's: it is refused at start with one line, before any line runs. Another
// client id on the same folder starts.
TEST_F(ConsoleTest, ASecondConsoleWithTheSameClientIdIsRefused) {
  auto first = startLive({"--sim-time", "2026-12-19 23:00"});  // a Saturday night: the start logs the next open
  ASSERT_TRUE(first->started());
  first->send("add AAPL\n");
  ASSERT_TRUE(first->outputShows("\"added\": [\"AAPL\"]")) << first->finish().err;

  // A refused start says only why it was refused.
  std::string folder = "--data-dir '" + (dir / "data").string() + "' --sim-time '2026-12-19 23:00'";
  Session second = start("add NVDA\n", folder);
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_EQ(second.err, "quorvane: cannot start: another console is running with client id 0 on the data folder " +
                            (dir / "data").string() + "\n");
  EXPECT_EQ(second.out, "");

  Session other = start("add NVDA\n", folder + " --client-id 5");
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out.find("\"added\": [\"NVDA\"]"), std::string::npos) << other.out;

  // Once the first has ended, its client id is free again and its view is the one kept.
  ASSERT_EQ(first->finish().status, 0);
  Session next = start("", folder);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("Restored 1 live quotes"), std::string::npos) << next.err;
}

// With lines piped in, a command that would ask questions asks none: it logs which answers it
// needs and does nothing, and the lines after it run as commands, not as answers.
TEST_F(ConsoleTest, QuestionsAreNotAskedWhenInputIsNoTerminal) {
  struct Case {
    std::string lines;  // the asking command, then lines that would answer it
    std::string asked;  // the question its error line names
    std::string next;   // the line after the command, run as a command of its own
  } cases[] = {
      {"cancel\n1\n", "\"Orders to Cancel\"", "1"},
      {"modify 0\n1\n1e308\n\n7\n", "\"Current Order\", \"New Limit Price\"", "1"},
      {"modify -3\n2\n\n\n9\n", "\"Current Order\"", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Session s = start("orders\n" + c.lines + "orders\n");
    ASSERT_EQ(s.status, 1) << s.err;  // the answer lines fail as commands
    // The open orders are the same before and after.
    const std::string& results = s.out;
    ASSERT_NE(results.find("BUY"), std::string::npos) << s.out;
    EXPECT_EQ(results.substr(0, results.size() / 2), results.substr(results.size() / 2));
    EXPECT_NE(s.err.find("error   Needs an answer to " + c.asked), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("standard input is not a terminal"), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("Matched order to cancel"), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("Cancel canceled by user"), std::string::npos) << s.err;  // nobody was asked
    EXPECT_EQ(s.err.find("Submitting order update"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("error: " + c.next + ": unknown command"), std::string::npos) << s.err;
  }
}

// If-then rules and rule templates as a new user tries them: the one-shot rule speaks once
// through the speech service, the unreachable rule never runs its command, and the removal,
// wipe and template lines log what they did.
TEST_F(ConsoleTest, RulesAndTemplatesRunAgainstTheSimulatedMarket) {
  testsupport::LocalHttpServer speech;
  std::mutex mu;
  std::vector<std::string> heard;
  speech.Get("/say", [&](const testsupport::Request& req, testsupport::Response& res) {
    std::lock_guard lock(mu);
    heard.push_back(req.param("say"));
    res.setContent("ok", "text/plain");
  });
  speech.start();
  ::setenv("QUORVANE_VOXBELL_URL", speech.url().c_str(), 1);
  Session s = start(
      "whenrule AAPL last > 1: say rule fired\n"
      "whenrule AAPL last > 1000000: add MSFT\n"
      "ruledrop 2 7\n"
      "rulewipe\n"
      "rulewipe everything\n"
      "auto preview builtin:algo_flipper.dsl spy watch_symbol=SPY\n"
      "auto start builtin:algo_flipper.dsl spy watch_symbol=SPY\n"
      "auto report builtin:algo_flipper.dsl spy\n"
      "auto report-all builtin:algo_flipper.dsl spy\n"
      "auto stop builtin:algo_flipper.dsl spy\n"
      "auto report-all builtin:algo_flipper.dsl spy\n"
      "whenrule AAPL last = 1: say never\n");
  ::unsetenv("QUORVANE_VOXBELL_URL");
  speech.stop();
  ASSERT_EQ(s.status, 1) << s.err;  // the refused rule text on the last line
  EXPECT_EQ(heard, std::vector<std::string>{"rule fired"});
  const char* logged[] = {
      "info    [1] Predicate fired: say rule fired\n",
      "info    Deleting Predicates: [2, 7]\n",
      "info    [2] predicate deleted: {\n",
      "warning [7] predicate not found; nothing deleted\n",
      "info    Stopping all predicates, but they still exist to be re-activated\n",
      "info    Deleting ALL Predicates\n",
      "info    [builtin:algo_flipper.dsl] SPY ema 60 > ema 300: buy SPY 100 AF\nSPY ema 60 < ema 300: buy SPY -100 AF\n",
      "info    Starting whenrule predicate id: 3\n",
      "info    Starting whenrule predicate id: 4\n",
      "info    [builtin:algo_flipper.dsl :: spy] :: {\n  \"template\": \"builtin:algo_flipper.dsl\",\n  \"instance\": \"spy\",\n"
      "  \"enabled\": true,",
      "info    [builtin:algo_flipper.dsl :: spy] :: {\n  \"template\": \"builtin:algo_flipper.dsl\",\n  \"instance\": \"spy\",\n"
      "  \"events\": [",
      "\"enabled_instances\": 1,",
      "\"enabled_instances\": 0,",
  };
  for (const char* text : logged) EXPECT_NE(s.err.find(text), std::string::npos) << text << "\n---\n" << s.err;
  EXPECT_EQ(s.err.find("[2] Predicate fired"), std::string::npos);
  std::vector<std::string> errors;
  for (const auto& l : linesOf(s.err))
    if (l.rfind("error: ", 0) == 0) errors.push_back(l);
  EXPECT_EQ(errors, std::vector<std::string>{"error: whenrule AAPL last = 1: say never: cannot "
                                             "read rule at column 11: expected a comparison (<, <=, >, >=, ==), found '='"});
}

// A speech request still waiting at the end of the script does not keep the console alive.
TEST_F(ConsoleTest, TheConsoleEndsWhileASpeechRequestWaits) {
  testsupport::SilentService speech;
  ::setenv("QUORVANE_VOXBELL_URL", speech.url().c_str(), 1);
  auto live = startLive();
  ::unsetenv("QUORVANE_VOXBELL_URL");
  ASSERT_TRUE(live->started());
  live->send("say hello\n");
  ASSERT_TRUE(speech.waitForRequest());
  Session s = live->finish(hangGuardSeconds());
  EXPECT_NE(s.status, -1) << "still running\n" << s.err;
  EXPECT_NE(s.err.find("task 1 (hello)"), std::string::npos) << s.err;
}

// Ctrl-C in the middle of a line that waits on a silent service ends the console at once: the
// line's request is aborted, the line prints neither a result nor an error, and the script fails.
TEST_F(ConsoleTest, CtrlCEndsALineWaitingOnASilentService) {
  testsupport::SilentService sec;
  ::setenv("QUORVANE_SEC_URL", sec.url().c_str(), 1);
  ::setenv("QUORVANE_SEC_DATA_URL", sec.url().c_str(), 1);
  ::setenv("QUORVANE_SEC_CACHE", (dir / "sec-cache").c_str(), 1);
  auto live = startLive();
  for (const char* name : {"QUORVANE_SEC_URL", "QUORVANE_SEC_DATA_URL", "QUORVANE_SEC_CACHE"}) ::unsetenv(name);
  ASSERT_TRUE(live->started());
  live->send("investors 1067983\n");
  ASSERT_TRUE(sec.waitForRequest());
  live->interrupt();
  Session s = live->finish(hangGuardSeconds());
  EXPECT_EQ(s.status, 130) << s.err;  // an interrupted script is no success
  EXPECT_EQ(s.out, "");
  EXPECT_NE(s.err.find("Caught exit request"), std::string::npos) << s.err;
  EXPECT_EQ(s.err.find("investors"), std::string::npos) << s.err;
}

// A command still running when the session ends is cut off while the broker, the quote view and
// the stores it uses still exist, however it was started (typed, scheduled, run by a rule or by
// expand) and however the session ended (the end of the script, quit, Ctrl-C): each depth run
// stops in its wait between snapshots, and the console ends with the ordinary status.
TEST_F(ConsoleTest, ACommandStillRunningIsCutOffWhenTheSessionEnds) {
  enum class End { input, quit, interrupt };
  struct Case {
    std::string line;  // "{at}" stands for a moment a little ahead of the simulated clock
    std::vector<std::string> shown;  // the first snapshots, printed before the end comes
    End end;
    int status;
  } cases[] = {
      {"depth AAPL 30", {"AAPL :: 1 of 30"}, End::interrupt, 130},
      {"plannew x \"{at}\" \"depth AAPL 30\"", {"AAPL :: 1 of 30"}, End::input, 0},
      {"plannew x \"{at}\" \"depth AAPL 30\"", {"AAPL :: 1 of 30"}, End::interrupt, 130},
      {"whenrule AAPL last > 1: depth AAPL 30", {"AAPL :: 1 of 30"}, End::quit, 0},
      {"plannew x \"{at}\" \"expand depth {AAPL,MSFT} 30\"", {"AAPL :: 1 of 30", "MSFT :: 1 of 30"}, End::input, 0},
  };
  using namespace std::chrono;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The simulated clock starts at 11:00 when the console starts, after the test's start.
    auto started = steady_clock::now();
    auto live = startLive({"--sim-time", "2026-07-15 11:00"});
    ASSERT_TRUE(live->started());
    std::string line = c.line;
    if (auto at = line.find("{at}"); at != std::string::npos) {
      auto ahead = duration_cast<seconds>(steady_clock::now() - started) + seconds(2);
      auto moment = date::local_days{date::year{2026} / 7 / 15} + hours(11) + ahead;
      line.replace(at, 4, date::format("%m/%d/%Y %H:%M:%S", moment));
    }
    live->send(line + "\n");
    for (const auto& text : c.shown) ASSERT_TRUE(live->outputShows(text)) << live->finish().err;
    if (c.end == End::quit) live->send("quit\n");
    if (c.end == End::interrupt) live->interrupt();
    Session s = live->finish(hangGuardSeconds());
    EXPECT_EQ(s.status, c.status) << s.err;  // -1: it died of a signal, or hangs
    std::size_t stopped = 0;
    for (const auto& l : linesOf(s.err)) stopped += l.find("Stopped during sleep!") != std::string::npos;
    EXPECT_EQ(stopped, c.shown.size()) << s.err;
    if (c.end != End::interrupt) {
      EXPECT_NE(s.err.find("ends with the script: "), std::string::npos) << s.err;
    }
    EXPECT_NE(s.err.find("Done!"), std::string::npos) << s.err;
  }
}

// The network library is loaded by the first request a line sends, not before: lines that answer
// from the console itself (a year's trading days, a refused range, usage answers) never load it,
// and a line that reaches a service loads it and gets its answer. The loader's own log (one file
// per process) names every library the console loaded.
TEST_F(ConsoleTest, OnlyALineThatSendsARequestLoadsTheNetworkLibrary) {
  testsupport::LocalHttpServer calendarService;
  calendarService.Get("/api/v1/calendar/ipo", [](const testsupport::Request&, testsupport::Response& res) {
    res.setContent(R"({"ipoCalendar": [{"symbol": "NEWCO"}]})", "application/json");
  });
  calendarService.start();
  struct Case {
    const char* lines;
    bool loads;
    std::vector<std::string> answers;  // in the standard output, or its error line
  } cases[] = {
      {"calendar 2000-01-01 2000-12-31\ncalendar 2026-05-10 2026-05-01\ncragwall\nstrikeache\n", false,
       {"\"date\": \"2000-12-29\",\n      \"is_trading_day\": true",
        "error: calendar 2026-05-10 2026-05-01: Invalid date range"}},
      {"calendar ipo 2026-05-01 2026-05-02\n", true, {"\"symbol\": \"NEWCO\""}},
  };
  const auto logDir = dir / "loader";
  ::setenv("QUORVANE_FINNHUB_URL", calendarService.url().c_str(), 1);
  ::setenv("FINNHUB_KEY", "test-key", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::filesystem::remove_all(logDir);
    std::filesystem::create_directory(logDir);
    ::setenv("LD_DEBUG", "files", 1);  // read by the loader of each new process only
    ::setenv("LD_DEBUG_OUTPUT", (logDir / "ld").c_str(), 1);
    Session s = start(c.lines);
    ::unsetenv("LD_DEBUG");
    ::unsetenv("LD_DEBUG_OUTPUT");
    std::string loaded;
    for (const auto& f : std::filesystem::directory_iterator(logDir)) loaded += slurp(f.path());
    ASSERT_NE(loaded.find("file=libstdc++"), std::string::npos) << "no loader log";
    std::string curl;
    for (const auto& l : linesOf(loaded))
      if (l.find("libcurl") != std::string::npos) curl += l + "\n";
    EXPECT_EQ(!curl.empty(), c.loads) << curl;
    for (const auto& answer : c.answers)
      EXPECT_NE((s.out + s.err).find(answer), std::string::npos) << answer << "\n" << s.err;
  }
  ::unsetenv("QUORVANE_FINNHUB_URL");
  ::unsetenv("FINNHUB_KEY");
}

}  // namespace
