#pragma once
// End of stream inside an exact read: the bytes that did arrive, and how many were expected.
#include <cstddef>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace velkit {

struct IncompleteReadError : std::runtime_error {
  IncompleteReadError(std::string partialBytes, std::size_t expectedBytes)
      : std::runtime_error(fmt::format("{} bytes read on a total of {} expected bytes", partialBytes.size(),
                                       expectedBytes)),
        partial(std::move(partialBytes)),
        expected(expectedBytes) {}

  std::string partial;   // the bytes received before the stream ended
  std::size_t expected;  // the bytes the read needed
};

}  // namespace velkit
