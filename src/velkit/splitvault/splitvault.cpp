/*
 * Spreads key-value rows over several SQLite files, picking the file by a checksum of one key
 * component, and keeps each value as compressed JSON. The constructor checks the options, opens
 * the shards and builds the SQL texts that later calls reuse. Single-key calls go through
 * cursorForKey to a Cursor, which binds, steps and resets a cached statement, while range reads
 * prepare a statement of their own and return RangeRows. Whole-store calls fan out through doall.
 * Cursors borrow their connections from the store.
 */
#include "velkit/splitvault/splitvault.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "velkit/errors.hpp"
#include "velkit/json/json.hpp"

namespace velkit {
namespace splitvault {

namespace {

using sqlite::step;

// With `copy` false SQLite keeps bare pointers into `params`, so the vector must stay unchanged
// until the bindings are cleared; the Cursor methods ensure this with ResetOnExit. Pass true when
// the statement outlives `params`, as prepareRange does.
void bindAll(sqlite3_stmt* s, const Key& params, bool copy) {
  int want = sqlite3_bind_parameter_count(s);
  if (want != static_cast<int>(params.size()))
    throw DatabaseError(fmt::format("wrong number of parameters: the statement takes {}, {} given",
                                    want, params.size()),
                        SQLITE_RANGE);
  auto lifetime = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  for (int i = 0; i < want; ++i) {
    const Cell& p = params[static_cast<std::size_t>(i)];
    // SQLite numbers parameters from 1, hence i + 1. An empty string or Bytes still has a non-null
    // data pointer, so it is bound as a zero-length value and not as NULL.
    int rc = std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) return sqlite3_bind_null(s, i + 1);
          else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(s, i + 1, v);
          else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(s, i + 1, v);
          else if constexpr (std::is_same_v<T, std::string>)
            return sqlite3_bind_text64(s, i + 1, v.data(), v.size(), lifetime, SQLITE_UTF8);
          else return sqlite3_bind_blob64(s, i + 1, v.data.data(), v.data.size(), lifetime);
        },
        p);
    if (rc != SQLITE_OK) sqlite::fail(sqlite3_db_handle(s), rc, "bind");
  }
}

Cell readCell(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT: return sqlite3_column_double(s, i);
    case SQLITE_TEXT: return sqlite::columnBytes(s, i);
    case SQLITE_BLOB: return Bytes(sqlite::columnBytes(s, i));
    default: return std::monostate{};
  }
}

// The cells own copies of the column data, so the row stays usable after the statement is stepped,
// reset or finalized.
Row readRow(sqlite3_stmt* s) {
  int n = sqlite3_column_count(s);
  Row row;
  row.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) row.push_back(readCell(s, i));
  return row;
}

// zlib streams are set up once per thread and reset for each value: setting one up allocates
// a few hundred kilobytes, which would otherwise cost more than the database write.
class Deflater {
 public:
  Deflater() {
    if (deflateInit(&zs_, 1) != Z_OK) throw std::runtime_error("zlib: cannot start compression");
  }
  ~Deflater() { deflateEnd(&zs_); }
  std::string run(const std::string& text) {
    deflateReset(&zs_);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can end the
    // stream; any result but Z_STREAM_END is therefore a failure.
    std::string out(deflateBound(&zs_, static_cast<uLong>(text.size())), '\0');
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs_.avail_in = static_cast<uInt>(text.size());
    zs_.next_out = reinterpret_cast<Bytef*>(out.data());
    zs_.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs_, Z_FINISH);
    if (rc != Z_STREAM_END) throw std::runtime_error(fmt::format("zlib compression failed ({})", rc));
    out.resize(zs_.total_out);
    return out;
  }

 private:
  z_stream zs_{};
};

