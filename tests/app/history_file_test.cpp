// The prompt's history file: every entry comes back as typed, whatever it holds, from files of
// every form; entries are appended, and the file is kept near its limit.
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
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

// A history file reached through a symbolic link stays one: the file written anew takes the
// place of the one the link leads to, beside it; a link to a file not made yet leads to it once
// made.
TEST(HistoryFile, ALinkedFileIsWrittenThroughItsLink) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // made in order: link, to
    std::string target;                                         // of the folder
  } cases[] = {
      {"relative", {{"history", "real/h.txt"}}, "real/h.txt"},
      {"absolute", {{"history", "@/real/h.txt"}}, "real/h.txt"},
      {"a link to a link", {{"history", "real/link"}, {"real/link", "../other/h.txt"}}, "other/h.txt"},
      {"to a file not made yet", {{"history", "real/new.txt"}}, "real/new.txt"},
  };
  for (const auto& c : cases) {
    testsupport::ScratchDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory(dir / "other");
    for (auto [link, to] : c.links) {
      if (to.front() == '@') to = dir.path().string() + to.substr(1);
      std::filesystem::create_symlink(to, dir / link);
    }
    auto path = (dir / "history").string();
    if (std::string(c.name) != "to a file not made yet") std::ofstream(dir / c.target) << "e0\n";
    HistoryFile h(path, 2);
    for (int i = 1; i < 6; ++i) h.add({"e" + std::to_string(i)});  // written anew more than once
    for (const auto& [link, to] : c.links) EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << c.name << " " << link;
    for (const auto& read : {(dir / c.target).string(), path}) {
      auto entries = historyEntries(read);
      ASSERT_FALSE(entries.empty()) << c.name << " " << read;
      EXPECT_EQ(entries.back(), "e5") << c.name << " " << read;
    }
    std::size_t files = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path())) files += f.is_regular_file() && !f.is_symlink() ? 1 : 0;
    EXPECT_EQ(files, 1u) << c.name << ": a temporary file left";
  }
}

// The file may grow to `bytes` only (a full disk, as far as a write can tell) while `run` runs.
template <typename F>
void withRoomFor(off_t bytes, F&& run) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(bytes);
  auto signal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  run();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, signal);
}

// A write cut off by a full disk: the entries it wrote whole are in the file once, the one cut
// off is taken back, and those left wait for room.
TEST(HistoryFile, WhatAFailedWriteWroteWholeIsNotWrittenAgain) {
  testsupport::ScratchDir dir;
  auto path = (dir / "history").string();
  std::ofstream(path) << "#quorvane-history 1\nfirst\n";
  auto full = [](int i) { return "full" + std::to_string(i) + " " + std::string(1000, 'x'); };
  auto size = [&] { return static_cast<off_t>(std::filesystem::file_size(path)); };
  HistoryFile h(path, 100);
  warningsOf([&] {
    withRoomFor(size(), [&] { h.add({full(0)}); });  // nothing written
    EXPECT_EQ(h.waiting(), 1u);
    withRoomFor(size() + 1500, [&] { h.add({full(1)}); });  // full0 whole, then a cut
  });
  EXPECT_EQ(h.waiting(), 1u);
  EXPECT_EQ(fileText(path).back(), '\n');
  EXPECT_EQ(historyEntries(path), (Entries{"first", full(0)}));
  h.add({full(2)});
  EXPECT_EQ(historyEntries(path), (Entries{"first", full(0), full(1), full(2)}));
  EXPECT_EQ(entriesOf(HistoryFile(path, 100)), (Entries{"first", full(0), full(1), full(2)}));
}

// The file locked by another console, as one stopped in the middle of a change.
class LockedHistory {
 public:
  explicit LockedHistory(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~LockedHistory() { release(); }
  void release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// While another console holds the lock, an add waits for nothing: its entries wait, in order,
// and go into the file once the lock is free, without another add.
TEST(HistoryFile, ALockHeldElsewhereIsTriedAgainLater) {
  testsupport::ScratchDir dir;
  auto path = (dir / "history").string();
  std::ofstream(path) << "#quorvane-history 1\nfirst\n";
  boost::asio::io_context io;
  HistoryFile h(path, 100, io.get_executor());
  LockedHistory other(path);
  h.add({"set a 1"});
  h.add({"set b 2", "set c 3"});
  io.run_for(std::chrono::milliseconds(200));  // tried again meanwhile
  EXPECT_EQ(h.waiting(), 3u);
  EXPECT_EQ(historyEntries(path), Entries{"first"});
  other.release();
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard();
  while (h.waiting() > 0 && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(100));
  EXPECT_EQ(historyEntries(path), (Entries{"first", "set a 1", "set b 2", "set c 3"}));
}

// A console that ends while the lock stays held elsewhere waits a moment, then appends its
// entries without the lock, and says so.
TEST(HistoryFile, EntriesWaitingAtTheEndAreWritten) {
  testsupport::ScratchDir dir;
  auto path = (dir / "history").string();
  std::ofstream(path) << "#quorvane-history 1\nfirst\n";
  LockedHistory other(path);
  auto said = warningsOf([&] { HistoryFile(path, 100).add({"set a 1"}); });
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("stayed locked by another console"), std::string::npos) << said[0];
  EXPECT_EQ(historyEntries(path), (Entries{"first", "set a 1"}));
}

// Where the file's system supports no lock, entries are appended without it, and a warning says
// so once; the file is still written anew at its limit.
int noLocks(int, int) {
  errno = ENOLCK;
  return -1;
}
int notSupported(int, int) {
  errno = EOPNOTSUPP;
  return -1;
}

TEST(HistoryFile, WithoutLocksTheFileIsStillWritten) {
  for (auto lock : {&noLocks, &notSupported}) {
    testsupport::ScratchDir dir;
    auto path = (dir / "history").string();
    HistoryFile h(path, 4, {}, lock);
    Entries all;
    auto said = warningsOf([&] {
      for (int i = 0; i < 10; ++i) {
        all.push_back("e" + std::to_string(i));
        h.add({all.back()});
      }
    });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("cannot be locked"), std::string::npos) << said[0];
    auto inFile = historyEntries(path);
    ASSERT_GE(inFile.size(), 4u);
    EXPECT_LE(inFile.size(), 6u);
    EXPECT_TRUE(std::equal(inFile.rbegin(), inFile.rend(), all.rbegin()));
    EXPECT_EQ(h.waiting(), 0u);
  }
}

}  // namespace
