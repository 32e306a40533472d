/*
 * Checks a key-value store that keeps its entries both in memory and in a directory on disk. Most
 * data tests write through one store and open a second with the same name and prefix, which loads
 * what reached the disk; plain reads use memory, and checkDisk fetches an entry another store
 * wrote later. Removal of the directory is guarded by a path check. The lock tests run coroutines
 * on an io_context that is pumped by hand, so each wait and wake-up happens at a known point.
 */
#include "velkit/twinstore/twinstore.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "support/scratch_dir.hpp"
#include "velkit/errors.hpp"

using namespace velkit;
using testsupport::ScratchDir;
namespace asio = boost::asio;

namespace {

std::vector<std::string> keysOf(const Twinstore<>& s) {
  std::vector<std::string> out;
  for (const auto& k : s.keys()) out.push_back(k);
  return out;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer from getenv. An empty optional means
    // the variable was unset, which differs from being set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(TwinstoreLayout, NameAndPrefixFormTheDirectory) {
  ScratchDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  std::string abs = dir.path().string() + "/";
  struct Case {
    // Blanks in the name become hyphens, and the prefix is joined to it as plain text: "pre_" and
    // "x" give "pre_x", while a prefix ending in a slash names a parent directory. An empty prefix
    // falls back to "./cache-".
    std::string name, prefix, wantName, wantDir;
  } cases[] = {
      {"my quote cache", "", "my-quote-cache", "./cache-my-quote-cache"},
      {"x", abs + "pre_", "x", abs + "pre_x"},
      {"x y", abs + "sub/", "x-y", abs + "sub/x-y"},
      {"", "", "", "./cache-"},
  };
  for (const auto& c : cases) {
    Twinstore<> s(c.name, c.prefix);
    EXPECT_EQ(s.cacheName(), c.wantName);
    EXPECT_EQ(s.cacheDisk().directory(), c.wantDir);
    EXPECT_TRUE(std::filesystem::is_directory(c.wantDir)) << c.wantDir;
  }
}

TEST(TwinstoreData, ContentSurvivesANewStoreInOrder) {
  ScratchDir dir;
  std::string prefix = (dir / "c-").string();
  {
    Twinstore<> s("quotes", prefix);
    s.set("AAPL", Value{{"bid", 1.5}, {"ask", 1.75}});
    s.set("MSFT", Value::array({1, 2}));
    s.set("SPY", 0);
    s.set("AAPL", "replaced");  // keeps its place
    s.erase("MSFT");
  }
  Twinstore<> again("quotes", prefix);
  EXPECT_EQ(keysOf(again), (std::vector<std::string>{"AAPL", "SPY"}));
  EXPECT_EQ(again.at("AAPL"), "replaced");
  EXPECT_EQ(again["SPY"], 0);
  EXPECT_FALSE(again.contains("MSFT"));
}

TEST(TwinstoreData, ReadsServeMemoryOnlyUntilCheckDisk) {
  ScratchDir dir;
  std::string prefix = (dir / "c-").string();
  // Both stores are opened while the directory is empty, so whatever one writes afterwards is
  // unknown to the other's memory.
  Twinstore<> mine("shared", prefix);
  Twinstore<> other("shared", prefix);
  other.set("late", Value{{"n", 1}});
  for (auto falsy : {Value(0), Value(false), Value(""), Value::array(), Value::object(), Value(0.0)}) {
    std::string k = "falsy" + falsy.dump();
    other.set(k, falsy);
    // Zero, false and empty values count as absent here even though they were written, and they
    // are not brought into memory.
    EXPECT_EQ(mine.checkDisk(k), std::nullopt) << k;
    EXPECT_FALSE(mine.contains(k)) << k;
  }

  EXPECT_FALSE(mine.contains("late"));
  EXPECT_THROW(mine.at("late"), twinstore::KeyNotFound);
  EXPECT_EQ(mine.get("late"), std::nullopt);
  EXPECT_EQ(mine.get("late", Value("dflt")), "dflt");
  // A hit is also copied into memory, which is why at() succeeds on the next line after throwing
  // above.
  EXPECT_EQ(mine.checkDisk("late"), Value({{"n", 1}}));
  EXPECT_EQ(mine.at("late"), Value({{"n", 1}}));
  EXPECT_FALSE(mine.checkDisk("never stored"));
}

TEST(TwinstoreData, DeleteAndClearFailuresAndEffects) {
  ScratchDir dir;
  std::string prefix = (dir / "c-").string();
  Twinstore<> s("d", prefix);
  s.set("a", 1);
  s.set("b", 2);
  try {
    s.erase("zz");
    FAIL() << "erased an absent key";
  } catch (const twinstore::KeyNotFound& e) {
    EXPECT_STREQ(e.what(), "key not found: \"zz\"");
  }
  EXPECT_EQ(keysOf(Twinstore<>("d", prefix)), (std::vector<std::string>{"a", "b"}));

  Twinstore<>("d", prefix).erase("a");  // gone from disk, still in s's memory
  // The missing disk entry makes this throw, yet the key still leaves memory, so both sides agree
  // again afterwards.
  EXPECT_THROW(s.erase("a"), twinstore::KeyNotFound);
  EXPECT_FALSE(s.contains("a"));

  s.clear();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(Twinstore<>("d", prefix).size(), 0u);
}

TEST(TwinstoreData, ValueThatCannotBeStoredChangesNothing) {
  ScratchDir dir;
  Twinstore<> s("v", (dir / "c-").string());
  s.set("k", 1);
  // These bytes are not valid UTF-8, so turning the value into JSON text fails. That has to happen
  // before memory or disk is touched: both must still hold 1.
  EXPECT_THROW(s.set("k", Value("\xff\xfe")), nlohmann::json::type_error);
  EXPECT_EQ(s.at("k"), 1);
  EXPECT_EQ(Twinstore<>("v", (dir / "c-").string()).at("k"), 1);
}

TEST(TwinstoreData, ViewsFollowInsertionOrderAndRefuseChangesMidway) {
  ScratchDir dir;
  Twinstore<> s("v", (dir / "c-").string());
  s.set("one", 1);
  s.set("two", 2);
  s.set("three", 3);
  std::vector<std::string> keys;
  std::vector<Value> vals;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  for (const auto& v : s.values()) vals.push_back(v);
  EXPECT_EQ(keys, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(vals, (std::vector<Value>{1, 2, 3}));
  EXPECT_EQ(keysOf(s), keys);
  std::vector<std::string> iter;
  for (const auto& k : s.iterkeys()) iter.push_back(k);
  EXPECT_EQ(iter, keys);

  // The exception may come from erase itself or from the loop's next step; the test accepts
  // either.
  EXPECT_THROW(
      {
        for (const auto& k : s.keys())
          if (k == "one") s.erase("two");
      },
      std::logic_error);
}

TEST(TwinstoreData, OtherKeyAndValueTypes) {
  ScratchDir dir;
  std::string prefix = (dir / "c-").string();
  {
    Twinstore<int, std::vector<double>> s("typed", prefix);
    s.set(7, {1.5, 2.5});
    s.set(-1, {});
  }
  Twinstore<int, std::vector<double>> again("typed", prefix);
  EXPECT_EQ(again.at(7), (std::vector<double>{1.5, 2.5}));
  EXPECT_TRUE(again.at(-1).empty());
  EXPECT_EQ(again.checkDisk(-1), std::nullopt);  // empty counts as absent
}

TEST(TwinstoreDestroy, RemovesItsDirectoryAndKeepsMemory) {
  ScratchDir dir;
  Twinstore<> s("gone", (dir / "c-").string());
  s.set("k", 1);
  s.destroy();
  EXPECT_FALSE(std::filesystem::exists(dir / "c-gone"));
  EXPECT_EQ(s.at("k"), 1);
  // The directory is already gone, and a second removal reports that instead of passing silently.
  EXPECT_THROW(s.destroy(), std::filesystem::filesystem_error);
}

TEST(TwinstoreDestroy, RefusesRootTopLevelHomeAndItsAncestors) {
  ScratchDir dir;
  auto home = dir / "users" / "me";
  std::filesystem::create_directories(home);
  std::filesystem::create_symlink(home, dir / "link-to-home");
  ScopedEnv env("HOME", home.string());
  std::string d = dir.path().string();
  // Paths are judged after resolving dots, trailing slashes and links: "/usr/../tmp" counts as
  // "/tmp", and the link counts as the home directory. A top-level path is refused even if it does
  // not exist, and the scratch directory itself because home lies below it.
  for (const std::string& refused : std::vector<std::string>{"", "/", "/usr", "/tmp", "/tmp/", "/usr/../tmp", "/nonexistent-top",
                              home.string(), home.string() + "/", d + "/users", d + "/users/me/..",
                              d + "/link-to-home", d + "/users/./me", d}) {
    EXPECT_THROW(twinstore::checkRemovable(refused), AssertionFailure) << refused;
  }
  for (const std::string& allowed : std::vector<std::string>{d + "/users/me/cache-x", d + "/users/other", d + "/link-to-home/cache-y"}) {
    EXPECT_NO_THROW(twinstore::checkRemovable(allowed)) << allowed;
  }

  // Prefix and name combine to exactly the home directory set above. The surviving cache.db shows
  // that the refusal comes before the deletion.
  Twinstore<> atHome("me", d + "/users/");
  EXPECT_THROW(atHome.destroy(), AssertionFailure);
  EXPECT_TRUE(std::filesystem::exists(home / "cache.db"));
}

// --- per-key locks ---

class TwinstoreLocks : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the io_context and any coroutine suspended in it go
  // before the store they refer to, and the store before its directory.
  ScratchDir dir;
  Twinstore<> store{"locks", (dir / "c-").string()};
  asio::io_context io;
  std::vector<std::string> log;

  // Runs every ready handler (the context stops whenever it runs out of work).
  void pump() {
    io.restart();
    // poll() returns once nothing is ready, so a coroutine still waiting for a key cannot hang the
    // test.
    io.poll();
  }

  void spawn(std::string name, bool take, asio::cancellation_slot slot = {}) {
    asio::co_spawn(
        io,
        [this, name, take]() -> asio::awaitable<void> {
          // lock() takes a free key, while locked() only waits until it is free. The name is
          // logged after either returns, so the log shows who got through and in what order.
          if (take) co_await store.lock("k");
          else co_await store.locked("k");
          log.push_back(name);
        },
        asio::bind_cancellation_slot(slot, [this, name](std::exception_ptr e) {
          if (e) log.push_back(name + " failed: " + describe(e));
        }));
  }
};

TEST_F(TwinstoreLocks, LockWaitsForUnlockWhichWakesEveryWaiter) {
  spawn("holder", true);
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"holder"}));
  ASSERT_TRUE(store.events().contains("k"));

  spawn("second lock", true);
  spawn("third lock", true);
  spawn("locked", false);
  pump();
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(store.events().at("k")->waiters(), 3u);

  store.unlock("k");
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"holder", "second lock", "third lock", "locked"}));
  EXPECT_FALSE(store.events().contains("k"));  // waiters woken by unlock do not take the key
}

