#pragma once
// Whether the store's file reads whole. Every page is read and checked when the file may have
// changed since this program last closed it whole (a first start, a crash, another program's
// writes, a copy put in its place); a file just as that close left it (same file, size and change
// times, no journal beside it) is taken as checked, so a start on a large store costs no more
// than before. The mark of that close is a small file beside the store.
#include <string>

struct sqlite3;

namespace quorvane {

// Throws std::runtime_error (damagedStore) when the pages of `db`, the store at `path`, do not
// read as a whole database; does nothing for a file marked as this program last closed it.
void checkStoreWhole(sqlite3* db, const std::string& path);

// Marks the store at `path` as checked, as it is now: call once its last connection has closed
// with nothing left to write. Removes the mark where the file cannot be read back as it is, or
// was met damaged.
void markStoreClosedWhole(const std::string& path);

// Notes that the store at `path` was met damaged: it is not marked as closed whole in this process.
void noteStoreDamaged(const std::string& path);

// What a user reads of a damaged store (with SQLite's or the check's `detail`): the file, and to
// move it aside.
std::string damagedStore(const std::string& path, std::string detail);

}  // namespace quorvane
