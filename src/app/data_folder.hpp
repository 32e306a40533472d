#pragma once
// The data folder the console keeps its store, history and locks in.
#include <string>

namespace quorvane::app {

// Makes `dir` (and its parents) when missing. Throws std::runtime_error naming the folder and a
// cause a user can act on: a link to a folder that does not exist, something that is no folder,
// or the system's reason it cannot be made.
void prepareDataFolder(const std::string& dir);

}  // namespace quorvane::app
