#pragma once
// The flags of another process's open file, as the system shows them.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace testsupport {

// The flags (O_NONBLOCK and the like) of descriptor `fd` of process `pid`; -1 when unknown.
inline int openFlags(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  for (std::string key; info >> key;) {
    std::string value;
    info >> value;
    if (key == "flags:") return static_cast<int>(std::stol(value, nullptr, 8));
  }
  return -1;
}

}  // namespace testsupport