class Inflater {
 public:
  Inflater() {
    if (inflateInit(&zs_) != Z_OK) throw std::runtime_error("zlib: cannot start decompression");
  }
  ~Inflater() { inflateEnd(&zs_); }
  std::string run(const char* data, std::size_t len) {
    inflateReset(&zs_);
    // A first guess that the loop doubles when full: 50 bytes of input start with 256 of output,
    // 1000 bytes start with 4000 and grow to 8000.
    std::string out(std::max<std::size_t>(len * 4, 256), '\0');
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_.avail_in = static_cast<uInt>(len);
    while (true) {
      if (zs_.total_out == out.size()) out.resize(out.size() * 2);
      // Recomputed on each turn because resize may move the buffer. The input pointer is set once,
      // since zlib advances it by itself.
      zs_.next_out = reinterpret_cast<Bytef*>(out.data() + zs_.total_out);
      zs_.avail_out = static_cast<uInt>(out.size() - zs_.total_out);
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR with the output full only asks for another turn with a larger buffer. With
      // room left it means the input ended before the stream did, so truncated data throws here
      // instead of looping forever.
      bool needsRoom = rc == Z_BUF_ERROR && zs_.avail_out == 0;
      if (rc != Z_OK && !needsRoom)
        throw std::runtime_error(std::string("zlib decompression failed: ") +
                                 (zs_.msg ? zs_.msg : "truncated or corrupt data"));
    }
    out.reserve(zs_.total_out + kJsonPadding);  // room for parseJson to read the text in place
    out.resize(zs_.total_out);
    return out;
  }

 private:
  z_stream zs_{};
};

std::string compress(const std::string& text) {
  thread_local Deflater deflater;
  return deflater.run(text);
}

std::string decompress(const char* data, std::size_t len) {
  thread_local Inflater inflater;
  return inflater.run(data, len);
}

std::string encodeValue(const Value& v) { return compress(writeJson(v)); }

// Takes text as well as Bytes, because SQLite reports whichever type the column was stored with;
// other cell types throw.
Value decodeValue(const Cell& c) {
  if (auto* b = std::get_if<Bytes>(&c)) return parseJson(decompress(b->data.data(), b->data.size()));
  if (auto* t = std::get_if<std::string>(&c)) return parseJson(decompress(t->data(), t->size()));
  throw std::runtime_error("stored value is not a byte string");
}

// Decodes a stored value straight from the row, without copying the column.
Value decodeColumn(sqlite3_stmt* s, int col) {
  int type = sqlite3_column_type(s, col);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) throw std::runtime_error("stored value is not a byte string");
  // The pointer belongs to SQLite and holds only until the statement is stepped or reset, so
  // decompression has to finish while the row is current.
  auto p = static_cast<const char*>(sqlite3_column_blob(s, col));
  return parseJson(decompress(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))));
}

// Splits a row into key and value by position: with keylen 3 it must have 4 cells, the last being
// the value. That cell is decoded before it is dropped, and the remaining cells become the key.
ResultRow toResult(Row row, int keylen) {
  if (row.size() != static_cast<std::size_t>(keylen) + 1)
    throw DatabaseError(fmt::format("row has {} columns, expected {}", row.size(), keylen + 1));
  ResultRow r;
  r.value = decodeValue(row.back());
  row.pop_back();
  r.key = std::move(row);
  return r;
}

}  // namespace

std::string describeKey(const Key& key) {
  // The replace handler substitutes invalid UTF-8 instead of throwing, so arbitrary key bytes
  // cannot turn the building of an error message into another error. A key of Bytes "ab", 5 and
  // null reads (b"ab", 5, null).
  auto quote = [](const std::string& s) { return Value(s).dump(-1, ' ', false, Value::error_handler_t::replace); };
  std::string out = "(";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i) out += ", ";
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) out += "null";
          else if constexpr (std::is_same_v<T, std::string>) out += quote(v);
          else if constexpr (std::is_same_v<T, Bytes>) out += "b" + quote(v.data);
          else out += fmt::format("{}", v);
        },
        key[i]);
  }
  return out + ")";
}

