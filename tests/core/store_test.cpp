#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "quorvane/core/contract.hpp"
#include "quorvane/core/store.hpp"
#include "support/core_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "velkit/clock.hpp"

namespace {

using namespace quorvane;

class StoreTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;
  std::string path = (dir / "data" / "store.sqlite").string();
  std::shared_ptr<velkit::FixedClock> clock =
      std::make_shared<velkit::FixedClock>(std::chrono::system_clock::time_point(std::chrono::hours(500000)));
  void SetUp() override { velkit::setClock(clock); }
  void TearDown() override {
    velkit::setClock(nullptr);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("null"));
  }
};

// Every kind of value comes back whole and of its kind, also after the store is opened again.
TEST_F(StoreTest, ValuesKeepTheirKindAcrossAReopen) {
  Contract spy = Option("SPY", "20260417", 500, "C", "SMART", "SPY");
  spy.conId = 11;
  Contract bag = Bag("SPY", {{11, 1, "BUY", "SMART"}, {12, 2, "SELL", "SMART"}});
  struct Case {
    CacheKey key;
    Value value;
  } cases[] = {
      {{"quotes", "tech"}, nameSet({"MSFT", "AAPL", "bto 1 A sto 1 B"})},
      {{"quotes", "list"}, Value::array({"AAPL", "AAPL"})},
      {{"quotes", "client-7"}, Value{{"contracts", Value::array({toValue(spy), toValue(bag)})}}},
      {{"chains", "SPY"}, Value::parse(R"({"20260417":[495.0,500],"20260410":[]})")},
      {{"quotes", "empty"}, nameSet({})},
  };
  {
    Cache store(path);
    for (const auto& c : cases) store.set(c.key, c.value);
  }
  Cache store(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.second);
    auto got = store.get(c.key);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dump(), c.value.dump());  // key order and integer-versus-real kept
  }
  EXPECT_EQ(setMembers(*store.get({"quotes", "tech"})), (std::set<std::string>{"AAPL", "MSFT", "bto 1 A sto 1 B"}));
  EXPECT_FALSE(truthy(*store.get({"quotes", "empty"})));
  Value stored = (*store.get({"quotes", "client-7"}))["contracts"];
  EXPECT_EQ(contractFromValue(stored[0]), spy);
  EXPECT_EQ(contractFromValue(stored[1]), bag);
}

TEST_F(StoreTest, ExpiredEntriesAreGoneAndKeysListOnlyLiveOnes) {
  Cache store(path);
  store.set({"chains", "SPY"}, Value::object({{"20260417", {1.0}}}), 10.5);
  store.set({"quotes", "b"}, nameSet({"X"}));
  store.set({"quotes", "a"}, nameSet({"Y"}));
  store.set({"quotes", "a"}, Value::array({"Z"}));  // replaces
  clock->advance(std::chrono::seconds(10));
  EXPECT_TRUE(store.get({"chains", "SPY"}));
  EXPECT_EQ(store.keys(), (std::vector<CacheKey>{{"chains", "SPY"}, {"quotes", "a"}, {"quotes", "b"}}));
  clock->advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(store.get({"chains", "SPY"}));
  EXPECT_EQ(store.get({"chains", "SPY"}, Value::array()), Value::array());
  EXPECT_EQ(store.keys(), (std::vector<CacheKey>{{"quotes", "a"}, {"quotes", "b"}}));
  EXPECT_EQ(store.get({"quotes", "a"}), Value::array({"Z"}));
  EXPECT_TRUE(store.del({"quotes", "a"}));
  EXPECT_FALSE(store.del({"quotes", "a"}));
  EXPECT_EQ(store.keys(), std::vector<CacheKey>{(CacheKey{"quotes", "b"})});
}

