/*
 * Turns a payload length into a little-endian header and back, and refuses lengths above a cap.
 */
#include "velkit/framing.hpp"

#include <fmt/format.h>
#include <signal.h>

namespace velkit {

void encodeFrameLength(std::uint64_t length, std::size_t headerBytes, unsigned char* out) {
  if (headerBytes == 0 || headerBytes > 8) throw std::invalid_argument("headerBytes must be 1..8");
  // Shifting a 64-bit value by 64 is undefined, hence the separate case for 8 bytes. With 2 bytes,
  // 65535 passes, while 65536 >> 16 leaves 1 and is refused.
  if (headerBytes < 8 && (length >> (8 * headerBytes)) != 0)
    throw FrameTooLarge(fmt::format("frame of {} bytes does not fit a {}-byte header", length, headerBytes));
  for (std::size_t i = 0; i < headerBytes; ++i) out[i] = static_cast<unsigned char>(length >> (8 * i));
}

std::string encodeFrameLength(std::uint64_t length, std::size_t headerBytes) {
  std::string s(headerBytes, '\0');
  encodeFrameLength(length, headerBytes, reinterpret_cast<unsigned char*>(s.data()));
  return s;
}

std::uint64_t decodeFrameLength(const unsigned char* in, std::size_t headerBytes) {
  std::uint64_t v = 0;
  // Widened before the shift, because an int could not hold the result from the fifth byte on.
  // Bytes 2C 01 give 44 + 256 = 300.
  for (std::size_t i = 0; i < headerBytes && i < 8; ++i) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

void checkFrameLength(std::uint64_t length, std::uint64_t cap) {
  if (cap && length > cap)
    throw FrameTooLarge(fmt::format("announced frame of {} bytes exceeds the cap of {} bytes", length, cap));
}

void ignoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace velkit
