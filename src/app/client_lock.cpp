/*
 * Claims a data folder for one client id with a non-blocking exclusive flock on a file whose
 * descriptor stays open on success, since closing it would drop the lock.
 */
#include "app/client_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quorvane::app {

void lockClient(const std::string& dataDir, int clientId) {
  std::string path = dataDir + "/client-" + std::to_string(clientId) + ".lock";
  // Close-on-exec keeps a program started by exec from inheriting the descriptor and holding the
  // lock past this process.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return;  // held by the open descriptor until the process ends
  // Saved at once, because the logging and close below may overwrite errno.
  int err = errno;
  if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) {  // a file system without locks
    spdlog::warn("The data folder {} takes no locks: another console with client id {} may share it", dataDir,
                 clientId);
    ::close(fd);
    return;
  }
  ::close(fd);
  if (err == EWOULDBLOCK)
    throw std::runtime_error("another console is running with client id " + std::to_string(clientId) + " on the data folder " +
                      dataDir);
  throw std::system_error(err, std::generic_category(), "cannot lock " + path);
}

}  // namespace quorvane::app
