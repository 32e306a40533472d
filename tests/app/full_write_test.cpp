// Output written in full through a descriptor that another program left non-blocking.
#include "app/full_write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>

namespace {

using quorvane::app::FullWriteBuf;
using quorvane::app::writeInFull;

// A pipe whose write end is non-blocking; its reader drains it slowly on a thread of its own.
class SlowPipe {
 public:
  SlowPipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
    ::fcntl(write_, F_SETFL, ::fcntl(write_, F_GETFL) | O_NONBLOCK);
  }
  ~SlowPipe() {
    closeWriteEnd();
    if (reader_.joinable()) reader_.join();
    ::close(read_);
  }

  int writeEnd() const { return write_; }
  void closeWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // Starts reading after a pause, small pieces at a time, until the write end closes.
  void startReading() {
    reader_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      char buf[1000];
      for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;) received_.append(buf, static_cast<std::size_t>(n));
    });
  }
  // Everything read, once the write end is closed.
  const std::string& received() {
    closeWriteEnd();
    if (reader_.joinable()) reader_.join();
    return received_;
  }

 private:
  int read_ = -1, write_ = -1;
  std::thread reader_;
  std::string received_;
};

std::string sample(std::size_t size) {
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

TEST(FullWrite, WaitsForRoomWhereANonBlockingDescriptorIsFull) {
  SlowPipe pipe;
  pipe.startReading();
  FullWriteBuf buf(pipe.writeEnd());
  std::ostream out(&buf);
  // Far more than the pipe holds: pieces that fill the stream's buffer bit by bit, and pieces
  // larger than it, as a long result and a table of rows would come.
  std::string expected;
  for (std::size_t size : {1u, 17u, 70'000u, 300u, 1'500'000u, 5u, 500'000u}) {
    std::string piece = sample(size);
    out << piece;
    expected += piece;
    out.put('\n');
    expected += '\n';
  }
  out.flush();
  EXPECT_TRUE(out.good());
  EXPECT_EQ(pipe.received().size(), expected.size());
  EXPECT_TRUE(pipe.received() == expected);

  std::string direct = sample(2'000'000);
  SlowPipe again;
  again.startReading();
  EXPECT_TRUE(writeInFull(again.writeEnd(), direct));
  EXPECT_TRUE(again.received() == direct);
}

// The log sink's stdio stream: many short lines, as a busy log writes them, arrive whole.
TEST(FullWrite, AStdioStreamWaitsForRoomToo) {
  SlowPipe pipe;
  pipe.startReading();
  std::FILE* file = quorvane::app::fullWriteFile(pipe.writeEnd());
  ASSERT_NE(file, nullptr);
  std::string expected;
  for (int i = 0; i < 20'000; ++i) {
    std::string line = std::to_string(i) + " " + sample(40) + "\n";
    ASSERT_EQ(std::fwrite(line.data(), 1, line.size(), file), line.size());
    expected += line;
  }
  EXPECT_EQ(std::fflush(file), 0);
  EXPECT_EQ(std::ferror(file), 0);
  EXPECT_TRUE(pipe.received() == expected);
}

TEST(FullWrite, AWriteRefusedForGoodIsReported) {
  // A pipe with no reader left refuses with EPIPE (the signal ignored here, as a shell pipeline
  // would do for a console whose reader went away).
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_FALSE(writeInFull(fds[1], "lost"));
  EXPECT_EQ(errno, EPIPE);

  FullWriteBuf buf(fds[1]);
  std::ostream out(&buf);
  out << "lost" << std::flush;
  EXPECT_TRUE(out.bad());
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
}

// Reading standard input flushes nothing: a question read on a worker thread must not write
// standard output from there while the loop thread does.
TEST(FullWrite, StandardInputIsNotTiedToOutput) {
  auto* out = std::cout.rdbuf();
  auto* err = std::cerr.rdbuf();
  auto* tie = std::cin.tie();
  quorvane::app::writeStandardStreamsInFull();
  EXPECT_EQ(std::cin.tie(), nullptr);
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  std::cin.tie(tie);
}

}  // namespace
