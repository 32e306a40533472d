// The console binary driven as a script would drive it: lines on a pipe, results on standard
// output, one-line errors on standard error, the live view kept across starts.
#include <date/tz.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/local_http.hpp"
#include "support/scratch_dir.hpp"

namespace {

struct Session {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class ConsoleTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;

  // Runs the console with `input` on a pipe and the given options.
  Session start(const std::string& input, const std::string& options = "") {
    std::ofstream(dir / "input") << input;
    std::ostringstream cmd;
    cmd << "timeout 60 '" << QUORVANE_CONSOLE << "' --seed 7 ";  // a hang fails with status 124
    if (options.empty())
      cmd << "--data-dir '" << (dir / "data").string() << "'";
    else
      cmd << options;
    cmd << " < '" << (dir / "input").string() << "' > '" << (dir / "out").string() << "' 2> '"
        << (dir / "err").string() << "'";
    Session s;
    int raw = std::system(cmd.str().c_str());
    s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    s.out = slurp(dir / "out");
    s.err = slurp(dir / "err");
    return s;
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

// The scheduling road as a new user tries it: a line scheduled two seconds ahead runs, is logged
// and frees its name; duplicates, past and unreadable moments are refused; a spoken phrase is a
// background task that jobshow lists and jobstop stops by id.
TEST_F(ConsoleTest, ScheduledLinesAndBackgroundTasks) {
  testsupport::LocalHttpServer speech;
  speech.Get("/say", [](const testsupport::Request&, testsupport::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // still speaking while listed
    res.setContent("ok", "text/plain");
  });
  speech.start();
  ::setenv("QUORVANE_VOXBELL_URL", speech.url().c_str(), 1);
  auto soon = date::make_zoned("America/New_York", std::chrono::floor<std::chrono::seconds>(
                                                       std::chrono::system_clock::now() + std::chrono::seconds(2)));
  std::string when = date::format("%m/%d/%Y %H:%M:%S", soon);
  Session s = start("plannew t1 \"" + when + "\" \"add AAPL\"\nplanshow\nplannew t1 \"" + when +
                    "\" \"add MSFT\"\nplannew old \"01/02/2020 9:30am\" \"add MSFT\"\n"
                    "plannew bad \"tomorrow 9:30\" \"add MSFT\"\nsay hello\njobshow\njobstop 1 bogus\nplanstop nope\n");
  ::unsetenv("QUORVANE_VOXBELL_URL");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out.substr(0, s.out.rfind("Done!\n")),  // the runner's closing word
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
  // The scheduled line added the quote: the next start restores it.
  Session next = start("");
  EXPECT_NE(next.err.find("Restored 1 live quotes"), std::string::npos) << next.err;
}

// Every bad line gets one error line naming it, and the lines after it still run.
TEST_F(ConsoleTest, BadLinesPrintOneErrorEachAndTheSessionGoesOn) {
  Session s = start("prequalify SPY x\nbogus\nadd \"AAPL\nclear\nordpin abc\nadd AAPL\n");
  ASSERT_EQ(s.status, 0) << s.err;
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

// Echoed input reaches the terminal escaped and cut short.
TEST_F(ConsoleTest, ErrorLinesEscapeControlsAndStayShort) {
  Session s = start("bogus\x1b]0;pwned\x07\nadd " + std::string(1'000'000, 'a') + "\"\n");
  ASSERT_EQ(s.status, 0) << s.err.substr(0, 500);
  std::vector<std::string> errors;
  for (const auto& l : linesOf(s.err))
    if (l.rfind("error: ", 0) == 0) errors.push_back(l);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("error: bogus\\x1b]0;pwned\\x07: ", 0), 0u) << errors[0];
  EXPECT_EQ(s.err.find('\x1b'), std::string::npos);
  EXPECT_LT(errors[1].size(), 1000u);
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
  EXPECT_NE(s.err.find("quorvane: cannot start: "), std::string::npos) << s.err;
  EXPECT_EQ(s.out.find("added"), std::string::npos) << s.out;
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
    ASSERT_EQ(s.status, 0) << s.err;
    // The open orders are the same before and after (the runner's "Done!" ends the output).
    std::string results = s.out.substr(0, s.out.rfind("Done!\n"));
    ASSERT_NE(results.find("BUY"), std::string::npos) << s.out;
    EXPECT_EQ(results.substr(0, results.size() / 2), results.substr(results.size() / 2));
    EXPECT_NE(s.err.find("error   Needs an answer to " + c.asked), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("standard input is not a terminal"), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("Matched order to cancel"), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("Submitting order update"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("error: " + c.next + ": unknown command"), std::string::npos) << s.err;
  }
}

}  // namespace