// The base class is initialized before the member, so the message is built while `k` still holds
// the key that is then moved out.
MissingKey::MissingKey(Key k) : std::out_of_range("key not found: " + describeKey(k)), key(std::move(k)) {}

// Equal SQL text yields the same statement object, so a caller must reset it before the next use.
// A failed prepare throws before anything is added to the map.
sqlite3_stmt* Cursor::prepared(const std::string& sql) {
  auto it = stmts_.find(sql);
  if (it == stmts_.end()) it = stmts_.emplace(sql, sqlite::prepare(db_, sql, true)).first;
  return it->second.get();
}

std::optional<Row> Cursor::fetchOne(const std::string& sql, const Key& params) {
  sqlite3_stmt* s = prepared(sql);
  sqlite::ResetOnExit reset(s);
  bindAll(s, params, false);
  // Only one step is taken. That is enough for a DELETE, which finishes within its first step, and
  // the reset on exit ends a SELECT that has more rows.
  if (!step(s)) return std::nullopt;
  return readRow(s);
}

std::optional<Value> Cursor::fetchOneValue(const std::string& sql, const Key& params) {
  sqlite3_stmt* s = prepared(sql);
  sqlite::ResetOnExit reset(s);
  bindAll(s, params, false);
  if (!step(s)) return std::nullopt;
  // The value is decoded before `reset` is destroyed, while the column memory is still valid.
  return decodeColumn(s, sqlite3_column_count(s) - 1);
}

std::vector<Row> Cursor::fetchAll(const std::string& sql, const Key& params) {
  sqlite3_stmt* s = prepared(sql);
  sqlite::ResetOnExit reset(s);
  bindAll(s, params, false);
  std::vector<Row> rows;
  while (step(s)) rows.push_back(readRow(s));
  return rows;
}

void Cursor::execute(const std::string& sql, const Key& params) {
  sqlite3_stmt* s = prepared(sql);
  sqlite::ResetOnExit reset(s);
  bindAll(s, params, false);
  while (step(s)) {
  }
}

// Serves either a live statement or fetched rows, whichever constructor was used. Once a statement
// is exhausted, later calls fall through to `rows_`, which is empty in that mode, so they keep
// answering nothing.
std::optional<ResultRow> RangeRows::next() {
  if (stmt_) {
    if (step(stmt_.get())) return toResult(readRow(stmt_.get()), keylen_);
    stmt_.reset();  // done: release the statement at once
    return std::nullopt;
  }
  if (pos_ < rows_.size()) return toResult(std::move(rows_[pos_++]), keylen_);
  return std::nullopt;
}

}  // namespace splitvault

using namespace splitvault;
using sqlite::step;

// The checks come before setup, so bad options create no directories. The shard count is later a
// divisor and must not be zero; with keylen 3, shardidx may be 0, 1 or 2.
Splitvault::Splitvault(SplitvaultOptions opts) : opts_(std::move(opts)) {
  if (opts_.shards < 1) throw ValueError(fmt::format("shards must be at least 1, not {}", opts_.shards));
  if (opts_.keylen < 1) throw ValueError(fmt::format("keylen must be at least 1, not {}", opts_.keylen));
  if (opts_.shardidx < 0 || opts_.shardidx >= opts_.keylen)
    throw ValueError(fmt::format("shardidx must lie in 0..{}, not {}", opts_.keylen - 1, opts_.shardidx));
  setup();
}

