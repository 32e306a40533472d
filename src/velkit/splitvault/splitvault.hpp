#pragma once
// Sharded key-value store over SQLite: one database file per shard, one connection each,
// values kept as level-1 zlib-compressed JSON text. Every operation blocks the caller.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velkit/sqlite_db.hpp"
#include "velkit/value.hpp"

namespace velkit {

namespace splitvault {

// A byte string (bound as a BLOB); text is bound as TEXT.
struct Bytes {
  std::string data;
  explicit Bytes(std::string d = {}) : data(std::move(d)) {}
  bool operator==(const Bytes&) const = default;
};

// One SQLite value: null, integer, real, text or byte string.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;
using Key = std::vector<Cell>;
using Row = std::vector<Cell>;

// A row of a range read: the key columns in order, then the decoded value.
struct ResultRow {
  Key key;
  Value value;
};

using sqlite::DatabaseError;
using sqlite::DbPtr;
using sqlite::StmtPtr;

// Lookup of a key that is not stored.
struct MissingKey : std::out_of_range {
  explicit MissingKey(Key k);
  Key key;
};

// Readable text of a key, for messages.
std::string describeKey(const Key& key);

// The statement executor of one shard connection. Statements run through it are prepared
// once and kept; it runs one at a time, so callers keep operations on a shard apart.
class Cursor {
 public:
  Cursor(sqlite3* db, int shard) : db_(db), shard_(shard) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Runs `sql` with positional parameters; answers its first row, or nothing.
  std::optional<Row> fetchOne(const std::string& sql, const Key& params = {});
  // Runs `sql` with positional parameters; answers all of its rows.
  std::vector<Row> fetchAll(const std::string& sql, const Key& params = {});
  // Runs `sql` with positional parameters; answers the stored value in the last column of
  // its first row, decoded, or nothing when it yields no row.
  std::optional<Value> fetchOneValue(const std::string& sql, const Key& params = {});
  // Runs `sql` to completion, discarding rows.
  void execute(const std::string& sql, const Key& params = {});

  sqlite3* connection() const { return db_; }
  int shard() const { return shard_; }

 private:
  sqlite3_stmt* prepared(const std::string& sql);

  sqlite3* db_;
  int shard_;
  std::unordered_map<std::string, StmtPtr> stmts_;
};

// The rows of one range read. It owns its statement, so other statements on the shard leave
// it intact. Single pass; each value is decoded when its row is reached.
class RangeRows {
 public:
  // Streams rows from `stmt` as they are read.
  RangeRows(StmtPtr stmt, int keylen) : stmt_(std::move(stmt)), keylen_(keylen) {}
  // Serves rows already fetched.
  RangeRows(std::vector<Row> rows, int keylen) : rows_(std::move(rows)), keylen_(keylen) {}
  RangeRows(RangeRows&&) = default;
  RangeRows& operator=(RangeRows&&) = default;

  // The next row, or nothing at the end.
  std::optional<ResultRow> next();

  class iterator {
   public:
    using value_type = ResultRow;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(RangeRows* src) : src_(src) { ++*this; }
    ResultRow& operator*() const { return *cur_; }
    ResultRow* operator->() const { return &*cur_; }
    iterator& operator++() {
      cur_ = src_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return !cur_; }

   private:
    RangeRows* src_ = nullptr;
    mutable std::optional<ResultRow> cur_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  StmtPtr stmt_;
  std::vector<Row> rows_;
  std::size_t pos_ = 0;
  int keylen_;
};

}  // namespace splitvault

struct SplitvaultOptions {
  int shards = 16;
  std::filesystem::path path{};  // root of the shard directories; empty = working directory
  int keylen = 3;
  int shardidx = 0;  // index of the key component that picks the shard
  std::map<int, std::string> readstmt_EXACT{};
  std::map<int, std::string> readstmt_LT{};
  std::map<int, std::string> readstmt_GT{};
  std::map<int, std::string> readstmt_GT_2{};  // kept as given; nothing fills or reads it
  std::map<int, std::string> readstmt_GTLT{};
  std::chrono::milliseconds busyTimeout{5000};  // wait for a shard another process holds
};

class Splitvault {
 public:
  using Key = splitvault::Key;
  using Row = splitvault::Row;
  using Cursor = splitvault::Cursor;
  using RangeRows = splitvault::RangeRows;

  // Opens (creating when missing) every shard under `path`/splitvault/<n>/splitvault.db.
  explicit Splitvault(SplitvaultOptions opts = {});
  Splitvault(const Splitvault&) = delete;
  Splitvault& operator=(const Splitvault&) = delete;

  // The cursor of the shard picked by the key's component at `shardidx`, which must be Bytes.
  Cursor& cursorForKey(const Key& key);
  // The stored value of a full key; MissingKey when absent.
  Value get(const Key& key);
  // Stores (or replaces) the value under a full key.
  void put(const Key& key, const Value& val);
  // Rows whose first component equals partialKey[0] and second is at or above partialKey[1].
  RangeRows rangeGT(const Key& partialKey);
  // Rows whose first component equals partialKey[0] and second lies in
  // [partialKey[1], maxLT]; nothing when none matches.
  std::optional<RangeRows> rangeGTLT(const Key& partialKey, const splitvault::Cell& maxLT);
  // Runs `stmt` on every shard in parallel, on up to 32 threads started for the call (the
  // caller's among them); answers the first row of each (or nothing), in the order the shards
  // finished. A failure is raised once every shard has finished.
  std::vector<std::optional<Row>> doall(const std::string& stmt);
  // Total number of rows over all shards.
  std::int64_t size();
  void clear();

  int shards() const { return opts_.shards; }
  const std::filesystem::path& path() const { return opts_.path; }
  int keylen() const { return opts_.keylen; }
  int shardidx() const { return opts_.shardidx; }
  const std::map<int, std::string>& readstmt_EXACT() const { return opts_.readstmt_EXACT; }
  const std::map<int, std::string>& readstmt_LT() const { return opts_.readstmt_LT; }
  const std::map<int, std::string>& readstmt_GT() const { return opts_.readstmt_GT; }
  const std::map<int, std::string>& readstmt_GT_2() const { return opts_.readstmt_GT_2; }
  const std::map<int, std::string>& readstmt_GTLT() const { return opts_.readstmt_GTLT; }
  const std::string& insertstmt() const { return insertstmt_; }
  sqlite3* db(int shard) const { return db_.at(static_cast<std::size_t>(shard)).get(); }
  Cursor& c(int shard) { return *c_.at(static_cast<std::size_t>(shard)); }

 private:
  void setup();
  const std::string& rangeStmt(const std::map<int, std::string>& stmts) const;
  splitvault::StmtPtr prepareRange(const std::string& sql, const Key& params);

  SplitvaultOptions opts_;
  std::string insertstmt_;
  std::vector<splitvault::DbPtr> db_;                // closed after the cursors
  std::vector<std::unique_ptr<Cursor>> c_;
};

}  // namespace velkit
