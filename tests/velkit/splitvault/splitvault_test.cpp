/*
 * Checks a sharded key-value store on SQLite from two sides: through its own interface and through
 * plain SQLite connections to its shard files. Tests put JSON values under multi-part keys, then
 * read them by exact key, by range or with a statement run on all shards. The raw connections
 * confirm the on-disk format, damage stored data and hold locks. Each test builds its stores in a
 * scratch directory declared before them, so the stores close before that directory object is
 * destroyed.
 */
#include "velkit/splitvault/splitvault.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "support/hang_guard.hpp"
#include "support/scratch_dir.hpp"
#include "velkit/errors.hpp"

using namespace velkit;
using namespace velkit::splitvault;
using testsupport::ScratchDir;

namespace {

// A plain SQLite connection to one shard file, outside the store.
struct RawShard {
  // Owned by this object: opened in the constructor and closed in the destructor.
  sqlite3* db = nullptr;
  explicit RawShard(const std::filesystem::path& file) {
    // Without the CREATE flag a missing file is an error, so a wrong shard path cannot pass as a
    // new, empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file.string());
  }
  ~RawShard() { sqlite3_close(db); }
  // Returns the first column of the first row. No row and a NULL both come back as an empty
  // string, so a caller cannot tell them apart.
  std::string text(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return out;
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // SQLite allocated the message, so it is copied before being freed and thrown.
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg);
    }
  }
};

std::filesystem::path shardFile(const std::filesystem::path& root, int n) {
  return root / "splitvault" / std::to_string(n) / "splitvault.db";
}

// The first component is wrapped as Bytes because the store refuses a shard component of another
// kind. Three components match the default key length.
Key key(const std::string& shard, Cell second, Cell third) { return {Bytes(shard), std::move(second), std::move(third)}; }

std::vector<ResultRow> drain(RangeRows& rows) {
  std::vector<ResultRow> out;
  for (auto& r : rows) out.push_back(r);
  return out;
}