void Splitvault::setup() {
  std::string cols, marks;
  for (int i = 0; i < opts_.keylen; ++i) {
    cols += fmt::format("{}key_{}", i ? ", " : "", i);
    marks += i ? ", ?" : "?";
  }
  // For keylen 2 this gives columns key_0, key_1 and data. The primary key over all key columns is
  // what makes INSERT OR REPLACE overwrite an existing key, and its column order serves the range
  // reads.
  const std::string table = "CREATE TABLE IF NOT EXISTS db (" + cols + ", data, PRIMARY KEY(" + cols + "))";

  db_.clear();
  c_.clear();
  for (int n = 0; n < opts_.shards; ++n) {
    auto dir = opts_.path / "splitvault" / std::to_string(n);
    std::filesystem::create_directories(dir);
    auto conn = sqlite::open(dir / "splitvault.db", opts_.busyTimeout);
    db_.push_back(std::move(conn));
  }
  for (int n = 0; n < opts_.shards; ++n)
    c_.push_back(std::make_unique<Cursor>(db_[static_cast<std::size_t>(n)].get(), n));
  for (auto& cur : c_) {
    cur->execute("PRAGMA journal_mode = WAL");
    cur->execute(table);
  }

  insertstmt_ = "INSERT OR REPLACE INTO db VALUES (" + marks + ", ?)";

  auto allSelect = [](const std::vector<std::string>& conds) {
    return fmt::format("SELECT * FROM db WHERE {}", fmt::join(conds, " AND "));
  };
  // Entry n of each map constrains components 0 to n, so the full-key read is entry keylen - 1.
  // Entry 1 of readstmt_EXACT is "SELECT * FROM db WHERE key_0 = ? AND key_1 = ?".
  std::vector<std::string> conds;
  for (int n = 0; n < opts_.keylen; ++n) {
    conds.push_back(fmt::format("key_{} = ?", n));
    opts_.readstmt_EXACT[n] = allSelect(conds);
    if (n >= 1) {
      auto with = [&](const char* bound) {
        auto c = conds;
        // Only the condition on key_1 becomes a bound; the other components stay equalities. The
        // bounds are inclusive, and the two-sided form takes one parameter more than the others.
        c[1] = bound;
        return allSelect(c);
      };
      opts_.readstmt_LT[n] = with("key_1 <= ?");
      opts_.readstmt_GT[n] = with("key_1 >= ?");
      opts_.readstmt_GTLT[n] = with("key_1 >= ? AND key_1 <= ?");
    }
  }
}

Cursor& Splitvault::cursorForKey(const Key& key) {
  auto idx = static_cast<std::size_t>(opts_.shardidx);
  if (key.size() <= idx)
    throw std::invalid_argument(
        fmt::format("key {} has no component {} to pick its shard", describeKey(key), opts_.shardidx));
  auto* b = std::get_if<Bytes>(&key[idx]);
  if (!b) throw std::invalid_argument("the shard component of a key must be a byte string");
  // The Bytes "a" has checksum 6422626, which modulo 16 selects shard 2. Files written with one
  // shard count or shardidx must be opened with the same ones, or keys are looked up in other
  // shards.
  uLong sum = adler32_z(1, reinterpret_cast<const Bytef*>(b->data.data()), b->data.size());
  return *c_[sum % static_cast<uLong>(opts_.shards)];
}

// A key with too few or too many components is refused by bindAll with DatabaseError, not reported
// as MissingKey.
Value Splitvault::get(const Key& key) {
  auto val = cursorForKey(key).fetchOneValue(opts_.readstmt_EXACT.at(opts_.keylen - 1), key);
  if (!val) throw MissingKey(key);
  return std::move(*val);
}

void Splitvault::put(const Key& key, const Value& val) {
  Cursor& cur = cursorForKey(key);
  Key params;
  params.reserve(key.size() + 1);
  params.insert(params.end(), key.begin(), key.end());
  // The encoded value goes last, matching the final placeholder of insertstmt_ and the data
  // column.
  params.emplace_back(Bytes(encodeValue(val)));
  cur.execute(insertstmt_, params);
}

const std::string& Splitvault::rangeStmt(const std::map<int, std::string>& stmts) const {
  // Entry 1 holds the conditions on key_0 and key_1, and setup fills it only when keylen is at
  // least 2.
  auto it = stmts.find(1);
  if (it == stmts.end()) throw std::out_of_range("range reads need a key of at least 2 components");
  return it->second;
}

