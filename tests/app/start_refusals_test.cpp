// Where the console cannot do its work it says so and stops: results that standard output
// refuses end the script, and a start the data folder or its store refuses names the folder or
// file and what a user does about it, changing nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "support/live_console.hpp"
#include "support/scratch_dir.hpp"

namespace {

using testsupport::Session;
using testsupport::slurp;

// Runs the console at a moment the simulated market is open on the data folder `data`, with
// `input` on its standard input and its standard output sent to `out`.
Session runConsole(const testsupport::ScratchDir& dir, const std::filesystem::path& data, const std::string& input,
                   const std::string& out) {
  std::ofstream(dir / "input") << input;
  std::ostringstream cmd;
  cmd << "timeout 60 '" << QUORVANE_CONSOLE << "' --seed 7 --data-dir '" << data.string()
      << "' --sim-time '2026-07-16 10:30' < '" << (dir / "input").string() << "' > '" << out << "' 2> '"
      << (dir / "err").string() << "'";
  Session s;
  int raw = std::system(cmd.str().c_str());
  s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  s.err = slurp(dir / "err");
  return s;
}

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Results written to a full device end the script at the first of them: the failure is named
// once, no line after it runs (the order is never placed, the saved view never holds what a
// later line added) and the status is 1.
TEST(StartRefusals, ResultsThatCannotBeWrittenEndTheScript) {
  testsupport::ScratchDir dir;
  Session s = runConsole(dir, dir / "data", "add MSFT\nbuy AAPL 1 LMT @ 150.00\nadd NVDA\norders\n", "/dev/full");
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_EQ(occurrences(s.err, "cannot write results: No space left on device"), 1u) << s.err;
  EXPECT_EQ(s.err.find("Placed:"), std::string::npos) << s.err;
  EXPECT_EQ(s.err.find("error:"), std::string::npos) << s.err;  // the refusal fails no line of its own
  // The saved view holds what the first line added, and nothing of the line after the order.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "data" / "store.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM cache WHERE kind = 'quotes' AND name = 'client-0'", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const std::string view = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_NE(view.find("MSFT"), std::string::npos) << view;
  EXPECT_EQ(view.find("NVDA"), std::string::npos) << view;
}

// A store damaged in its middle is refused at start, named with what to do, and left as it was.
TEST(StartRefusals, AStoreDamagedInItsMiddleIsRefusedAndLeftAsItWas) {
  testsupport::ScratchDir dir;
  const auto store = dir / "data" / "store.sqlite";
  {
    std::filesystem::create_directories(dir / "data");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE cache (kind TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
                           "expires REAL, stored REAL, PRIMARY KEY (kind, name));"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                           "INSERT INTO cache SELECT 'chains', 'S' || i, '[' || printf('%.*c', 800, '1') || ']', NULL, NULL "
                           "FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  {
    std::mt19937 gen(82);
    std::string noise(4096, '\0');
    for (auto& c : noise) c = static_cast<char>(gen());
    std::fstream f(store, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(store) / 2));
    f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  const std::string before = bytesOf(store);
  Session s = runConsole(dir, dir / "data", "add MSFT\n", (dir / "out").string());
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.err.find("cannot start: the store " + store.string() + " is damaged"), std::string::npos) << s.err;
  EXPECT_NE(s.err.find("move it aside"), std::string::npos) << s.err;
  EXPECT_TRUE(bytesOf(store) == before);
  EXPECT_EQ(s.err.find("Simulated time starts"), std::string::npos) << s.err;
}

// A data folder that is a link to a folder that does not exist is named with its link.
TEST(StartRefusals, ADataFolderLinkedToNothingIsNamed) {
  testsupport::ScratchDir dir;
  std::filesystem::create_symlink(dir / "gone", dir / "data");
  Session s = runConsole(dir, dir / "data", "add MSFT\n", (dir / "out").string());
  EXPECT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.err.find("cannot start: the data folder " + (dir / "data").string() + " is a link to " +
                       (dir / "gone").string() + ", a folder that does not exist"),
            std::string::npos)
      << s.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

}  // namespace