// Sorted because the range statements have no ORDER BY, so row order is not part of what the tests
// may rely on. A second component that is not an integer makes std::get throw.
std::vector<std::int64_t> seconds(const std::vector<ResultRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(std::get<std::int64_t>(r.key[1]));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(SplitvaultLayout, DefaultStoreCreatesSixteenShardsInWorkingDirectory) {
  ScratchDir dir;
  // The default store works in the current directory. This is declared before the store and so
  // outlives it.
  testsupport::ScopedCwd cwd(dir.path());
  Splitvault sv;
  for (int n = 0; n < 16; ++n) EXPECT_TRUE(std::filesystem::is_regular_file(shardFile(dir.path(), n))) << n;
  EXPECT_FALSE(std::filesystem::exists(dir / "splitvault" / "16"));
  EXPECT_EQ(sv.size(), 0);
}

TEST(SplitvaultLayout, ShardFileIsPlainSqliteWithTableShardAndCompression) {
  ScratchDir dir;
  Value val = {{"sym", "AAPL"}, {"px", {1.5, 2}}};
  {
    // The inner block closes the store before the file is examined from outside.
    Splitvault sv({.path = dir.path()});
    sv.put(key("abc", std::int64_t{5}, std::string("x")), val);
  }
  // With sixteen shards the bytes abc belong to shard 7. This number pins the mapping: if it
  // changed, keys in existing stores would be looked up in the wrong file.
  RawShard raw(shardFile(dir.path(), 7));
  EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'db'"),
            "CREATE TABLE db (key_0, key_1, key_2, data, PRIMARY KEY(key_0, key_1, key_2))");
  // WAL mode is recorded in the database file, so a fresh connection sees it too.
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  // The columns are declared without a type, so SQLite applies no conversion and each component
  // keeps the kind it was bound with.
  EXPECT_EQ(raw.text("SELECT typeof(key_0) || ',' || typeof(key_1) || ',' || typeof(key_2) || ',' || "
                     "typeof(data) FROM db"),
            "blob,integer,text,blob");
  EXPECT_EQ(raw.text("SELECT key_0 || '/' || key_1 || '/' || key_2 FROM db"), "abc/5/x");

  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw.db, "SELECT data FROM db", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  auto blob = static_cast<const unsigned char*>(sqlite3_column_blob(s, 0));
  // Copied because the blob pointer is no longer valid once the statement is finalized.
  std::vector<unsigned char> packed(blob, blob + sqlite3_column_bytes(s, 0));
  sqlite3_finalize(s);
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed[0], 0x78);  // zlib header: deflate, 32K window
  EXPECT_EQ(packed[1], 0x01);  // level-1 compression flag
  std::vector<unsigned char> text(4096);
  // Passed in as the buffer's capacity and set by uncompress to the number of bytes written, which
  // then limits the parse.
  uLongf len = text.size();
  ASSERT_EQ(uncompress(text.data(), &len, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(Value::parse(std::string(text.begin(), text.begin() + static_cast<long>(len))), val);

  for (int n = 0; n < 16; ++n) {
    if (n == 7) continue;
    EXPECT_EQ(RawShard(shardFile(dir.path(), n)).text("SELECT COUNT(*) FROM db"), "0") << n;
  }
}

TEST(SplitvaultLayout, ShardIsPickedByShardComponentOnly) {
  ScratchDir dir;
  Splitvault sv({.path = dir.path()});
  // The second and third components vary in value and kind, even to null, and must not move the
  // key to another shard.
  for (const Key& k : {key("abc", std::int64_t{1}, std::string("a")), key("abc", 2.5, Bytes("zz")),
                       key("abc", std::monostate{}, std::int64_t{-9})})
    EXPECT_EQ(sv.cursorForKey(k).shard(), 7) << describeKey(k);

  // With shardidx 2 the third component picks the shard and must be the Bytes one; the first may
  // then be text. The same bytes still map to 7.
  Splitvault byThird({.path = dir / "third", .shardidx = 2});
  EXPECT_EQ(byThird.cursorForKey({std::string("q"), std::int64_t{1}, Bytes("abc")}).shard(), 7);
}

TEST(SplitvaultLayout, StatementTextsAndGivenMapEntriesKept) {
  ScratchDir dir;
  Splitvault sv({.shards = 1, .path = dir.path(), .readstmt_EXACT = {{9, "mine"}}});
  // Three key columns and the data column make four placeholders.
  EXPECT_EQ(sv.insertstmt(), "INSERT OR REPLACE INTO db VALUES (?, ?, ?, ?)");
  std::map<int, std::string> exact = {{0, "SELECT * FROM db WHERE key_0 = ?"},
                                      {1, "SELECT * FROM db WHERE key_0 = ? AND key_1 = ?"},
                                      {2, "SELECT * FROM db WHERE key_0 = ? AND key_1 = ? AND key_2 = ?"},
                                      {9, "mine"}};
  // An entry's number is the last component it compares, so entry 1 uses key_0 and key_1. The
  // caller's entry 9 stays beside the generated ones.
  EXPECT_EQ(sv.readstmt_EXACT(), exact);
  EXPECT_EQ(sv.readstmt_LT().at(2), "SELECT * FROM db WHERE key_0 = ? AND key_1 <= ? AND key_2 = ?");
  EXPECT_EQ(sv.readstmt_GT().at(1), "SELECT * FROM db WHERE key_0 = ? AND key_1 >= ?");
  EXPECT_EQ(sv.readstmt_GTLT().at(2),
            "SELECT * FROM db WHERE key_0 = ? AND key_1 >= ? AND key_1 <= ? AND key_2 = ?");
  // The range condition is on key_1, so there is no statement that stops at key_0.
  EXPECT_FALSE(sv.readstmt_LT().contains(0));
  EXPECT_TRUE(sv.readstmt_GT_2().empty());
}

TEST(SplitvaultData, ValuesReadBackAsTheirJsonDecoding) {
  ScratchDir dir;
  Splitvault sv({.shards = 4, .path = dir.path()});
  // The last value is 2^53 + 1, which a double cannot hold; passing it through one would return
  // 9007199254740992.
  Value values[] = {nullptr, 0, -17, 1.25, "text é", Value::array({1, "two", 3.0}),
                    Value{{"z", 1}, {"a", {{"n", nullptr}}}}, Value::object(), 9007199254740993LL};
  std::int64_t i = 0;
  for (const auto& v : values) sv.put(key("k", i++, std::string("v")), v);
  i = 0;
  for (const auto& v : values) {
    Value back = sv.get(key("k", i++, std::string("v")));
    EXPECT_EQ(back, v) << v.dump();
    // JSON equality lets 1 equal 1.0, so the kind is compared as well. The type name is "number"
    // for both, hence the separate integer check that follows.
    EXPECT_EQ(back.type_name(), v.type_name()) << v.dump();
    EXPECT_EQ(back.is_number_integer(), v.is_number_integer()) << v.dump();
  }
}

TEST(SplitvaultData, StoreReplacesAndSurvivesReopen) {
  ScratchDir dir;
  Key k = key("AAPL", std::int64_t{20240102}, std::string("close"));
  {
    Splitvault sv({.shards = 4, .path = dir.path()});
    sv.put(k, 1);
    sv.put(k, Value::array({"second"}));
    EXPECT_EQ(sv.size(), 1);
  }
  // The shard count matches the first opening because a key's shard is chosen among that many
  // files.
  Splitvault again({.shards = 4, .path = dir.path()});
  EXPECT_EQ(again.get(k), Value::array({"second"}));
  EXPECT_EQ(again.size(), 1);
}

TEST(SplitvaultData, ComponentKindsAreDistinctAndNullNeverMatches) {
  ScratchDir dir;
  Splitvault sv({.shards = 2, .path = dir.path()});
  // Integer 1, text 1 and the byte 1 are different values to SQLite, so these are three rows and
  // none replaces another.
  sv.put(key("s", std::int64_t{1}, std::string("1")), "int");
  sv.put(key("s", std::string("1"), std::string("1")), "text");
  sv.put(key("s", Bytes("1"), std::string("1")), "bytes");
  EXPECT_EQ(sv.get(key("s", std::int64_t{1}, std::string("1"))), "int");
  EXPECT_EQ(sv.get(key("s", std::string("1"), std::string("1"))), "text");
  EXPECT_EQ(sv.get(key("s", Bytes("1"), std::string("1"))), "bytes");

  Key withNull = key("s", std::int64_t{2}, std::monostate{});
  // SQLite treats NULLs in this primary key as distinct, so the second put adds a row instead of
  // replacing one: three rows before, five after. The lookup misses because comparing with = to
  // NULL is never true.
  sv.put(withNull, 1);
  sv.put(withNull, 2);
  EXPECT_EQ(sv.size(), 5);
  EXPECT_THROW(sv.get(withNull), MissingKey);
}

TEST(SplitvaultErrors, BadKeysFailAndWriteNothing) {
  ScratchDir dir;
  Splitvault sv({.shards = 2, .path = dir.path()});
  Key absent = key("abc", std::int64_t{1}, std::string("x"));
  try {
    sv.get(absent);
    FAIL() << "no MissingKey";
  } catch (const MissingKey& e) {
    EXPECT_EQ(e.key, absent);
    EXPECT_STREQ(e.what(), R"(key not found: (b"abc", 1, "x"))");
  }
  // A shard component that is not Bytes is rejected as an argument error, whereas the wrong number
  // of components below surfaces as a DatabaseError.
  EXPECT_THROW(sv.put({std::string("abc"), std::int64_t{1}, std::string("x")}, 1), std::invalid_argument);
  EXPECT_THROW(sv.cursorForKey({std::int64_t{1}}), std::invalid_argument);
  EXPECT_THROW(sv.put({Bytes("abc"), std::int64_t{1}}, 1), DatabaseError);
  EXPECT_THROW(sv.put({Bytes("abc"), std::int64_t{1}, std::string("x"), std::string("y")}, 1), DatabaseError);
  EXPECT_THROW(sv.get({Bytes("abc"), std::int64_t{1}}), DatabaseError);
  EXPECT_THROW(sv.put(absent, Value("\xff")), nlohmann::json::type_error);  // not UTF-8
  // Confirms that none of the refused puts left a row behind in either shard.
  EXPECT_EQ(sv.size(), 0);
}

TEST(SplitvaultErrors, CorruptStoredValueFailsItsRead) {
  ScratchDir dir;
  Splitvault sv({.shards = 2, .path = dir.path()});
  Key k = key("abc", std::int64_t{1}, std::string("x"));
  RawShard raw(shardFile(dir.path(), sv.cursorForKey(k).shard()));
  for (const char* damage : {"UPDATE db SET data = x'00112233'",              // not zlib
                             "UPDATE db SET data = substr(data, 1, length(data) - 5)",  // cut short
                             "UPDATE db SET data = 42"}) {
    // Storing the key again replaces the row damaged in the previous round, so each kind of damage
    // starts from a good value.
    sv.put(k, Value::array({"long enough to compress", 1, 2, 3}));
    raw.exec(damage);
    EXPECT_THROW(sv.get(k), std::runtime_error) << damage;
    // Opening the range must succeed: the stored value is decoded only when its row is fetched, so
    // the error belongs to next().
    auto rows = sv.rangeGT({Bytes("abc"), std::int64_t{0}});
    EXPECT_THROW(rows.next(), std::runtime_error) << damage;
  }
}

TEST(SplitvaultErrors, BadConstructionIsRefused) {
  ScratchDir dir;
  struct Case {
    SplitvaultOptions opts;
    const char* message;
  } cases[] = {
      {{.shards = 0}, "shards must be at least 1, not 0"},
      {{.keylen = 0}, "keylen must be at least 1, not 0"},
      {{.keylen = 2, .shardidx = 2}, "shardidx must lie in 0..1, not 2"},
      {{.shardidx = -1}, "shardidx must lie in 0..2, not -1"},
  };
  for (auto& c : cases) {
    c.opts.path = dir.path();
    try {
      Splitvault sv(c.opts);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The options are checked before anything is created on disk, so refused stores leave no
  // directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "splitvault"));

  std::filesystem::create_directories(dir / "blocked");
  { std::ofstream(dir / "blocked" / "splitvault") << "a file"; }
  // A regular file sits where the store needs its directory, so creating it fails with the
  // filesystem's own error.
  EXPECT_THROW(Splitvault({.path = dir / "blocked"}), std::filesystem::filesystem_error);
}

TEST(SplitvaultErrors, WriterWaitsForAShardAnotherConnectionHolds) {
  // Another connection holds the shard's write lock: for a moment, or (when the store has no
  // busy time-out) until the write has been tried. The store waits up to its busy time-out, far
  // above that moment, and fails with SQLITE_BUSY only when it has none.
  struct Case {
    std::chrono::milliseconds busyTimeout;
    bool stored;
  } cases[] = {{testsupport::hangGuard(), true}, {std::chrono::milliseconds(0), false}};
  for (const auto& c : cases) {
    ScratchDir dir;
    Splitvault sv({.shards = 2, .path = dir.path(), .busyTimeout = c.busyTimeout});
    Key k = key("abc", std::int64_t{1}, std::string("x"));
    RawShard other(shardFile(dir.path(), sv.cursorForKey(k).shard()));
    // IMMEDIATE takes the write lock at once, without waiting for a first write.
    other.exec("BEGIN IMMEDIATE");
    if (c.stored) {
      // The jthread joins at the end of this block, before the connection it uses is closed.
      std::jthread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.exec("COMMIT");
      });
      sv.put(k, 1);
      EXPECT_EQ(sv.get(k), 1);
    } else {
      try {
        sv.put(k, 1);
        ADD_FAILURE() << "stored while the shard was locked";
      } catch (const DatabaseError& e) {
        // Extended result codes keep the primary code in the low byte, so the mask accepts any
        // variant of SQLITE_BUSY.
        EXPECT_EQ(e.code & 0xff, SQLITE_BUSY) << e.what();
      }
      other.exec("COMMIT");
    }
  }
}

TEST(SplitvaultRange, BoundsAreInclusiveAndEmptyResultsDiffer) {
  ScratchDir dir;
  Splitvault sv({.shards = 2, .path = dir.path()});
  // The value is twice the second component, which lets the loop below check that each row pairs
  // the right value with its key.
  for (std::int64_t t : {10, 20, 30, 40}) sv.put(key("SPY", t, std::string("bar")), t * 2);
  sv.put(key("QQQ", std::int64_t{25}, std::string("bar")), 0);  // other first component

  // Only the first two components take part in the range; the third is not a filter, since the
  // rows returned hold bar there.
  auto gt = sv.rangeGT({Bytes("SPY"), std::int64_t{20}, std::string("ignored")});
  auto rows = drain(gt);
  EXPECT_EQ(seconds(rows), (std::vector<std::int64_t>{20, 30, 40}));
  for (const auto& r : rows) {
    ASSERT_EQ(r.key.size(), 3u);
    EXPECT_EQ(r.key[0], Cell(Bytes("SPY")));
    EXPECT_EQ(r.key[2], Cell(std::string("bar")));
    EXPECT_EQ(r.value, std::get<std::int64_t>(r.key[1]) * 2);
  }
  auto none = sv.rangeGT({Bytes("SPY"), std::int64_t{41}});
  EXPECT_TRUE(drain(none).empty());

  struct Case {
    std::int64_t lo, hi;
    std::vector<std::int64_t> want;
  } cases[] = {{20, 30, {20, 30}}, {10, 10, {10}}, {0, 100, {10, 20, 30, 40}}, {31, 39, {}}, {30, 20, {}}};
  for (const auto& c : cases) {
    // With no match this returns an empty result, while rangeGT above returns a range without
    // rows. Bounds in reverse order, such as 30 to 20, count as no match and not as an error.
    auto got = sv.rangeGTLT({Bytes("SPY"), c.lo}, c.hi);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.lo << ".." << c.hi;
    } else {
      ASSERT_TRUE(got) << c.lo << ".." << c.hi;
      EXPECT_EQ(seconds(drain(*got)), c.want) << c.lo << ".." << c.hi;
    }
  }
}

