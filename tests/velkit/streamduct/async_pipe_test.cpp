/*
 * Drives AsyncPIPE through construction, framing, cancellation, closing and write failure,
 * checking both what its reads return and what lies raw in the descriptor. The fixture owns one
 * event loop, and a pipe has to be bound to a loop before it can read or write. Spawned operations
 * advance only while that loop is being run or polled, so a test typically spawns a write and lets
 * it progress while it runs the matching read. Frames are a little-endian length followed by the
 * payload.
 */
#include "velkit/streamduct/async_pipe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <random>

#include "velkit/errors.hpp"
#include "velkit/streamduct/pipe_support.hpp"

namespace velkit {
namespace {

using namespace velkit::pipetest;
using asio::awaitable;

class PipeTest : public ::testing::Test {
 protected:
  // Lives in the fixture, so it outlasts the pipes that the test bodies bind to it.
  asio::io_context io;

  template <class T>
  T run(awaitable<T> op) {
    return runWithDeadline(io, std::move(op));
  }
  // Starts `op` in the background; a failure fails the test.
  void spawn(awaitable<void> op) {
    // The handler runs inside a later run or poll, so a failure is reported there. An operation
    // still waiting when the test ends reports nothing.
    asio::co_spawn(io, std::move(op), [](std::exception_ptr e) {
      if (e) ADD_FAILURE() << describe(e);
    });
  }
  // The false only silences the sizing log; setup still raises the capacity.
  void bind(AsyncPIPE& p) { p.setup(io.get_executor(), false); }
};

// Bytes repeat every 251 positions, a prime, so a block lost or shifted by a power of two shows up
// in a comparison. With seed 1 the first bytes are 7, 138 and 269 % 251 = 18; another seed shifts
// the sequence.
std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return s;
}

awaitable<std::vector<std::string>> readFrames(AsyncPIPE& p, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(co_await p.readWithHeader());
  co_return out;
}

TEST_F(PipeTest, ConstructionMakesOrAdoptsPipeEnds) {
  // Passing 0 must act like passing nothing: both cases end up with a read end and a write end.
  for (std::optional<int> readFromFd : {std::optional<int>(), std::optional<int>(0)}) {
    AsyncPIPE p(readFromFd);
    ASSERT_TRUE(p.read_fd() && p.write_fd());
    for (int fd : {*p.read_fd(), *p.write_fd()}) {
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
      EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    EXPECT_FALSE(p.bound());
  }
  RawPipe raw;
  // Ownership moves to the AsyncPIPE here. RawPipe makes blocking ends, so the O_NONBLOCK seen
  // below must have been set during adoption.
  const int fd = raw.releaseRead();
  AsyncPIPE ro(fd);
  EXPECT_EQ(ro.read_fd(), fd);
  EXPECT_EQ(ro.write_fd(), std::nullopt);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
}

TEST_F(PipeTest, FramesRoundTripForEveryHeaderWidth) {
  struct Case {
    std::size_t headerBytes;
    std::size_t size;
  };
  // 65535 and 255 are the largest lengths that 2-byte and 1-byte headers can hold; the empty frame
  // is a header alone.
  for (Case c : {Case{4, 0}, Case{4, 1}, Case{4, 300}, Case{4, 16385}, Case{4, 3 << 20}, Case{2, 65535},
                 Case{1, 255}, Case{8, 70000}}) {
    SCOPED_TRACE(::testing::Message() << c.headerBytes << "-byte header, " << c.size << " bytes");
    AsyncPIPE p(std::nullopt, c.headerBytes);
    bind(p);
    const std::string payload = pattern(c.size);
    // Spawned rather than run to its end: the 3 MiB frame does not fit in the pipe, so its write
    // can finish only while the read below drains it.
    spawn(p.writeWithHeader(payload));
    EXPECT_EQ(run(p.readWithHeader()), payload);
    EXPECT_FALSE(p.atEof());
  }
}

TEST_F(PipeTest, HeaderIsLittleEndianLengthOnTheWire) {
  struct Case {
    std::size_t headerBytes;
    std::size_t size;
    std::string header;
  };
  // 300 is 0x012c, hence 2c 01 00 00. The explicit length 4 is needed because a plain literal
  // would end at its first zero byte.
  for (const Case& c : {Case{4, 0, std::string("\0\0\0\0", 4)}, Case{4, 300, std::string("\x2c\x01\0\0", 4)},
                        Case{2, 65535, "\xff\xff"}}) {
    AsyncPIPE p(std::nullopt, c.headerBytes);
    bind(p);
    // Nobody reads while this runs, so the whole frame has to fit in the pipe. The largest is 2 +
    // 65535 = 65537 bytes, one more than the usual Linux default of 65536, so it depends on setup
    // having raised the capacity.
    run(p.writeWithHeader(std::string(c.size, 'x')));
    EXPECT_EQ(drainNow(*p.read_fd()), c.header + std::string(c.size, 'x'));
  }
}

TEST_F(PipeTest, OversizedPayloadIsRefusedBeforeAnythingIsQueued) {
  AsyncPIPE p(std::nullopt, 2);
  bind(p);
  // 65536 is one more than two bytes can express. The call itself throws, before any coroutine is
  // run, and the empty drain shows that not even a header went out.
  EXPECT_THROW(p.writeWithHeader(std::string(65536, 'x')), FrameTooLarge);
  EXPECT_EQ(drainNow(*p.read_fd()), "");
  run(p.writeWithHeader("next"));
  EXPECT_EQ(run(p.readWithHeader()), "next");
}

TEST_F(PipeTest, ConcurrentWritersKeepFramesWholeAndInOrder) {
  AsyncPIPE p;
  bind(p);
  std::vector<std::string> sent;
  for (unsigned i = 0; i < 4; ++i) sent.push_back(pattern(700 * 1024 + i, i));  // beyond the pipe's capacity
  // All four writes are in flight together. Sizes and seeds differ per frame, so swapped or
  // interleaved frames would not compare equal.
  for (const auto& s : sent) spawn(p.writeWithHeader(s));
  EXPECT_EQ(run(readFrames(p, sent.size())), sent);
}

TEST_F(PipeTest, BurstOfSmallFramesSurvivesBufferedReads) {
  AsyncPIPE p;
  bind(p);
  // A fixed seed gives the same sizes, 0 to 4999, on each run.
  std::mt19937 rng(7);
  std::vector<std::string> sent;
  for (unsigned i = 0; i < 400; ++i) sent.push_back(pattern(rng() % 5000, i));
  for (const auto& s : sent) spawn(p.writeWithHeader(s));
  EXPECT_EQ(run(readFrames(p, sent.size())), sent);
}

TEST_F(PipeTest, WriteLargerThanThePipeCompletesAfterTheLastByte) {
  AsyncPIPE p;
  bind(p);
  const std::string data = pattern(3 << 20);
  auto written = std::make_shared<bool>(false);
  asio::co_spawn(io, p.write(data), [written](std::exception_ptr e, bool ok) { *written = !e && ok; });
  // Polling lets the write fill the pipe and then wait; with no reader it must not report
  // completion yet.
  io.poll();
  EXPECT_FALSE(*written);
  std::string got;
  while (got.size() < data.size()) got += run(p.read(data.size() - got.size()));
  // A loop that ran out of work stays stopped, and poll would then run nothing, so it is restarted
  // before the write's completion is collected.
  io.restart();
  io.poll();
  EXPECT_TRUE(*written);
  EXPECT_EQ(got, data);
}

TEST_F(PipeTest, RawReadAnswersWhatIsThere) {
  AsyncPIPE p;
  bind(p);
  EXPECT_TRUE(run(p.write("hello")));
  // Asking for 100 bytes returns the 5 that are there instead of waiting for the rest.
  EXPECT_EQ(run(p.read(100)), "hello");
  EXPECT_EQ(run(p.read(0)), "");
}

TEST_F(PipeTest, JsonFramesKeepKeyOrderAndForwardTextUnchanged) {
  AsyncPIPE p;
  bind(p);
  // The keys are deliberately not in alphabetical order: an object that sorted them would dump a,
  // m, z.
  const Value v = Value::parse(R"({"z":1,"a":[1.5,"x",null,true],"m":{"k":"é"}})");
  run(p.writePickle(v));
  const Value back = run(p.readPickle());
  EXPECT_EQ(back.dump(), v.dump());

  // The uneven spaces would be lost if the text were parsed and dumped again on its way.
  const std::string text = R"({"b": 1,   "a": [1, 2]})";
  run(p.writeJSONString(text));
  EXPECT_EQ(run(p.readActual()), text);

  // A value the encoder refuses (invalid UTF-8) writes nothing.
  EXPECT_THROW(p.writePickle(Value(std::string("\xff\xfe"))), Value::type_error);
  EXPECT_EQ(drainNow(*p.read_fd()), "");

  // A payload that is not JSON fails the read but consumes the frame.
  run(p.writeWithHeader(""));
  run(p.writePickle(Value(42)));
  EXPECT_THROW(run(p.readPickle()), Value::parse_error);
  EXPECT_EQ(run(p.readPickle()), Value(42));
}

TEST_F(PipeTest, EndOfStreamBeforeAndInsideAFrame) {
  struct Case {
    const char* name;
    std::string sent;
    std::size_t partial;   // bytes of a cut-off frame, or 0
    std::size_t expected;  // what that frame needed
  };
  // Header bytes count in both numbers. The last case announces 10 payload bytes, so 4 + 10 = 14
  // are needed, while 4 + 3 = 7 arrived.
  for (const Case& c : {Case{"nothing", "", 0, 0}, Case{"half a header", std::string("\x0a\0", 2), 2, 4},
                        Case{"cut payload", std::string("\x0a\0\0\0abc", 7), 7, 14}}) {
    SCOPED_TRACE(c.name);
    RawPipe raw;
    AsyncPIPE p(raw.releaseRead());
    bind(p);
    raw.put(c.sent);
    // Closes the only write end; without it the reads would wait for more data instead of seeing
    // the end.
    raw.closeWrite();
    if (c.partial == 0) {
      EXPECT_EQ(run(p.readWithHeader()), "");
      EXPECT_TRUE(p.atEof());
      EXPECT_EQ(run(p.read(10)), "");
      // At the end of the stream the frame is empty text, which is not valid JSON.
      EXPECT_THROW(run(p.readPickle()), Value::parse_error);
      continue;
    }
    try {
      run(p.readWithHeader());
      ADD_FAILURE() << "no IncompleteReadError";
    } catch (const IncompleteReadError& e) {
      EXPECT_EQ(e.partial, c.sent);
      EXPECT_EQ(e.expected, c.expected);
    }
    EXPECT_EQ(run(p.readWithHeader()), "");  // then the plain end
  }
}

TEST_F(PipeTest, AnnouncedLengthAboveTheCapIsRefusedBeforeReadingThePayload) {
  {
    AsyncPIPE p(std::nullopt, 4, 1024);
    bind(p);
    run(p.writeWithHeader(std::string(1024, 'a')));
    // A payload of exactly the cap is still accepted.
    EXPECT_EQ(run(p.readWithHeader()).size(), 1024u);
    // Announces 1048576 bytes against a cap of 1024. A reader that waited for the payload first
    // would miss the deadline instead of throwing FrameTooLarge.
    run(p.write(encodeFrameLength(1 << 20)));  // the header alone: no payload follows
    EXPECT_THROW(run(p.readWithHeader()), FrameTooLarge);
    EXPECT_THROW(run(p.readWithHeader()), FrameTooLarge);  // the stream does not resync
  }
  {
    AsyncPIPE p(std::nullopt, 8, 0);  // no cap, but the length is not addressable
    bind(p);
    run(p.write(std::string(8, '\xff')));
    EXPECT_THROW(run(p.readWithHeader()), FrameTooLarge);
  }
}

TEST_F(PipeTest, CancelledFrameReadConsumesNothing) {
  AsyncPIPE p;
  bind(p);
  const std::string payload = pattern(5000);
  const std::string frame = encodeFrameLength(payload.size()) + payload;
  // The frame is 4 + 5000 bytes, so this part holds the header and 1996 payload bytes. Had the
  // cancelled read dropped them, the next read would take payload bytes for a header.
  run(p.write(frame.substr(0, 2000)));
  EXPECT_TRUE(isCancellation(startThenCancel(io, p.readWithHeader())));
  run(p.write(frame.substr(2000)));
  EXPECT_EQ(run(p.readWithHeader()), payload);
  // Cancelled while no byte is there at all.
  EXPECT_TRUE(isCancellation(startThenCancel(io, p.read(10))));
  run(p.writeWithHeader("after"));
  EXPECT_EQ(run(p.readWithHeader()), "after");
}

TEST_F(PipeTest, CancelledWriteIsStillWrittenInFull) {
  AsyncPIPE p;
  bind(p);
  const std::string big = pattern(3 << 20);  // more than the pipe holds
  // Cancelling ends the wait, not the write. Part of the frame is already in the pipe, and
  // stopping there would make the reader take "next" for the missing payload.
  EXPECT_TRUE(isCancellation(startThenCancel(io, p.writeWithHeader(big))));
  spawn(p.writeWithHeader("next"));
  EXPECT_EQ(run(readFrames(p, 2)), (std::vector<std::string>{big, "next"}));
}

TEST_F(PipeTest, CloseFailsPendingReadsAndWrites) {
  AsyncPIPE reader, writer;
  bind(reader);
  bind(writer);
  auto readErr = std::make_shared<std::exception_ptr>();
  auto writeErr = std::make_shared<std::exception_ptr>();
  asio::co_spawn(io, reader.readWithHeader(), [readErr](std::exception_ptr e, std::string) { *readErr = e; });
  asio::co_spawn(io, writer.writeWithHeader(pattern(3 << 20)), [writeErr](std::exception_ptr e) { *writeErr = e; });
  io.poll();
  // Nothing to read on one pipe; the other is full with nobody reading.
  ASSERT_FALSE(*readErr);
  ASSERT_FALSE(*writeErr);
  // Saved before closing, since the accessors are empty afterwards; fcntl then fails on the old
  // numbers once they are really closed.
  const int rfd = *writer.read_fd(), wfd = *writer.write_fd();
  reader.close();
  writer.close();
  io.restart();
  io.poll();
  EXPECT_THROW(std::rethrow_exception(*readErr), PipeClosedError);
  EXPECT_THROW(std::rethrow_exception(*writeErr), PipeClosedError);
  EXPECT_EQ(writer.read_fd(), std::nullopt);
  EXPECT_EQ(writer.write_fd(), std::nullopt);
  EXPECT_EQ(::fcntl(rfd, F_GETFD), -1);
  EXPECT_EQ(::fcntl(wfd, F_GETFD), -1);
  writer.close();  // a second close does nothing
  EXPECT_THROW(writer.readWithHeader(), PipeClosedError);
  // After close a write fails as it does on a read-only pipe, whereas a read reports
  // PipeClosedError.
  EXPECT_THROW(writer.write("x"), AssertionFailure);
}

TEST_F(PipeTest, CloseOfAReadOnlyEndLeavesTheWriterAlone) {
  RawPipe raw;
  const int fd = raw.releaseRead();
  {
    AsyncPIPE p(fd);
    p.close();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  }  // destroying a closed object does nothing
  EXPECT_NE(::fcntl(raw.w, F_GETFD), -1);
}

TEST_F(PipeTest, OperationsNeedABoundLoopAndAWriteEnd) {
  AsyncPIPE p;
  EXPECT_THROW(p.write("x"), AssertionFailure);
  EXPECT_THROW(p.writeWithHeader("x"), AssertionFailure);
  EXPECT_THROW(p.read(1), AssertionFailure);
  EXPECT_THROW(p.readWithHeader(), AssertionFailure);
  RawPipe raw;
  AsyncPIPE ro(raw.releaseRead());
  // Bound on purpose, so that only the missing write end can cause the failures below.
  bind(ro);
  EXPECT_THROW(ro.write("x"), AssertionFailure);
  EXPECT_THROW(ro.writePickle(Value(1)), AssertionFailure);
}

TEST_F(PipeTest, SetupAgainMovesThePipeToAnotherLoop) {
  AsyncPIPE p;
  bind(p);
  // This frame is already in the pipe when the loop changes, so reading it through the other loop
  // shows that setup keeps buffered data.
  run(p.writeWithHeader("one"));
  asio::io_context other;
  p.setup(other.get_executor(), false);
  runWithDeadline(other, p.writeWithHeader("two"));
  EXPECT_EQ(runWithDeadline(other, readFrames(p, 2)), (std::vector<std::string>{"one", "two"}));
  // Closed while the second loop still exists: it was declared after the pipe and is therefore
  // destroyed first.
  p.close();
}

TEST_F(PipeTest, FailedWriteFailsItsFrameAndEveryLaterOne) {
  // The object holds its own read end, so a pipe without readers takes a descriptor swapped
  // from outside: /dev/null in place of the read end. The test runs with SIGPIPE at its
  // default action: the pipe itself must have it ignored, or the write ends this process.
  struct sigaction dflt {}, previous {};
  dflt.sa_handler = SIG_DFL;
  // Done before the pipe is built, because resetting the action later would undo an ignore that
  // the pipe had installed.
  ASSERT_EQ(::sigaction(SIGPIPE, &dflt, &previous), 0);
  AsyncPIPE p;
  bind(p);
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devnull, 0);
  // dup2 closes the pipe's only read end and puts /dev/null under the same number, so the object
  // still owns a valid descriptor while writes get EPIPE.
  ASSERT_GE(::dup2(devnull, *p.read_fd()), 0);
  ::close(devnull);
  try {
    run(p.writeWithHeader("lost"));
    ADD_FAILURE() << "write succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EPIPE);
  }
  EXPECT_THROW(run(p.write("again")), std::system_error);  // the stream stays broken
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace velkit
