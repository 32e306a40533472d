#pragma once
// The frame header shared by the framed connection and the framed pipe: `headerBytes`
// bytes holding the payload length, unsigned little-endian.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velkit {

constexpr std::size_t kDefaultHeaderBytes = 4;
constexpr std::uint64_t kDefaultMaxFrameBytes = 256ull * 1024 * 1024;  // read cap

// Refused frame: an announced length above the reader's cap, or a length the header
// cannot hold.
struct FrameTooLarge : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes `length` into `out[0..headerBytes)`; throws FrameTooLarge when it does not fit.
void encodeFrameLength(std::uint64_t length, std::size_t headerBytes, unsigned char* out);
std::string encodeFrameLength(std::uint64_t length, std::size_t headerBytes = kDefaultHeaderBytes);

// Reads the length from `in[0..headerBytes)`.
std::uint64_t decodeFrameLength(const unsigned char* in, std::size_t headerBytes);

// Throws FrameTooLarge with a clear message when `length` exceeds `cap` (0 = no cap).
void checkFrameLength(std::uint64_t length, std::uint64_t cap);

// Ignores SIGPIPE for the whole process, so that a frame written to a socket or pipe
// whose reader has gone fails with EPIPE instead of killing the process. Every framed socket
// and pipe calls it when it is made.
void ignoreSigpipe();

}  // namespace velkit