TEST(SplitvaultRange, StreamingReadSurvivesOtherStatementsOnItsShard) {
  ScratchDir dir;
  Splitvault sv({.shards = 2, .path = dir.path()});
  for (std::int64_t t = 0; t < 50; ++t) sv.put(key("abc", t, std::string("v")), t);
  auto rows = sv.rangeGT({Bytes("abc"), std::int64_t{0}});
  // Fetching one row leaves the range's statement half read, which is the state the calls below
  // must not disturb.
  auto first = rows.next();
  ASSERT_TRUE(first);
  // Same shard: a lookup, a store of another first component and a count.
  EXPECT_EQ(sv.get(key("abc", std::int64_t{3}, std::string("v"))), 3);
  // The new row has the same first component but -1 as its second, below the range's lower bound
  // of 0. It raises the size to 51 yet must not appear in the open range.
  sv.put(key("abc", std::int64_t{-1}, std::string("w")), 0);
  EXPECT_EQ(sv.size(), 51);
  // Starts at one for the row already fetched.
  std::size_t seen = 1;
  while (rows.next()) ++seen;
  EXPECT_EQ(seen, 50u);
}

TEST(SplitvaultRange, NeedsKeyOfTwoComponents) {
  ScratchDir dir;
  Splitvault sv({.shards = 1, .path = dir.path(), .keylen = 1});
  sv.put({Bytes("abc")}, 1);
  EXPECT_EQ(sv.get({Bytes("abc")}), 1);
  // A range compares the second component, which a store with a key length of one does not have.
  EXPECT_THROW(sv.rangeGT({Bytes("abc"), std::int64_t{0}}), std::out_of_range);
  EXPECT_THROW(sv.rangeGTLT({Bytes("abc"), std::int64_t{0}}, std::int64_t{1}), std::out_of_range);
}

