/*
 * Checks the path for obstacles before creating it, so that a dangling link or a plain file gets
 * its own message instead of the system's general one.
 */
#include "app/data_folder.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quorvane::app {

namespace fs = std::filesystem;

namespace {
// The folder on the way to `path` (itself included) that is a link to nothing; empty when none is.
fs::path danglingLinkOnTheWay(const fs::path& path) {
  std::error_code ec;
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    if (fs::is_symlink(fs::symlink_status(at, ec)) && !fs::exists(at, ec)) return at;
    // The root is its own parent, so an absolute path would loop forever here; a relative one ends
    // at the empty path.
    if (at == at.parent_path()) break;
  }
  return {};
}
}  // namespace

void prepareDataFolder(const std::string& dir) {
  const fs::path path(dir);
  std::error_code ec;
  if (auto link = danglingLinkOnTheWay(path); !link.empty()) {
    auto target = fs::read_symlink(link, ec);
    throw std::runtime_error("the data folder " + dir + (link == path ? "" : " lies under " + link.string() + ", which") +
                             " is a link to " + target.string() +
                             ", a folder that does not exist: make that folder, or name another with --data-dir");
  }
  if (fs::exists(path, ec) && !fs::is_directory(path, ec))
    throw std::runtime_error("the data folder " + dir + " is no folder: name another with --data-dir");
  // The error code decides, not the returned bool, which is also false when the folder already
  // exists.
  if (fs::create_directories(path, ec); ec)
    throw std::runtime_error("cannot make the data folder " + dir + ": " + ec.message());
}

}  // namespace quorvane::app
