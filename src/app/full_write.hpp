#pragma once
// Output that reaches its descriptor in full. A terminal or pipe shared with other programs may
// have been left non-blocking by one of them; a write then answers EAGAIN when the reader is
// behind, and a standard stream would fail and drop everything after it. Here the write waits
// for room instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <streambuf>
#include <string_view>

namespace quorvane::app {

// Writes all of `data` to `fd`, waiting for room whenever the descriptor is full. Answers false
// (errno set) when the descriptor refuses the write for another reason.
bool writeInFull(int fd, std::string_view data);

// How many writes to standard output or error writeInFull has made so far: a change shows that
// something was printed in between.
std::uint64_t standardStreamWrites();

// A buffered stream buffer over a descriptor it does not own, flushed with writeInFull.
class FullWriteBuf : public std::streambuf {
 public:
  explicit FullWriteBuf(int fd);
  FullWriteBuf(const FullWriteBuf&) = delete;
  FullWriteBuf& operator=(const FullWriteBuf&) = delete;

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  bool drain();

  int fd_;
  char buf_[1 << 16];
};

// A line-buffered stdio stream over `fd` that writes with writeInFull, for code that writes to a
// FILE* (the log sink). Never closed.
std::FILE* fullWriteFile(int fd);

// Points std::cout and std::cerr at buffers over standard output and error that write in full,
// and unties std::cin from std::cout (reading never flushes output). Call once, before anything
// is printed.
void writeStandardStreamsInFull();

}  // namespace quorvane::app