// Bypasses the Cursor's cache, so several range reads can be open on one shard without resetting
// each other. Parameters are copied because the callers pass temporaries.
StmtPtr Splitvault::prepareRange(const std::string& sql, const Key& params) {
  auto stmt = sqlite::prepare(cursorForKey(params).connection(), sql);
  bindAll(stmt.get(), params, true);
  return stmt;
}

RangeRows Splitvault::rangeGT(const Key& partialKey) {
  const auto& sql = rangeStmt(opts_.readstmt_GT);
  if (partialKey.size() < 2) throw std::invalid_argument("a range read needs two key components");
  // Pick the shard first: a wrong shard component is refused before any statement.
  cursorForKey(partialKey);
  // Nothing is read yet: rows are fetched as the caller advances. Components after the second are
  // ignored.
  return RangeRows(prepareRange(sql, {partialKey[0], partialKey[1]}), opts_.keylen);
}

// Reads all matching rows before returning, which is how it can tell an empty range from a filled
// one. The values stay compressed until next reaches them.
std::optional<RangeRows> Splitvault::rangeGTLT(const Key& partialKey, const Cell& maxLT) {
  const auto& sql = rangeStmt(opts_.readstmt_GTLT);
  if (partialKey.size() < 2) throw std::invalid_argument("a range read needs two key components");
  cursorForKey(partialKey);
  auto stmt = prepareRange(sql, {partialKey[0], partialKey[1], maxLT});
  std::vector<Row> rows;
  while (step(stmt.get())) rows.push_back(readRow(stmt.get()));
  if (rows.empty()) return std::nullopt;
  return RangeRows(std::move(rows), opts_.keylen);
}

std::vector<std::optional<Row>> Splitvault::doall(const std::string& stmt) {
  struct Done {
    std::optional<Row> row;
    std::exception_ptr error;
  };
  std::vector<Done> done;  // in completion order
  // Reserving up front means push_back never allocates inside a worker, where an escaping
  // exception would end the process.
  done.reserve(c_.size());
  std::mutex mu;
  std::atomic<std::size_t> nextShard{0};
  auto worker = [&] {
    // The atomic counter hands each shard to exactly one worker, which keeps every connection and
    // Cursor in the hands of one thread at a time.
    for (std::size_t n; (n = nextShard++) < c_.size();) {
      Done d;
      try {
        d.row = c_[n]->fetchOne(stmt);
      } catch (...) {
        d.error = std::current_exception();
      }
      std::lock_guard lock(mu);
      done.push_back(std::move(d));
    }
  };
  {
    // At most 32 workers and no more than the machine runs at once; the calling thread is one
    // of them, since starting a thread costs about as much as a small statement.
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // With 16 shards on 8 cores this is 8, so 7 threads are started. It is at least 1, because the
    // shard count is checked and a reported core count of 0 is raised to 1, so workers - 1 cannot
    // wrap.
    std::size_t workers = std::min({c_.size(), std::size_t{32}, cores});
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) pool.emplace_back(worker);
    worker();
  }  // joins every worker
  std::vector<std::optional<Row>> out;
  out.reserve(done.size());
  // Read without the lock, as all workers have been joined. The first failure in completion order
  // is the one raised; what the statement did on other shards stands.
  for (auto& d : done) {
    if (d.error) std::rethrow_exception(d.error);
    out.push_back(std::move(d.row));
  }
  return out;
}

// The sum does not depend on the order in which shards finish. Each shard is counted on its own,
// so writes made meanwhile may be only partly included.
std::int64_t Splitvault::size() {
  std::int64_t total = 0;
  for (const auto& row : doall("SELECT COUNT(*) FROM db"))
    if (row && !row->empty())
      if (auto* n = std::get_if<std::int64_t>(&row->front())) total += *n;
  return total;
}

// Each shard deletes in its own transaction, so a failure on one can leave others already emptied.
void Splitvault::clear() { doall("DELETE FROM db"); }

}  // namespace velkit
