#pragma once
// Output that reaches its descriptor in full. A terminal or pipe shared with other programs may
// have been left non-blocking by one of them; a write then answers EAGAIN when the reader is
// behind, and a standard stream would fail and drop everything after it. Here the write waits
// for room instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <streambuf>
#include <string_view>

namespace quorvane::app {

// Writes all of `data` to `fd`, waiting for room whenever the descriptor is full; or, when the
// route set (routeWrites) takes writes to `fd`, hands `data` to it, which passes it on in full and
// in order without waiting. Answers false (errno set when written here) when the descriptor or
// the route refuses it. A write to standard output or error is counted and watched (see below)
// unless `watched` is false: the line editor's own drawing is neither.
bool writeInFull(int fd, std::string_view data, bool watched = true);

// Writes all of `data` to `fd` here and now, waiting for room whenever the descriptor is full:
// neither routed nor watched. Answers false (errno set) when the descriptor refuses it.
bool writeToDescriptor(int fd, std::string_view data);

// Sends writeInFull's writes to `take`, called with the descriptor and the text on any thread
// (one call at a time): it answers nothing to leave the write to writeInFull, else whether it
// took the text. An empty function ends it; once it returns, `take` is called no more.
void routeWrites(std::function<std::optional<bool>(int fd, std::string_view data)> take);

// How many watched writes to standard output or error writeInFull has made so far: a change
// shows that something was printed in between.
std::uint64_t standardStreamWrites();

// Calls `before` ahead of each watched write to standard output or error made on the calling
// thread (the event loop's), with the text about to be written; writes of other threads pass
// unseen. An empty function ends it.
void watchStandardWrites(std::function<void(std::string_view)> before);

// Calls `refused` once, with the errno, when standard output first refuses a write (a full disk,
// an I/O error, a reader gone): on the writing thread, right after the refusal. An empty function
// ends it.
void onResultsRefused(std::function<void(int err)> refused);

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

// A line-buffered stdio stream over `fd` that writes with writeInFull (watched or not), for code
// that writes to a FILE* (the log sink, the line editor). Never closed.
std::FILE* fullWriteFile(int fd, bool watched = true);

// Points std::cout and std::cerr at buffers over standard output and error that write in full,
// and unties std::cin from std::cout (reading never flushes output). Call once, before anything
// is printed.
void writeStandardStreamsInFull();

}  // namespace quorvane::app