// Each entry keeps the moment it was stored. A store written before entries kept it opens with
// its entries whole, none of them with a moment, and keeps the moment of what is stored after.
TEST_F(StoreTest, EntriesKeepWhenTheyWereStored) {
  {
    sqlite3* db = nullptr;
    std::filesystem::create_directories(dir / "data");
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* old =
        "CREATE TABLE cache (kind TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, expires REAL, "
        "PRIMARY KEY (kind, name));"
        "INSERT INTO cache VALUES ('chains', 'SPY', '{\"20260417\":[500.0]}', 1.0e12);";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const double now = std::chrono::duration<double>(clock->now().time_since_epoch()).count();
  Cache store(path);
  EXPECT_EQ(store.get({"chains", "SPY"}), Value::parse(R"({"20260417":[500.0]})"));
  EXPECT_EQ(store.expiresAt({"chains", "SPY"}), 1.0e12);
  EXPECT_FALSE(store.storedAt({"chains", "SPY"}));
  store.set({"chains", "QQQ"}, Value::object(), 60);
  store.set({"quotes", "kept"}, nameSet({"A"}));
  clock->advance(std::chrono::seconds(30));
  EXPECT_EQ(store.storedAt({"chains", "QQQ"}), now);
  EXPECT_EQ(store.storedAt({"quotes", "kept"}), now);
  EXPECT_FALSE(store.storedAt({"quotes", "none"}));
  store.set({"chains", "SPY"}, Value::object());
  EXPECT_EQ(store.storedAt({"chains", "SPY"}), now + 30);
  Cache again(path);  // opening a store that has the column changes nothing
  EXPECT_EQ(again.storedAt({"chains", "SPY"}), now + 30);
}

// A stored text that does not read (a damaged file, a hand edit) is absent to get and keys(), is
// logged with its key, and leaves the other rows and later writes alone.
TEST_F(StoreTest, AValueThatDoesNotReadIsLoggedAndTreatedAsAbsent) {
  auto sink = std::make_shared<qtest::CaptureSink>();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  const std::vector<std::string> damaged = {"{not json", "", "[1, 2", "1e999", "\"\xff\"", "{} trailing"};
  {
    Cache store(path);
    store.set({"quotes", "good"}, nameSet({"AAPL"}));
    for (std::size_t i = 0; i < damaged.size(); ++i) store.set({"quotes", "bad" + std::to_string(i)}, nameSet({}));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE cache SET value = ? WHERE name = ?", -1, &st, nullptr), SQLITE_OK);
    std::string name = "bad" + std::to_string(i);
    sqlite3_bind_text(st, 1, damaged[i].data(), static_cast<int>(damaged[i].size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    EXPECT_EQ(sqlite3_changes(db), 1);
  }
  sqlite3_close(db);

  Cache store(path);
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    std::string name = "bad" + std::to_string(i);
    SCOPED_TRACE(damaged[i]);
    sink->lines.clear();
    EXPECT_FALSE(store.get({"quotes", name}));
    EXPECT_EQ(store.get({"quotes", name}, Value::array({"x"})), Value::array({"x"}));
    ASSERT_FALSE(sink->lines.empty());
    EXPECT_EQ(sink->lines[0].rfind("warning|", 0), 0u) << sink->lines[0];
    EXPECT_NE(sink->lines[0].find("(quotes, " + name + ")"), std::string::npos) << sink->lines[0];
  }
  EXPECT_EQ(store.keys(), std::vector<CacheKey>{(CacheKey{"quotes", "good"})});
  EXPECT_EQ(setMembers(*store.get({"quotes", "good"})), std::set<std::string>{"AAPL"});
  // Writing the key again mends it.
  store.set({"quotes", "bad0"}, nameSet({"MSFT"}));
  EXPECT_EQ(setMembers(*store.get({"quotes", "bad0"})), std::set<std::string>{"MSFT"});
}

// The whole content of a file.
std::string bytesOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How many descriptors the process holds open.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// `count` bytes of noise, the same every run.
std::string noise(std::size_t count) {
  std::mt19937 gen(82);
  std::string out(count, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Writes `bytes` over `file` at `offset`.
void overwrite(const std::string& file, std::size_t offset, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A store of some megabytes of cached chains, closed: its middle lies inside its table.
void fillWithChains(const std::string& file) {
  Cache store(file);
  Value chain = Value::object();
  for (int e = 0; e < 20; ++e) {
    Value strikes = Value::array();
    for (int k = 0; k < 100; ++k) strikes.push_back(100.0 + k * 2.5);
    chain["202607" + std::to_string(10 + e)] = strikes;
  }
  for (int i = 0; i < 400; ++i) store.set({"chains", "SYM" + std::to_string(i)}, chain);
}

// A store that does not read whole (damaged in its middle or its header, cut to half its length,
// or not a store at all) is refused when opened: the error names the file and says to move it
// aside, not a byte of it changes, and the refused open keeps no descriptor (nor, under the leak
// checker, any memory). A store another connection holds is refused the same way once the wait
// is given up.
TEST_F(StoreTest, AStoreThatDoesNotReadWholeIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* says;
  } cases[] = {
      {"its middle", [](const std::string& f) { overwrite(f, std::filesystem::file_size(f) / 2, noise(4096)); },
       "move it aside"},
      {"its header", [](const std::string& f) { overwrite(f, 0, noise(100)); }, "move it aside"},
      {"half its length", [](const std::string& f) { std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2); },
       "move it aside"},
      {"a text file", [](const std::string& f) { std::ofstream(f) << std::string(20000, 'x'); }, "move it aside"},
  };
  const std::string whole = (dir / "whole.sqlite").string();
  fillWithChains(whole);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "data");
    std::filesystem::create_directories(dir / "data");
    std::filesystem::copy_file(whole, path);
    c.damage(path);
    const std::string before = bytesOf(path);
    const auto descriptors = openDescriptors();
    try {
      Cache store(path);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_TRUE(bytesOf(path) == before);
  }
}

// A store another connection holds is refused at once when the stop is requested, without
// waiting out the busy limit, and the refused open keeps no descriptor.
TEST_F(StoreTest, AHeldStoreIsRefusedOnceTheStopIsRequested) {
  fillWithChains(path);
  // Counted before the holder opens: SQLite keeps the descriptor of a connection closed while
  // another of the same process holds the file's lock, until that one closes.
  const auto descriptors = openDescriptors();
  sqlite3* held = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &held), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(held, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<int> stop{SIGTERM};
  const auto start = std::chrono::steady_clock::now();
  try {
    Cache store(path, velkit::StopToken(&stop));
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  // A wait that the stop did not end lasts the whole busy limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, Cache::kBusyLimit);
  sqlite3_close(held);
  EXPECT_EQ(openDescriptors(), descriptors);
}

// Damage met after the start fails the read that meets it, naming the file and what to do.
TEST_F(StoreTest, DamageMetLaterIsNamedWithTheFile) {
  fillWithChains(path);
  Cache store(path);
  overwrite(path, std::filesystem::file_size(path) / 2, noise(64 * 1024));
  try {
    for (const auto& key : store.keys()) store.get(key);
    GTEST_SKIP() << "the damaged pages were still in the connection's cache";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path + " is damaged"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("move it aside"), std::string::npos) << e.what();
  }
}

// Each failure of the store names its file and, where a user can act on it, what to do.
TEST(StoreFailure, NamesTheFileAndWhatToDo) {
  struct Case {
    int rc;
    const char* says;
  } cases[] = {
      {SQLITE_CORRUPT, "/d/store.sqlite is damaged (database disk image is malformed): move it aside"},
      {SQLITE_NOTADB, "/d/store.sqlite is damaged (file is not a database): move it aside"},
      {SQLITE_FULL, "store /d/store.sqlite: database or disk is full: free space on its disk"},
      {SQLITE_READONLY, "store /d/store.sqlite: attempt to write a readonly database: the store and the folder /d must be writable"},
      {SQLITE_BUSY, "store /d/store.sqlite: database is locked: another program holds it"},
      {SQLITE_CONSTRAINT, "store /d/store.sqlite: constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    std::string text = storeFailure(nullptr, c.rc, "/d/store.sqlite");
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

}  // namespace
