/*
 * Checks how a PickleCxn moves frame bodies in chunks, into files and out of files, and above all
 * what is left behind when a transfer stops early. The tests run their coroutines through
 * runAsync, with a PickleCxn on one end of a connected stream pair and either a second one or
 * hand-made bytes from header4 and sendRaw on the other. A rule several of them share is that a
 * receive failing before it takes body bytes leaves the frame whole for the next read, while one
 * failing later leaves the connection refusing reads and writes. Large sends are spawned beside
 * the reader, because the socket's buffers cannot hold them and awaiting them first would hang.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/linkhost/net_fixture.hpp"

using namespace velkit;
using namespace linkhost_test;
namespace fs = std::filesystem;

namespace {

// The (total, chunk size) pairs of one streamed frame.
asio::awaitable<std::vector<std::pair<std::uint64_t, std::size_t>>> drainFrame(PickleCxn& cxn) {
  std::vector<std::pair<std::uint64_t, std::size_t>> out;
  auto chunks = cxn.readBytesStreaming();
  // An empty next() marks the end of the frame, not of the connection. A frame without a body
  // still gives one pair, (0, 0), before that.
  for (;;) {
    auto item = co_await chunks.next();
    if (!item) break;
    out.emplace_back(item->first, item->second.size());
  }
  co_return out;
}

// Reads and drops everything until the stream ends.
asio::awaitable<void> drainUntilEnd(std::shared_ptr<StreamReader> r) {
  // The loop has no exit of its own: readExactly throws at the end of the stream, and that ends
  // the coroutine. Run it detached, so the exception is dropped.
  for (;;) {
    co_await r->readExactly(1);
    r->flushBufferUpTo(1 << 20);
  }
}

// Closes the descriptor at the end of the scope, also when an exception unwinds the coroutine that
// holds it.
struct FdHolder {
  int fd;
  ~FdHolder() { ::close(fd); }
};

}  // namespace

TEST(ReadBytesStreaming, ChunksOfAtMostOneMebibyteCarryTheFrameSize) {
  using Pairs = std::vector<std::pair<std::uint64_t, std::size_t>>;
  // The sizes sit around the chunk limit of 1048576 bytes. An exact fit gives one chunk with no
  // empty one after it, and one byte more gives chunks of 1048576 and 1, both carrying the total
  // 1048577.
  struct Case {
    std::size_t size;
    Pairs pairs;
  } cases[] = {
      {0, {{0, 0}}},
      {1048575, {{1048575, 1048575}}},
      {1048576, {{1048576, 1048576}}},
      {1048577, {{1048577, 1048576}, {1048577, 1}}},
  };
  for (const auto& tc : cases) {
    runAsync([&tc]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto c = cxnPair(ex);
      std::string payload = patterned(tc.size);
      asio::co_spawn(ex, c.a->writeBytes(payload), asio::detached);
      EXPECT_EQ(co_await drainFrame(*c.b), tc.pairs) << tc.size;
    });
  }
}

TEST(ReadBytesStreaming, TimeOutsTakeNoBytesAndEndOfStreamIsConnectionClosedOK) {
  runAsync([]() -> asio::awaitable<void> {
    PickleCxnOptions o;
    o.timeoutHeader = 0.03;
    o.timeoutBody = 0.03;
    auto [pa, pb] = streamPairs(co_await asio::this_coro::executor);
    PickleCxn cxn(pa.reader, pa.writer, "k", o);
    std::string frame = header4(10) + "0123456789";
    // Two of the four header bytes, so the header's time limit is the one that runs out.
    co_await sendRaw(*pb.writer, frame.substr(0, 2));
    auto first = cxn.readBytesStreaming();
    EXPECT_THROW(co_await first.next(), TimeoutError);
    // A sequence that has thrown is finished and cannot be resumed; trying again takes a new
    // readBytesStreaming call.
    EXPECT_EQ(co_await first.next(), std::nullopt);  // the sequence ended
    // Now 8 bytes are there: the 4-byte header and 4 of the 10 body bytes.
    co_await sendRaw(*pb.writer, frame.substr(2, 6));
    auto second = cxn.readBytesStreaming();
    EXPECT_THROW(co_await second.next(), TimeoutError);  // header there, first chunk short
    co_await sendRaw(*pb.writer, frame.substr(8));
    EXPECT_EQ(co_await pa.reader->readExactly(14), frame);  // the frame was left whole

    // The length is given because the text holds a zero byte, where a plain literal would be cut
    // off.
    std::string partialHeader("\x01\x00", 2);
    co_await sendRaw(*pb.writer, partialHeader);
    pb.writer->close();
    auto third = cxn.readBytesStreaming();
    // The stream ends two bytes into a header, and that still counts as an ordinary close, since
    // no frame had begun to be delivered.
    EXPECT_THROW(co_await third.next(), ConnectionClosedOK);
  });
}

TEST(ReadIntoFile, StoresTheFrameUnderItsNameThroughATemporaryFile) {
  TempDir dir;
  runAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = cxnPair(ex);
    // Three full chunks and a rest of 5 bytes, so the file is put together from several writes.
    std::string payload = patterned(3 * 1048576 + 5);
    fs::path target = dir / "a/b/c/out.bin";  // missing parents are created
    asio::co_spawn(ex, c.a->writeBytes(payload), asio::detached);
    EXPECT_EQ(co_await c.b->readIntoFile(target), payload.size());
    EXPECT_TRUE(readFile(target) == payload);
    // The listing would also show the temporary file if it had stayed beside the target.
    EXPECT_EQ(dir.entries(target.parent_path()), std::vector<std::string>{"out.bin"});

    // An existing target is replaced whole; an empty frame leaves it untouched.
    co_await c.a->writeBytes("short");
    // A few bytes fit the socket's buffer, so this write could be awaited before the read began.
    EXPECT_EQ(co_await c.b->readIntoFile(target), 5u);
    EXPECT_EQ(readFile(target), "short");
    co_await c.a->writeBytes("");
    EXPECT_EQ(co_await c.b->readIntoFile(target), 0u);
    EXPECT_EQ(readFile(target), "short");
    EXPECT_EQ(dir.entries(target.parent_path()), std::vector<std::string>{"out.bin"});
  });
}

TEST(ReadIntoFile, BareFileNameGoesToTheCurrentDirectory) {
  TempDir dir;
  auto before = fs::current_path();
  // A bare name has an empty parent path, so there is no folder to create and the file lands
  // wherever the process currently is. That setting belongs to the whole process, which is why it
  // is put back before dir is removed.
  fs::current_path(dir.path());
  runAsync([&]() -> asio::awaitable<void> {
    auto c = cxnPair(co_await asio::this_coro::executor);
    co_await c.a->writeBytes("here");
    fs::path plain = "plain.txt";
    EXPECT_EQ(co_await c.b->readIntoFile(plain), 4u);
  });
  fs::current_path(before);
  EXPECT_EQ(readFile(dir / "plain.txt"), "here");
}

TEST(ReadIntoFile, FailedOrCancelledReceiveRemovesItsTemporaryFileAndFails) {
  TempDir dir;
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    PickleCxnOptions o;
    o.timeoutBody = 0.05;
    auto c = cxnPair(ex, "k", "k", o);
    writeFile(dir / "keep.txt", "old");

    // The peer stops in the middle of a body: the chunk's time limit ends the receive.
    std::string start = header4(100) + "partial";
    // The header promises 100 bytes and 7 arrive, so the first chunk never becomes whole.
    co_await sendRaw(*c.a->writer, start);
    fs::path keep = dir / "keep.txt";
    EXPECT_THROW(co_await c.b->readIntoFile(keep), TimeoutError);
    EXPECT_EQ(readFile(dir / "keep.txt"), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.txt"});
    // The logged total is 0 because no chunk was written, and the path after tmpFile is the
    // target's.
    EXPECT_TRUE(logs.contains("Problem writing? totalSize: 0 tmpFile: " + (dir / "keep.txt").string() + "."));

    // Cancelled while waiting for the body (no time limit of its own).
    c.b->timeoutBody.reset();
    co_await sendRaw(*c.a->writer, std::string(93, 'x'));  // completes the abandoned frame
    // The 7 early bytes and the 93 late ones make up the promised 100. Reading them as one frame
    // shows that the timed-out receive had left the header and the partial body in place.
    EXPECT_EQ(co_await c.b->readBytes(), std::optional<std::string>("partial" + std::string(93, 'x')));
    // Of 2000000 promised bytes 1500000 are sent: one full chunk of 1048576, then 451424 of the
    // 951424 still due. The cancellation therefore comes after a chunk could be taken, when there
    // is file content to clean up.
    std::string bigStart = header4(2000000) + std::string(1500000, 'y');
    asio::co_spawn(ex, sendRaw(*c.a->writer, bigStart), asio::detached);
    fs::path fresh = dir / "new.bin";
    EXPECT_THROW(co_await withTimeout(c.b->readIntoFile(fresh), std::chrono::milliseconds(100)), TimeoutError);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.txt"});
  });
  // The peer closes before a header: ConnectionClosedOK reaches the caller.
  runAsync([&]() -> asio::awaitable<void> {
    // A new pair is needed, since the one above was abandoned inside a frame.
    auto c = cxnPair(co_await asio::this_coro::executor);
    c.a->writer->close();
    fs::path never = dir / "never.bin";
    EXPECT_THROW(co_await c.b->readIntoFile(never), ConnectionClosedOK);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.txt"});
  });
}

TEST(ReadIntoFileSendfile, MovesTheBodyFromTheSocketIntoTheFile) {
  TempDir dir;
  // Both transports are covered because their readers buffer differently, which changes how much
  // of the body is already in memory when the receive starts.
  for (bool tcp : {false, true}) {
    runAsync([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      std::pair<StreamPair, StreamPair> pairs;
      if (tcp) {
        pairs = co_await tcpStreamPairs();
      } else {
        pairs = streamPairs(ex);
      }
      auto& [pa, pb] = pairs;
      PickleCxn sender(pa.reader, pa.writer, "k"), receiver(pb.reader, pb.writer, "k");
      std::string payload = patterned(5 * 1048576 + 3, tcp ? 7 : 8);
      fs::path target = dir / (tcp ? "tcp/big.bin" : "unix/big.bin");
      asio::co_spawn(ex, sender.writeBytes(payload), asio::detached);
      EXPECT_EQ(co_await receiver.readIntoFileSendfile(target), payload.size());
      EXPECT_TRUE(readFile(target) == payload);

      // A frame the reader already holds whole comes from the buffer alone.
      co_await sender.writeBytes("tiny");
      co_await sender.writeBytes("next");
      co_await receiver.reader->readExactly(0);
      // The frame for "next" may already sit in the same buffer, so the receive has to stop after
      // exactly 4 bytes. The readBytes below would otherwise find a damaged frame.
      EXPECT_EQ(co_await receiver.readIntoFileSendfile(target), 4u);
      EXPECT_EQ(readFile(target), "tiny");
      std::optional<std::string> next = "next";
      EXPECT_EQ(co_await receiver.readBytes(), next);

      // An empty frame creates nothing.
      co_await sender.writeBytes("");
      fs::path nothing = dir / "nothing/here.bin";
      EXPECT_EQ(co_await receiver.readIntoFileSendfile(nothing), 0u);
      EXPECT_FALSE(fs::exists(dir / "nothing"));
      EXPECT_EQ(dir.entries(target.parent_path()), std::vector<std::string>{"big.bin"});
    });
  }
}

TEST(ReadIntoFileSendfile, EndOfStreamOrCancellationInsideTheBodyRemovesTheTemporaryFile) {
  TempDir dir;
  runAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [pa, pb] = streamPairs(ex);
    PickleCxn receiver(pb.reader, pb.writer, "k");
    // 100000 of 300000 body bytes are sent and the stream stays open, so only the cancellation can
    // end this receive.
    co_await sendRaw(*pa.writer, header4(300000) + std::string(100000, 'z'));
    fs::path cancelled = dir / "c.bin";
    auto waiting = withTimeout(receiver.readIntoFileSendfile(cancelled), std::chrono::milliseconds(50));
    // An awaitable can be awaited once and only as an rvalue, hence the move.
    EXPECT_THROW(co_await std::move(waiting), TimeoutError);
    EXPECT_TRUE(dir.entries().empty());

    auto [qa, qb] = streamPairs(ex);
    PickleCxn second(qb.reader, qb.writer, "k");
    co_await sendRaw(*qa.writer, header4(300000) + std::string(100000, 'z'));
    // Closing after the partial body puts the end of the stream inside the frame: 300000 promised
    // less 100000 sent leaves the 200000 that the error reports.
    qa.writer->close();
    try {
      fs::path cut = dir / "d.bin";
      co_await second.readIntoFileSendfile(cut);
      ADD_FAILURE() << "no failure";
    } catch (const IncompleteTransferError& e) {
      EXPECT_EQ(e.remaining, 200000u);
      EXPECT_NE(std::string(e.what()).find("Incomplete write? Got EOF with 200000 bytes remaining"), std::string::npos);
    }
    EXPECT_TRUE(dir.entries().empty());
  });
}

namespace {

// Keeps a file size limit for the process while alive: a write beyond it fails with EFBIG
// rather than raising SIGXFSZ. The limit and the signal's handling are restored after.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft limit
  // again without privileges. Both settings are process-wide, so any other file written meanwhile
  // is held to the same size.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal is ignored before the limit drops, and the destructor undoes the two in reverse.
    // No write can then meet the low limit while SIGXFSZ still has its default action, which ends
    // the process.
    savedSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // A copy would restore the saved settings a second time, possibly while the other object still
  // needs its limit.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, savedSignal_);
  }

 private:
  rlimit saved_{};
  sighandler_t savedSignal_;
};

// Reads and writes of a connection that must all be refused as out of step.
asio::awaitable<void> expectOutOfStep(PickleCxn& cxn) {
  EXPECT_THROW(co_await cxn.readBytes(), ConnectionOutOfStep);
  EXPECT_THROW(co_await cxn.readObj(), ConnectionOutOfStep);
  // Making the sequence does not fail by itself; the refusal comes with the first next().
  auto chunks = cxn.readBytesStreaming();
  EXPECT_THROW(co_await chunks.next(), ConnectionOutOfStep);
  EXPECT_THROW(co_await cxn.writeBytes("x"), ConnectionOutOfStep);
}

}  // namespace

// A streaming read ended after it handed over part of a frame (a chunk's time limit, a consumer that
// drops the sequence) leaves the connection inside the frame: it refuses every later read and write.
TEST(ReadBytesStreaming, EndedInsideTheBodyTheConnectionIsOutOfStep) {
  // The two ways to stop early: false lets the second chunk time out, true destroys the sequence
  // after its first chunk.
  for (bool drop : {false, true}) {
    runAsync([drop]() -> asio::awaitable<void> {
      PickleCxnOptions o;
      o.timeoutBody.reset();  // the first chunk may take its time
      auto ex = co_await asio::this_coro::executor;
      auto c = cxnPair(ex, "k", "k", o);
      const std::string body = patterned(kStreamChunk + 10);
      // The body is kStreamChunk + 10 bytes. The first chunk and 4 more bytes are sent now, which
      // leaves the second chunk 6 bytes short.
      std::string start = header4(static_cast<std::uint32_t>(body.size())) + body.substr(0, kStreamChunk + 4);
      asio::co_spawn(ex, sendRaw(*c.a->writer, start), asio::detached);
      {
        // The inner block ends the life of chunks before the checks below; in the drop case that
        // destruction is the whole event under test.
        auto chunks = c.b->readBytesStreaming();
        auto first = co_await chunks.next();
        CO_ASSERT_TRUE(first && first->second.size() == kStreamChunk);
        // Set while the sequence is under way, so it applies to the second chunk only.
        c.b->timeoutBody = 0.05;
        if (!drop) {
          EXPECT_THROW(co_await chunks.next(), TimeoutError);
        }
      }
      // The missing 6 bytes and a complete frame follow, so the refusals cannot come from a lack
      // of data. A reader that carried on would take leftover body bytes for a length header.
      co_await sendRaw(*c.a->writer, body.substr(kStreamChunk + 4) + header4(4) + "next");
      co_await expectOutOfStep(*c.b);
      try {
        // If nothing were thrown here the test would pass on, but expectOutOfStep has already
        // required the exception; this adds only the wording.
        co_await c.b->readBytes();
      } catch (const ConnectionOutOfStep& e) {
        EXPECT_NE(std::string(e.what()).find("out of step"), std::string::npos) << e.what();
      }
    });
  }
}

// A file receive whose file step fails: before any byte of the body has left the connection
// (a parent path that is a file) the frame stays whole; after (a write refused with EFBIG) the
// connection is out of step. A frame taken whole leaves it in step.
TEST(ReadIntoFile, AFailedFileStepLeavesTheFrameWholeOrTheConnectionOutOfStep) {
  TempDir dir;
  writeFile(dir / "plain", "a file, not a folder");
  using Receive = asio::awaitable<std::uint64_t> (*)(PickleCxn&, fs::path);
  const std::pair<const char*, Receive> receives[] = {
      {"readIntoFile", [](PickleCxn& c, fs::path p) { return c.readIntoFile(std::move(p)); }},
      {"readIntoFileSendfile", [](PickleCxn& c, fs::path p) { return c.readIntoFileSendfile(std::move(p)); }},
  };
  for (const auto& [name, receive] : receives) {
    SCOPED_TRACE(name);
    runAsync([&, receive = receive]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto c = cxnPair(ex);
      const std::string body = patterned(2 * kStreamChunk + 3, 9);
      asio::co_spawn(ex, c.a->writeBytes(body), asio::detached);
      // "plain" is a file, so no folder can be made under it, and the receive fails before taking
      // any of the body.
      EXPECT_ANY_THROW(co_await receive(*c.b, dir / "plain/under.bin"));
      EXPECT_TRUE(co_await c.b->readBytes() == body);  // the frame was left whole
      asio::co_spawn(ex, c.a->writeBytes(body), asio::detached);
      {
        // Half a chunk is allowed, so writing the first chunk fails when its bytes have already
        // left the connection. The block lifts the limit again before the checks that follow.
        FileSizeLimit limit(kStreamChunk / 2);
        EXPECT_ANY_THROW(co_await receive(*c.b, dir / "big.bin"));
      }
      co_await expectOutOfStep(*c.b);
    });
  }
}

TEST(WriteFromFile, SendsPrefixAndContentAsOneFrame) {
  TempDir dir;
  runAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [pa, pb] = streamPairs(ex);
    PickleCxn cxn(pa.reader, pa.writer, "k");
    writeFile(dir / "empty", "");
    std::string empty = (dir / "empty").string(), abc = "abc";
    co_await cxn.writeFromFile(empty, abc);
    co_await cxn.writeFromFile(empty);
    std::string expected = header4(3) + "abc" + header4(0);
    // Eleven bytes hold both frames: a 4-byte header with "abc", since the prefix counts towards
    // the length, then a bare header of 0 for the empty file.
    EXPECT_EQ(co_await pb.reader->readExactly(11), expected);

    std::string content = patterned(4 * 1048576 + 17);
    writeFile(dir / "big", content);
    PickleCxn reader(pb.reader, pb.writer, "k");
    std::string big = (dir / "big").string(), pfx = "PFX";
    asio::co_spawn(ex, cxn.writeFromFile(big, pfx), asio::detached);
    auto got = co_await reader.readBytes();
    EXPECT_TRUE(got && *got == "PFX" + content);
    // The detached writer releases its lock when it next runs, which may be after the reader is done.
    for (int i = 0; i < 1000 && cxn.isWriteLocked(); ++i) co_await asio::post(ex, asio::use_awaitable);

    // Nothing is sent for a missing file or a size the header cannot hold.
    std::string missing = (dir / "missing").string(), f256 = (dir / "256").string();
    EXPECT_THROW(co_await cxn.writeFromFile(missing), std::system_error);
    PickleCxnOptions narrow;
    // A one-byte header can state at most 255, so a file of 256 bytes is the smallest that does
    // not fit.
    narrow.headerBytes = 1;
    PickleCxn small(pa.reader, pa.writer, "k", narrow);
    writeFile(dir / "256", std::string(256, 'q'));
    EXPECT_THROW(co_await small.writeFromFile(f256), FrameTooLarge);
    EXPECT_FALSE(cxn.isWriteLocked());
    // Both failed sends used the same stream as this one. That "after" arrives as the very next
    // frame shows neither of them put a byte on it.
    co_await cxn.writeBytes("after");
    std::optional<std::string> after = "after";
    EXPECT_EQ(co_await reader.readBytes(), after);
  });
}

TEST(WriteFromFile, FileThatShrinksWhileSendingFailsTheSend) {
  TempDir dir;
  runAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [pa, pb] = streamPairs(ex);
    PickleCxn cxn(pa.reader, pa.writer, "k");
    // Far more than the socket's buffers hold, so the send is stuck partway while nobody reads.
    writeFile(dir / "shrinking", patterned(32 * 1048576));
    std::exception_ptr failure;
    bool finished = false;
    std::string shrinking = (dir / "shrinking").string();
    asio::co_spawn(ex, cxn.writeFromFile(shrinking), [&](std::exception_ptr e) {
      failure = e;
      finished = true;
    });
    // Once the header has arrived, the frame is sized from the whole file.
    while (pb.reader->transport().socket().available() == 0) co_await sleepFor(std::chrono::milliseconds(1));
    fs::resize_file(dir / "shrinking", 1048576);
    // Reading starts only after the file was cut. Started earlier, it could let the sender get
    // through the whole file before it shrank.
    asio::co_spawn(ex, drainUntilEnd(pb.reader), asio::detached);
    while (!finished) co_await sleepFor(std::chrono::milliseconds(1));
    // Ends the stream so that drainUntilEnd stops.
    pa.writer->close();
    EXPECT_TRUE(failure);
    // The header has already promised 32 MiB, and the file now ends after 1 MiB, so the frame
    // cannot be completed.
    EXPECT_THROW(std::rethrow_exception(failure), ShortFileError);
  });
}

TEST(WriteFromSendfile, ReturnsTheLastCallsCountAndRangesSendTheirBytes) {
  TempDir dir;
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    auto [pa, pb] = streamPairs(co_await asio::this_coro::executor);
    PickleCxn cxn(pa.reader, pa.writer, "k");
    writeFile(dir / "f", "0123456789");
    FdHolder f{::open((dir / "f").c_str(), O_RDONLY)};
    // With a count of 10 a single call moves everything and its result is 10. Without a count the
    // sending goes on until a call moves nothing, so the last result is 0.
    EXPECT_EQ(co_await cxn.writeFromSendfile(f.fd, 10), 10u);
    EXPECT_EQ(co_await cxn.writeFromSendfile(f.fd), 0u);
    // The content arrives twice from one descriptor, so each send began at the start of the file
    // and not where the one before had stopped.
    EXPECT_EQ(co_await pb.reader->readExactly(20), "01234567890123456789");

    co_await cxn.writeFromSendfileRange(f.fd, 0, 0);
    co_await cxn.writeFromSendfileRange(f.fd, 0, 4);
    co_await cxn.writeFromSendfileRange(f.fd, 6, 9);  // `end` is an offset
    // The range 0 to 0 sends nothing, 0 to 4 sends "0123" and 6 to 9 sends "678", which makes 7
    // bytes.
    EXPECT_EQ(co_await pb.reader->readExactly(7), "0123678");
    EXPECT_EQ(pb.reader->buffered(), 0u);
    EXPECT_TRUE(logs.contains("Sending sendfile: " + std::to_string(f.fd) + " 0 0"));
    EXPECT_TRUE(logs.contains("OS sendfile returned: 4"));
    EXPECT_FALSE(logs.contains("Didn't send complete file?"));
  });
}

TEST(LargeFrames, StreamingAndFileReadsTakeFramesAboveTheWholeFrameCap) {
  TempDir dir;
  PickleCxnOptions capped;
  // The cap is 64 KiB and the payload a little over 3 MiB. Both ends get the cap, yet it stops
  // neither the sender nor the chunked receives.
  capped.maxFrameBytes = 65536;
  std::string payload = patterned(3 * 1048576 + 5, 3);
  writeFile(dir / "source.bin", payload);
  using Receive = asio::awaitable<std::string> (*)(PickleCxn&, fs::path);
  struct Case {
    const char* name;
    Receive receive;
  } cases[] = {
      {"readBytesStreaming",
       [](PickleCxn& c, fs::path) -> asio::awaitable<std::string> {
         std::string got;
         auto chunks = c.readBytesStreaming();
         for (;;) {
           auto item = co_await chunks.next();
           if (!item) break;
           got += item->second;
         }
         co_return got;
       }},
      {"readIntoFile",
       [](PickleCxn& c, fs::path target) -> asio::awaitable<std::string> {
         co_await c.readIntoFile(target);
         co_return readFile(target);
       }},
      {"readIntoFileSendfile",
       [](PickleCxn& c, fs::path target) -> asio::awaitable<std::string> {
         co_await c.readIntoFileSendfile(target);
         co_return readFile(target);
       }},
  };
  for (const auto& tc : cases) {
    runAsync([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto c = cxnPair(ex, "k", "k", capped);
      std::string source = (dir / "source.bin").string();
      // The sender refers to c, source and this flag, so the coroutine waits for it before they go
      // out of scope.
      bool sent = false;
      asio::co_spawn(ex, c.a->writeFromFile(source), [&](std::exception_ptr) { sent = true; });
      std::string got = co_await tc.receive(*c.b, dir / (std::string(tc.name) + ".bin"));
      EXPECT_TRUE(got == payload) << tc.name << ": " << got.size() << " bytes";
      while (!sent) co_await sleepFor(std::chrono::milliseconds(1));  // its worker jobs are over
    });
  }
  // The same frame read whole is refused at its header.
  runAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = cxnPair(ex, "k", "k", capped);
    std::string source = (dir / "source.bin").string();
    bool sent = false;
    asio::co_spawn(ex, c.a->writeFromFile(source), [&](std::exception_ptr) { sent = true; });
    // The refusal comes with the body still unread, so the sender stays blocked until the close
    // below.
    EXPECT_THROW(co_await c.b->readBytes(), FrameTooLarge);
    c.b->writer->close();  // the sender fails on the closed socket and ends
    while (!sent) co_await sleepFor(std::chrono::milliseconds(1));
  });
}

TEST(LargeFrames, SparseFileAboveTheDefaultCapCrossesAsOneStreamedFrame) {
  TempDir dir;
  constexpr std::uint64_t size = kDefaultMaxFrameBytes + kStreamChunk;  // one chunk above the cap
  writeFile(dir / "sparse.bin", "");
  fs::resize_file(dir / "sparse.bin", size);  // no data blocks: nothing of it is written to disk
  runAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = cxnPair(ex);
    std::string source = (dir / "sparse.bin").string();
    bool sent = false;
    asio::co_spawn(ex, c.a->writeFromFile(source), [&](std::exception_ptr) { sent = true; });
    const std::string zeros(kStreamChunk, '\0');
    std::uint64_t received = 0, chunkCount = 0;
    bool totalsRight = true, contentRight = true;
    auto chunks = c.b->readBytesStreaming();
    for (;;) {
      auto item = co_await chunks.next();
      if (!item) break;
      totalsRight = totalsRight && item->first == size;
      // The size is compared first, because memcmp must not read past the end of zeros. Results
      // are gathered into flags to give one report instead of one for each chunk.
      contentRight = contentRight && item->second.size() <= zeros.size() &&
                     std::memcmp(item->second.data(), zeros.data(), item->second.size()) == 0;
      received += item->second.size();
      ++chunkCount;
    }
    EXPECT_EQ(received, size);
    // Exact only while the size is a whole multiple of kStreamChunk; a remainder would add a chunk
    // that the division drops.
    EXPECT_EQ(chunkCount, size / kStreamChunk);
    EXPECT_TRUE(totalsRight);
    EXPECT_TRUE(contentRight);
    while (!sent) co_await sleepFor(std::chrono::milliseconds(1));
  });
}
