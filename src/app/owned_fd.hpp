#pragma once
// A descriptor closed when its owner goes.
#include <unistd.h>

#include <utility>

namespace quorvane::app {

class OwnedFd {
 public:
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace quorvane::app
