#pragma once
// The persistent layer of Twinstore: text keys to text values in one SQLite file inside a
// directory, enumerated in the order keys were first stored.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velkit/sqlite_db.hpp"

namespace velkit::twinstore {

class DiskCache {
 public:
  // Opens the cache in `directory`, creating the directory and its file when missing.
  explicit DiskCache(std::string directory);

  // Every stored entry, keys in first-stored order.
  std::vector<std::pair<std::string, std::string>> entries();
  std::optional<std::string> get(const std::string& key);
  void put(const std::string& key, const std::string& value);
  // False when the key is absent.
  bool remove(const std::string& key);
  void clear();
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  sqlite::DbPtr db_;
  sqlite::StmtPtr get_, put_, remove_;
};

}  // namespace velkit::twinstore
