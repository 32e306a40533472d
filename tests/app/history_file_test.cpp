// The prompt's history file: every entry comes back as typed, whatever it holds, from files of
// every form; entries are appended, and the file is kept near its limit.
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <sstream>
#include <thread>

#include "app/history_file.hpp"
#include "support/core_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace {

using quorvane::app::historyEntries;
using quorvane::app::HistoryFile;
using quorvane::app::unescapedHistoryEntry;
using Entries = std::vector<std::string>;

Entries entriesOf(const HistoryFile& h) { return Entries(h.entries().begin(), h.entries().end()); }

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The warnings logged while `run` runs.
template <typename F>
std::vector<std::string> warningsOf(F&& run) {
  auto sink = std::make_shared<qtest::CaptureSink>();
  auto before = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("history", sink));
  run();
  spdlog::set_default_logger(before);
  return sink->lines;
}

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
  HistoryFile h(path, 10);
  auto said = warningsOf([&] {
    h.add({"set a 1"});
    h.add({"set b 2"});
  });
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("warning|The prompt's history cannot be written: " + path), std::string::npos) << said[0];
  std::filesystem::remove(path);
  h.add({"set c 3"});
  EXPECT_EQ(historyEntries(path), (Entries{"set a 1", "set b 2", "set c 3"}));
}

// A file the user made read-only stays as it was, whoever runs the console: its text and its
// modes, whether an entry would be appended or the file written anew.
TEST(HistoryFile, AReadOnlyFileIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
  } cases[] = {
      {"appended to", "#quorvane-history 1\nset a 1\n", 10},
      {"written anew at its limit", "#quorvane-history 1\ne1\ne2\ne3\n", 2},
      {"of the library's form", "set a 1\n", 10},
  };
  for (const auto& c : cases) {
    testsupport::ScratchDir dir;
    auto path = (dir / "history").string();
    std::ofstream(path) << c.text;
    ::chmod(path.c_str(), 0444);
    HistoryFile h(path, c.limit);
    auto said = warningsOf([&] {
      h.add({"set b 2"});
      h.add({"set c 3"});
    });
    EXPECT_EQ(said.size(), 1u) << c.name;
    EXPECT_EQ(fileText(path), c.text) << c.name;
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0444)) << c.name;
    EXPECT_EQ(h.entries().back(), "set c 3") << c.name;  // still recalled in this session
  }
}

// A line without its line break is an entry cut off (a full disk): it is never read, and what
// comes after it is a whole entry of its own.
TEST(HistoryFile, AnEntryCutOffIsDropped) {
  struct Case {
    const char* name;
    std::string text;
    Entries whole;
  } cases[] = {
      {"the console's form", "#quorvane-history 1\nset a 1\nsell AAPL 10", {"set a 1"}},
      {"the library's form", "set a 1\nsell AAPL 10", {"set a 1"}},
      {"the earlier form", "_HiStOrY_V2_\nset\\040a\\0401\nsell\\040AAPL", {"set a 1"}},
      {"the first line", "sell AAPL 10", {}},
  };
  for (const auto& c : cases) {
    testsupport::ScratchDir dir;
    auto path = (dir / "history").string();
    std::ofstream(path) << c.text;
    EXPECT_EQ(historyEntries(path), c.whole) << c.name;
    HistoryFile h(path, 10);
    EXPECT_EQ(entriesOf(h), c.whole) << c.name;
    h.add({"sell AAPL 100 LMT @ 150"});
    Entries after = c.whole;
    after.push_back("sell AAPL 100 LMT @ 150");
    EXPECT_EQ(historyEntries(path), after) << c.name;
    EXPECT_EQ(entriesOf(HistoryFile(path, 10)), after) << c.name;
  }
}

// Two consoles on one file, taking turns: neither loses the other's entries, whether they are
// appended or the file is written anew at its limit. The file always holds the latest entries
// of both, in the order they came, and no more than half as many again as the limit.
TEST(HistoryFile, TwoConsolesTakingTurnsKeepEachOthersEntries) {
  for (std::size_t limit : {100u, 4u}) {
    testsupport::ScratchDir dir;
    auto path = (dir / "history").string();
    HistoryFile a(path, limit), b(path, limit);  // both read it missing
    Entries all;
    for (int i = 0; i < 12; ++i) {
      for (auto [h, name] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
        all.push_back(std::string("true ") + name + std::to_string(i));
        h->add({all.back()});
        auto inFile = historyEntries(path);
        ASSERT_GE(inFile.size(), std::min(all.size(), limit)) << all.back() << " limit " << limit;
        ASSERT_LE(inFile.size(), limit + limit / 2) << all.back() << " limit " << limit;
        ASSERT_TRUE(std::equal(inFile.rbegin(), inFile.rend(), all.rbegin())) << all.back() << " limit " << limit;
      }
    }
    EXPECT_EQ(entriesOf(a).back(), "true A11");  // each recalls its own
    EXPECT_EQ(entriesOf(b).back(), "true B11");
  }
}

// Two writers at once: the file ends with the latest entries of both, in the order each wrote
// them, none torn, joined or lost, whether the file is written anew meanwhile or not; it holds
// no more than half as many again as the limit. A writer
// that ended first may have all of its entries pushed out by the other's.
TEST(HistoryFile, TwoWritersAtOnceLoseNothing) {
  constexpr int kEach = 300;
  for (std::size_t limit : {1000u, 16u}) {
    testsupport::ScratchDir dir;
    auto path = (dir / "history").string();
    std::latch started(2);  // both read the file before either writes
    auto writer = [&](const std::string& name) {
      HistoryFile h(path, limit);
      started.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) h.add({name + " " + std::to_string(i)});
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    auto inFile = historyEntries(path);
    ASSERT_GE(inFile.size(), std::min<std::size_t>(limit, 2 * kEach)) << limit;
    EXPECT_LE(inFile.size(), limit + limit / 2) << limit;
    EXPECT_NE(inFile.back().find(" " + std::to_string(kEach - 1)), std::string::npos) << inFile.back();
    for (const std::string name : {"A", "B"}) {
      std::vector<int> seen;
      for (const auto& e : inFile) {
        std::istringstream in(e);
        std::string who;
        int i = -1;
        ASSERT_TRUE(in >> who >> i && in.eof()) << "not an entry written: " << e;
        if (who == name) seen.push_back(i);
      }
      if (limit > 2 * kEach) {
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kEach)) << name;
      }
      if (seen.empty()) continue;
      EXPECT_EQ(seen.back(), kEach - 1) << name << " limit " << limit;
      for (std::size_t k = 1; k < seen.size(); ++k) ASSERT_EQ(seen[k], seen[k - 1] + 1) << name << " limit " << limit;
    }
  }
}

}  // namespace