TEST_F(TwinstoreLocks, FreeKeysAndStrayUnlocks) {
  store.unlock("k");
  spawn("locked on free key", false);
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"locked on free key"}));
  EXPECT_TRUE(store.events().empty());
}

TEST_F(TwinstoreLocks, CancelledWaiterLeavesTheLockAlone) {
  spawn("holder", true);
  asio::cancellation_signal cancel;
  spawn("cancelled", true, cancel.slot());
  spawn("patient", false);
  pump();
  // Coroutines started with co_spawn react by default to terminal cancellation only. Just the
  // waiter bound to this slot ends, so the waiter count drops from 2 to 1 and the holder's lock
  // stays.
  cancel.emit(asio::cancellation_type::terminal);
  pump();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find("cancelled failed"), std::string::npos) << log[1];
  ASSERT_TRUE(store.events().contains("k"));
  EXPECT_EQ(store.events().at("k")->waiters(), 1u);

  store.unlock("k");
  pump();
  EXPECT_EQ(log.back(), "patient");
}

TEST_F(TwinstoreLocks, StoresCanShareOneLockTable) {
  auto table = std::make_shared<Twinstore<>::EventMap>();
  // The stores have separate directories and share nothing but the table, so the same key in
  // either store means the same lock.
  Twinstore<> a("a", (dir / "c-").string(), table), b("b", (dir / "c-").string(), table);
  bool resumed = false;
  asio::co_spawn(io, a.lock("k"), asio::detached);
  pump();
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> {
        co_await b.locked("k");
        resumed = true;
      },
      asio::detached);
  pump();
  EXPECT_FALSE(resumed);
  // The lock was taken through the other store; unlocking needs only the key, not the store that
  // locked it.
  b.unlock("k");
  pump();
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(table->empty());
}
