#pragma once
// One console per data folder and client id: a second one would save its live view over the
// first one's.
#include <stdexcept>
#include <string>

namespace quorvane::app {

// Takes the lock file `<dataDir>/client-<clientId>.lock` for the life of the process (the
// system lets it go at exit). Throws std::runtime_error naming the client id and folder when
// another process holds it, std::system_error when the file cannot be opened or locked. On a
// file system that takes no locks it warns that another console may share the folder, and
// goes on.
void lockClient(const std::string& dataDir, int clientId);

}  // namespace quorvane::app
