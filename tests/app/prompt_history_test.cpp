// The history the prompt recalls, on a pseudo-terminal: it keeps as many entries as its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/pty_console.hpp"
#include "support/scratch_dir.hpp"

namespace {

using testsupport::PtyConsole;

// A full history loaded and two lines added: the oldest entry recalled (M-<) is the oldest the
// limit keeps, not one the file has already let go.
TEST(PromptHistory, TheRecalledHistoryKeepsTheFilesLimit) {
  testsupport::ScratchDir dir;
  std::filesystem::create_directories(dir / "data");
  {
    std::ofstream out(dir / "data" / "history");
    for (int i = 0; i < 10'000; ++i) out << "set h " << i << "\n";
  }
  PtyConsole t((dir / "data").string(), {"--sim-time", "2026-12-15 11:00"});
  if (!t.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  ASSERT_TRUE(t.waitFor("quorvane> ")) << t.rest();
  ASSERT_TRUE(t.run("set a 1", "\"a\": 1"));
  ASSERT_TRUE(t.run("set b 2", "\"b\": 2"));
  t.type("\x1b<\r");
  ASSERT_TRUE(t.waitFor("\"h\": ")) << t.rest();
  ASSERT_TRUE(t.waitFor("\n")) << t.rest();
  EXPECT_EQ(t.skipped(), "2");
  EXPECT_EQ(t.end(), 0);
}

}  // namespace
