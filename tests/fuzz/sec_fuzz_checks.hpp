#pragma once
// Shared checks of the SEC reader fuzz entries: a fault stops the run with a reason, a table
// answered by a reader must be whole, and the readers' log lines are kept quiet.
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "velkit/table/table.hpp"

namespace secfuzz {

[[noreturn]] inline void stop(const char* reader, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", reader, why.c_str());
  std::abort();
}

// Every column as long as the table, each name once.
inline void checkTable(const char* reader, const velkit::Table& t) {
  std::vector<std::string> seen;
  for (const auto& name : t.columns()) {
    for (const auto& s : seen)
      if (s == name) stop(reader, "column '" + name + "' twice");
    seen.push_back(name);
    if (t[name].size() != t.rowCount()) stop(reader, "column '" + name + "' of another length than the table");
  }
}

// The readers log what they leave out; at fuzzing speed that is noise.
inline bool quiet() {
  spdlog::set_level(spdlog::level::off);
  return true;
}

}  // namespace secfuzz
