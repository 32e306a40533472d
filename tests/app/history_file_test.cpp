// The prompt's history file: every entry comes back as typed, whatever it holds, from files of
// every form; entries are appended, and the file is kept near its limit.
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>

#include "app/history_file.hpp"
#include "support/core_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace {

using quorvane::app::historyEntries;
using quorvane::app::HistoryFile;
using quorvane::app::unescapedHistoryEntry;
using Entries = std::vector<std::string>;

Entries entriesOf(const HistoryFile& h) { return Entries(h.entries().begin(), h.entries().end()); }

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

// No entry changes how the file is read, nor becomes two: the marks of the file's forms, escapes
// as typed, line breaks inside an entry (one read from the earlier form).
TEST(HistoryFile, EveryEntryComesBackAsTyped) {
  testsupport::ScratchDir dir;
  auto path = (dir / "history").string();
  std::ofstream(path) << "_HiStOrY_V2_\ntwo\\012lines\n";
  const Entries typed = {"_HiStOrY_V2_", "#quorvane-history 1", "say back\\134slash", "c:\\new\\n\\", "a\rb", " "};
  {
    HistoryFile h(path, 100);
    EXPECT_EQ(entriesOf(h), Entries{"two\nlines"});
    for (const auto& e : typed) h.add({e});
  }
  Entries all = {"two\nlines"};
  all.insert(all.end(), typed.begin(), typed.end());
  EXPECT_EQ(historyEntries(path), all);
  EXPECT_EQ(entriesOf(HistoryFile(path, 100)), all);

  // A first entry that looks like a mark, in a new file.
  std::filesystem::remove(path);
  HistoryFile(path, 100).add({"_HiStOrY_V2_", "x\\040y"});
  EXPECT_EQ(historyEntries(path), (Entries{"_HiStOrY_V2_", "x\\040y"}));
}

// Each entry is appended: what another console appended meanwhile stays, in order. A file in
// the editor library's form goes on in the console's own.
TEST(HistoryFile, EntriesAreAppended) {
  testsupport::ScratchDir dir;
  auto path = (dir / "history").string();
  std::ofstream(path) << "set a 1\nback\\slash\n";
  HistoryFile h(path, 100);
  h.add({"set b 2"});
  EXPECT_EQ(historyEntries(path), (Entries{"set a 1", "back\\slash", "set b 2"}));
  std::ofstream(path, std::ios::app) << "from\\\\another\n";
  h.add({"set c 3", "set d 4"});
  EXPECT_EQ(historyEntries(path), (Entries{"set a 1", "back\\slash", "set b 2", "from\\another", "set c 3", "set d 4"}));
}

// A file holds at most half as many again as the limit; it is read down to its last `limit`
// entries. A limit of 0 keeps none.
TEST(HistoryFile, TheFileIsKeptNearItsLimit) {
  testsupport::ScratchDir dir;
  auto path = (dir / "history").string();
  {
    std::ofstream out(path);
    for (int i = 0; i < 20; ++i) out << "e" << i << "\n";
  }
  HistoryFile h(path, 4);
  EXPECT_EQ(entriesOf(h), (Entries{"e16", "e17", "e18", "e19"}));
  Entries last;
  for (int i = 20; i < 40; ++i) {
    h.add({"e" + std::to_string(i)});
    auto inFile = historyEntries(path);
    ASSERT_GE(inFile.size(), 4u);
    ASSERT_LE(inFile.size(), 6u) << i;
    EXPECT_EQ(inFile.back(), "e" + std::to_string(i));
  }
  EXPECT_EQ(entriesOf(HistoryFile(path, 4)), (Entries{"e36", "e37", "e38", "e39"}));

  HistoryFile none(path, 0);
  EXPECT_TRUE(none.entries().empty());
  none.add({"e40"});
  EXPECT_EQ(historyEntries(path).back(), "e39");
}

// A file that cannot be written is said once; once it can be again, it holds every entry kept.
TEST(HistoryFile, AFileThatCannotBeWrittenIsSaidOnce) {
  testsupport::ScratchDir dir;
  auto path = (dir / "history").string();
  std::filesystem::create_directory(path);  // a folder in its place
  auto sink = std::make_shared<qtest::CaptureSink>();
  auto logger = std::make_shared<spdlog::logger>("history", sink);
  auto before = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  HistoryFile h(path, 10);
  h.add({"set a 1"});
  h.add({"set b 2"});
  spdlog::set_default_logger(before);
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_NE(sink->lines[0].find("warning|The prompt's history cannot be written: " + path), std::string::npos) << sink->lines[0];
  std::filesystem::remove(path);
  h.add({"set c 3"});
  EXPECT_EQ(historyEntries(path), (Entries{"set a 1", "set b 2", "set c 3"}));
}

}  // namespace
