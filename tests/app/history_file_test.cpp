// The prompt's history file: entries written by the console's earlier editor are read back as
// typed.
#include <gtest/gtest.h>

#include <fstream>

#include "app/history_file.hpp"
#include "support/scratch_dir.hpp"

namespace {

using quorvane::app::historyEntries;
using quorvane::app::unescapedHistoryEntry;

// Entries as the earlier editor wrote them, under a UTF-8 locale and under the C locale.
TEST(HistoryFile, EscapesOfTheEarlierFormAreUndone) {
  struct Case {
    const char* written;
    std::string typed;
  } cases[] = {
      {"set\\040a\\040b", "set a b"},
      {"set\\040k\\040back\\134slash", "set k back\\slash"},
      {"tab\\011here", "tab\there"},
      {"two\\012lines", "two\nlines"},
      {"h\xc3\xa9llo\\040\xe2\x82\xac", "h\xc3\xa9llo \xe2\x82\xac"},  // UTF-8 kept as written
      {"h\\M-C\\M-)llo", "h\xc3\xa9llo"},                                // its bytes as meta forms
      {"ctl\\^Ax", "ctl\x01x"},
      {"del\\^?y", "del\x7fy"},
      {"hi\\M^?\\040bytes", "hi\xff bytes"},
      {"\\M^[\\040csi", "\x9b csi"},
      {"bs\\134040lit", "bs\\040lit"},
      {"c\\ns\\ts\\s\\E\\\\", "c\ns\ts \x1b\\"},
      {"#hash quote\"s' \\q", "#hash quote\"s' \\q"},  // not an escape: as written
      {"end\\", "end\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescapedHistoryEntry(c.written), c.typed) << c.written;
}

TEST(HistoryFile, EitherFormIsReadAsItsEntries) {
  testsupport::ScratchDir dir;
  auto path = (dir / "history").string();
  EXPECT_TRUE(historyEntries(path).empty());  // missing
  std::ofstream(path) << "_HiStOrY_V2_\nset\\040a\\0401\n\\040lead\n";
  EXPECT_EQ(historyEntries(path), (std::vector<std::string>{"set a 1", " lead"}));
  std::ofstream(path) << "set a 1\n" << std::string(100'000, 'y') << "\n";
  EXPECT_EQ(historyEntries(path), (std::vector<std::string>{"set a 1", std::string(100'000, 'y')}));
}

}  // namespace