TEST(SplitvaultAllShards, DoallClearAndSize) {
  ScratchDir dir;
  Splitvault sv({.shards = 4, .path = dir.path()});
  sv.clear();  // empty store
  EXPECT_EQ(sv.size(), 0);
  for (std::int64_t i = 0; i < 40; ++i) sv.put(key(std::string("k").append(std::to_string(i)), i, std::string("v")), i);
  EXPECT_EQ(sv.size(), 40);

  // The result has one entry per shard, empty where the statement returned no row.
  auto none = sv.doall("SELECT * FROM db WHERE key_1 < 0");
  EXPECT_EQ(none.size(), 4u);
  for (const auto& r : none) EXPECT_FALSE(r);

  auto counts = sv.doall("SELECT COUNT(*) FROM db");
  ASSERT_EQ(counts.size(), 4u);
  std::int64_t total = 0;
  // COUNT yields a row even for an empty table, so each entry can be dereferenced.
  for (const auto& r : counts) total += std::get<std::int64_t>(r->at(0));
  EXPECT_EQ(total, 40);

  sv.clear();
  EXPECT_EQ(sv.size(), 0);
}

TEST(SplitvaultAllShards, OneFailingShardFailsTheCallAfterAllShardsRan) {
  ScratchDir dir;
  Splitvault sv({.shards = 4, .path = dir.path()});
  for (std::int64_t i = 0; i < 20; ++i) sv.put(key(std::string("k").append(std::to_string(i)), i, std::string("v")), i);
  auto& target = sv.cursorForKey(key("k0", std::int64_t{0}, std::string("v")));
  // The trigger aborts deletes on this one shard, and ABORT undoes the whole statement, so the
  // shard keeps all its rows.
  target.execute("CREATE TRIGGER keep BEFORE DELETE ON db BEGIN SELECT RAISE(ABORT, 'kept'); END");
  std::int64_t kept = std::get<std::int64_t>(target.fetchOne("SELECT COUNT(*) FROM db")->at(0));
  try {
    sv.clear();
    FAIL() << "clear succeeded";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("kept"), std::string::npos) << e.what();
  }
  // What remains is exactly the blocked shard's rows, which shows that the other shards were
  // cleared despite the failure.
  EXPECT_EQ(sv.size(), kept);
}
