#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "velkit/linkhost/net_fixture.hpp"
#include "velkit/async.hpp"

using namespace velkit;
using namespace linkhost_test;

TEST(PickleCxnFrames, LengthHeaderIsLittleEndianAndPayloadTravelsUnchanged) {
  // Around the buffered/direct read boundary and the common cases, over both transports.
  for (bool tcp : {false, true})
  for (std::size_t size : {0ul, 1ul, 300ul, 16383ul, 16384ul, 16385ul, 1048577ul}) {
    runAsync([size, tcp]() -> asio::awaitable<void> {
      auto [pa, pb] = co_await anyStreamPairs(tcp);
      PickleCxn sender(pa.reader, pa.writer, "k");
      std::string payload(size, '\0');
      for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7 + 3);
      asio::co_spawn(co_await asio::this_coro::executor, sender.writeBytes(payload), asio::detached);
      std::string header = co_await pb.reader->readExactly(4);
      EXPECT_EQ(header, header4(static_cast<std::uint32_t>(size)));
      EXPECT_EQ(co_await pb.reader->readExactly(size), payload) << size;
    });
  }
  EXPECT_EQ(header4(300), std::string("\x2C\x01\x00\x00", 4));
}

TEST(PickleCxnFrames, BytesAndObjectsRoundTrip) {
  runAsync([]() -> asio::awaitable<void> {
    auto c = cxnPair(co_await asio::this_coro::executor);
    Value obj = {{"sym", "AAPL"}, {"qty", 100}, {"px", 187.25}, {"tags", {"ü", "€", nullptr}}, {"ok", true}};
    co_await c.a->writeBytes("");
    co_await c.a->writeObj(obj);
    co_await c.a->writeBytes(std::string(70000, 'x'));
    auto empty = co_await c.b->readBytes();
    EXPECT_EQ(empty, std::optional<std::string>(std::string()));
    Value back = co_await c.b->readObj();
    EXPECT_EQ(back, obj);
    EXPECT_EQ(back.dump(), obj.dump());  // key order kept
    EXPECT_EQ(*(co_await c.b->readBytes()), std::string(70000, 'x'));
  });
}

TEST(PickleCxnFrames, PreparedFrameEqualsWriteObjOnTheWire) {
  runAsync([]() -> asio::awaitable<void> {
    auto [pa, pb] = streamPairs(co_await asio::this_coro::executor);
    PickleCxn cxn(pa.reader, pa.writer, "k");
    Value obj = {{"a", 1}, {"b", {1, 2, 3}}};
    std::string prepared = cxn.preparePickleWithHeader(obj);
    co_await cxn.writeObj(obj);
    co_await cxn.writeEncodedBytes(prepared);
    std::string wire = co_await pb.reader->readExactly(2 * prepared.size());
    EXPECT_EQ(wire, prepared + prepared);
    EXPECT_EQ(prepared.substr(4), obj.dump());
  });
}

TEST(PickleCxnFrames, HeaderOverflowWritesNothingAndLeavesTheConnectionUsable) {
  runAsync([]() -> asio::awaitable<void> {
    PickleCxnOptions o;
    o.headerBytes = 2;
    auto c = cxnPair(co_await asio::this_coro::executor, "k", "k", o);
    co_await c.a->writeBytes(std::string(65535, 'a'));
    std::string big(65536, 'b');
    EXPECT_THROW(co_await c.a->writeBytes(big), FrameTooLarge);
    EXPECT_FALSE(c.a->isWriteLocked());
    EXPECT_THROW(c.a->preparePickleWithHeader(Value(std::string(70000, 'c'))), FrameTooLarge);
    co_await c.a->writeBytes("after");
    EXPECT_EQ((co_await c.b->readBytes())->size(), 65535u);
    EXPECT_EQ(*(co_await c.b->readBytes()), "after");
  });
}

TEST(PickleCxnFrames, EndOfStreamBeforeOrInsideAFrame) {
  struct Case {
    std::string sent;     // what the peer sends before closing
    bool bytesGivesNone;  // readBytes answers none (else IncompleteReadError)
  } cases[] = {
      {"", true},
      {std::string("\x0a\x00", 2), true},
      {header4(10) + "abc", false},
  };
  for (bool tcp : {false, true})
  for (const auto& tc : cases) {
    runAsync([&tc, tcp]() -> asio::awaitable<void> {
      auto [pa, pb] = co_await anyStreamPairs(tcp);
      PickleCxn cxn(pa.reader, pa.writer, "k");
      co_await sendRaw(*pb.writer, tc.sent);
      pb.writer->close();
      if (tc.bytesGivesNone) {
        EXPECT_EQ(co_await cxn.readBytes(), std::nullopt);
        EXPECT_TRUE(cxn.reader->atEof());
      } else {
        EXPECT_THROW(co_await cxn.readBytes(), IncompleteReadError);
      }
    });
  }
  // readObj and getHeaderSize never answer none.
  runAsync([]() -> asio::awaitable<void> {
    auto [pa, pb] = streamPairs(co_await asio::this_coro::executor);
    PickleCxn cxn(pa.reader, pa.writer, "k");
    pb.writer->close();
    EXPECT_THROW(co_await cxn.readObj(), IncompleteReadError);
    EXPECT_THROW(co_await cxn.getHeaderSize(), IncompleteReadError);
  });
}

TEST(PickleCxnFrames, AnnouncedLengthAboveTheCapIsRefusedAndTheFrameStaysWhole) {
  runAsync([]() -> asio::awaitable<void> {
    PickleCxnOptions o;
    o.maxFrameBytes = 1000;
    auto [pa, pb] = streamPairs(co_await asio::this_coro::executor);
    PickleCxn cxn(pa.reader, pa.writer, "k", o);
    const std::string body = patterned(1001);
    co_await sendRaw(*pb.writer, header4(1001) + body + header4(0xFFFFFFFF));
    EXPECT_THROW(co_await cxn.readBytes(), FrameTooLarge);
    EXPECT_THROW(co_await cxn.readObj(), FrameTooLarge);
    EXPECT_THROW(co_await cxn.getHeaderSize(), FrameTooLarge);
    // A streaming read holds one chunk at a time: the cap does not apply, and the frame is whole.
    auto chunks = cxn.readBytesStreaming();
    auto first = co_await chunks.next();
    EXPECT_TRUE(first && first->first == 1001 && first->second == body);
    EXPECT_THROW(co_await cxn.readBytes(), FrameTooLarge);
    EXPECT_EQ(cxn.reader->buffered(), 4u);
  });
  // The default cap.
  runAsync([]() -> asio::awaitable<void> {
    auto [pa, pb] = streamPairs(co_await asio::this_coro::executor);
    PickleCxn cxn(pa.reader, pa.writer, "k");
    EXPECT_EQ(cxn.maxFrameBytes, kDefaultMaxFrameBytes);
    co_await sendRaw(*pb.writer, header4(static_cast<std::uint32_t>(kDefaultMaxFrameBytes + 1)));
    EXPECT_THROW(co_await cxn.readBytes(), FrameTooLarge);
  });
}

namespace {

// A whole-frame read whose time limit passes between the frame's header and the rest of its body.
struct CutFrameCase {
  const char* what;
  std::string body;
  std::size_t sentFirst;  // body bytes sent with the header before the limit passes
  bool obj;               // readObj rather than readBytes
};

asio::awaitable<std::string> readWhole(PickleCxn& cxn, bool obj) {
  if (obj) co_return (co_await cxn.readObj()).dump();
  auto got = co_await cxn.readBytes();
  co_return got ? *got : std::string("<none>");
}

}  // namespace

// The rest of the body is sent only once the first read has timed out: that read cannot complete,
// and the next read must answer the frame whole, then the frame after it.
TEST(PickleCxnFrames, AReadEndedBetweenHeaderAndBodyLeavesTheFrameWhole) {
  const CutFrameCase cases[] = {
      {"random body", patterned(100, 5), 10, false},
      {"body beginning with a header", header4(5) + "hello" + patterned(91, 6), 10, false},
      {"readObj of JSON", Value({{"seq", 1}, {"pad", std::string(80, 'j')}}).dump(), 10, true},
      {"3 MiB body on the direct path", patterned(3 << 20, 7), 1000000, false},
  };
  for (bool tcp : {false, true})
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.what) + (tcp ? " over TCP" : " over Unix"));
    runAsync([&tc, tcp]() -> asio::awaitable<void> {
      auto [pa, pb] = co_await anyStreamPairs(tcp);
      auto ex = co_await asio::this_coro::executor;
      PickleCxn cxn(pa.reader, pa.writer, "k");
      const std::string frame = header4(static_cast<std::uint32_t>(tc.body.size())) + tc.body;
      const std::string next = header4(10) + "NEXT-FRAME";
      const std::size_t cut = 4 + tc.sentFirst;
      asio::co_spawn(ex, sendRaw(*pb.writer, std::string_view(frame).substr(0, cut)), asio::detached);
      EXPECT_THROW(co_await withTimeout(readWhole(cxn, tc.obj), std::chrono::milliseconds(50)), TimeoutError);
      std::string rest = frame.substr(cut) + next;
      asio::co_spawn(ex, sendRaw(*pb.writer, rest), asio::detached);
      std::string first = co_await readWhole(cxn, tc.obj);
      EXPECT_TRUE(first == tc.body) << first.size() << " bytes: " << first.substr(0, 16);
      EXPECT_EQ(co_await cxn.readBytes(), std::optional<std::string>("NEXT-FRAME"));
    });
  }
}

TEST(PickleCxnFrames, DecodeFailureConsumesTheFrame) {
  runAsync([]() -> asio::awaitable<void> {
    auto c = cxnPair(co_await asio::this_coro::executor);
    co_await c.a->writeBytes("");
    co_await c.a->writeBytes("{not json");
    Value next = {{"next", 1}};
    co_await c.a->writeObj(next);
    EXPECT_THROW(co_await c.b->readObj(), nlohmann::json::parse_error);
    EXPECT_THROW(co_await c.b->readObj(), nlohmann::json::parse_error);
    EXPECT_EQ(co_await c.b->readObj(), next);
    // Text that is not UTF-8 cannot be encoded; nothing is written.
    Value notUtf8 = std::string("\xff\xfe");
    EXPECT_THROW(co_await c.a->writeObj(notUtf8), nlohmann::json::type_error);
    EXPECT_FALSE(c.a->isWriteLocked());
  });
}

TEST(PickleCxnFrames, ConcurrentWritersProduceWholeFramesInLockOrder) {
  runAsync([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = cxnPair(ex);
    // Large frames so that each write suspends on a full socket buffer.
    std::vector<std::string> payloads;
    for (char ch : {'a', 'b', 'c', 'd'}) payloads.emplace_back(600000, ch);
    int finished = 0;
    for (const auto& p : payloads)
      asio::co_spawn(ex, c.a->writeBytes(p), [&](std::exception_ptr e) {
        EXPECT_FALSE(e);
        ++finished;
      });
    for (const auto& p : payloads) EXPECT_EQ(*(co_await c.b->readBytes()), p);
    while (finished < 4) co_await sleepFor(std::chrono::milliseconds(1));  // the writers' answers follow
    EXPECT_FALSE(c.a->isWriteLocked());
  });
}

TEST(PickleCxnFrames, TryWriteBytesWritesOnlyWhenTheLockIsFree) {
  runAsync([]() -> asio::awaitable<void> {
    auto c = cxnPair(co_await asio::this_coro::executor);
    {
      auto held = co_await c.a->writeLock->acquire();
      EXPECT_TRUE(c.a->isWriteLocked());
      std::string skipped = "skipped";
      co_await c.a->tryWriteBytes(skipped);
    }
    EXPECT_FALSE(c.a->isWriteLocked());
    std::string sent = "sent";
    auto pending = c.a->tryWriteBytes(sent);  // the lock is free at the call
    co_await std::move(pending);
    co_await c.a->writeBytes("last");
    EXPECT_EQ(*(co_await c.b->readBytes()), "sent");
    EXPECT_EQ(*(co_await c.b->readBytes()), "last");
  });
}

TEST(PickleCxnConstruction, FieldsSerializerAndRendering) {
  runAsync([]() -> asio::awaitable<void> {
    auto [pa, pb] = streamPairs(co_await asio::this_coro::executor);
    PickleCxnOptions o;
    o.writerfd = 12345;
    PickleCxn cxn(pa.reader, pa.writer, "sécret", o);
    EXPECT_EQ(cxn.writerfd, pa.writer->fd());
    EXPECT_EQ(cxn.authKey, "s\xc3\xa9" "cret");
    EXPECT_EQ(cxn.headerBytes, 4u);
    EXPECT_FALSE(cxn.timeoutHeader.has_value());
    EXPECT_EQ(cxn.timeoutBody, 5.0);
    EXPECT_TRUE(cxn.loads && cxn.dumps);
    std::string r = cxn.repr();
    EXPECT_EQ(r.find("cret"), std::string::npos) << r;
    EXPECT_NE(r.find("headerBytes=4"), std::string::npos) << r;

    // Only one half of the serializer given: the other stays empty and fails when used.
    PickleCxnOptions half;
    half.dumps = [](const Value& v) { return v.dump(2); };
    PickleCxn halfCxn(pb.reader, pb.writer, "k", half);
    EXPECT_FALSE(halfCxn.loads);
    Value x = {{"x", 1}};
    co_await halfCxn.writeObj(x);
    EXPECT_EQ(co_await cxn.readObj(), x);
    co_await cxn.writeObj(1);
    EXPECT_THROW(co_await halfCxn.readObj(), std::logic_error);

    // A writer whose socket is gone.
    pa.writer->close();
    EXPECT_THROW(PickleCxn(pa.reader, pa.writer, "k"), std::invalid_argument);
  });
}

TEST(StreamReaderBuffer, FlushBufferUpToTakesOnlyBufferedBytes) {
  runAsync([]() -> asio::awaitable<void> {
    auto [pa, pb] = streamPairs(co_await asio::this_coro::executor);
    auto& r = *pa.reader;
    EXPECT_EQ(r.flushBufferUpTo(4), (std::pair<std::size_t, std::optional<std::string>>{0, std::nullopt}));
    co_await sendRaw(*pb.writer, "X0123456789");
    EXPECT_EQ(co_await r.readExactly(1), "X");
    CO_ASSERT_EQ(r.buffered(), 10u);
    EXPECT_EQ(r.flushBufferUpTo(0), (std::pair<std::size_t, std::optional<std::string>>{0, std::string()}));
    EXPECT_EQ(r.flushBufferUpTo(4), (std::pair<std::size_t, std::optional<std::string>>{4, std::string("0123")}));
    EXPECT_EQ(r.buffered(), 6u);
    EXPECT_EQ(r.flushBufferUpTo(100), (std::pair<std::size_t, std::optional<std::string>>{6, std::string("456789")}));
    EXPECT_EQ(r.buffered(), 0u);
  });
}

TEST(StreamReaderBuffer, CancelledExactReadKeepsReceivedBytes) {
  // Both the buffered path and the direct path of a large read, over both transports.
  for (bool tcp : {false, true})
  for (std::size_t want : {100ul, 3000000ul}) {
    runAsync([want, tcp]() -> asio::awaitable<void> {
      auto [pa, pb] = co_await anyStreamPairs(tcp);
      std::string part(want / 2, 'p');
      std::string rest(want - part.size(), 'q');
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(ex, sendRaw(*pb.writer, part), asio::detached);
      EXPECT_THROW(co_await withTimeout(pa.reader->readExactly(want), std::chrono::milliseconds(50)), TimeoutError);
      asio::co_spawn(ex, sendRaw(*pb.writer, rest), asio::detached);
      std::string all = co_await pa.reader->readExactly(want);
      EXPECT_TRUE(all == part + rest);
    });
  }
}

namespace {

std::size_t unreadInSocket(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

// A timed read whose timer fires in the turn its bytes arrive.
//
// A step of a large read takes its bytes in pieces of 64 KiB at most, and each piece after the
// first is read at once when it is there and answered after whatever the loop already holds: with
// more than one piece and less than two arriving in the stall, the step's last piece is answered
// after the timer, in the same turn.
constexpr std::size_t kStallBytes = 100000;
struct StallCase {
  const char* what;         // the case's name
  std::size_t want;         // the read's size
  std::size_t before;       // bytes sent before the loop stalls
  std::size_t duringStall;  // bytes put into the socket once the limit has passed
  bool orEnd;               // readExactlyOrEnd rather than readExactly
};

// Runs the read under `limit`; `answered` gets its result, `ended` is set when it ends.
asio::awaitable<void> timedRead(std::shared_ptr<StreamReader> reader, StallCase tc,
                                std::chrono::steady_clock::time_point* timerStart,
                                std::chrono::steady_clock::duration limit, std::string* answered,
                                std::exception_ptr* failure, bool* ended) {
  *timerStart = std::chrono::steady_clock::now();  // the read's timer starts no earlier
  try {
    if (tc.orEnd) {
      auto got = co_await withTimeout(reader->readExactlyOrEnd(tc.want), limit);
      if (got) *answered = std::move(*got);
    } else {
      *answered = co_await withTimeout(reader->readExactly(tc.want), limit);
    }
  } catch (const TimeoutError&) {
  } catch (...) {
    *failure = std::current_exception();
  }
  *ended = true;
}

}  // namespace

// The loop thread stalls past the read's time limit, and only then are the bytes that complete a
// step of the read written straight into the peer's socket: on the next turn the timer and the
// read complete together. Every byte sent is then answered, in the reader's buffer or still in its
// socket, and the stream stays in step. A machine too slow to start the stall within the limit
// gives no verdict.
class TimedReadStall : public ::testing::TestWithParam<std::tuple<StallCase, bool>> {};

TEST_P(TimedReadStall, LosesNoByte) {
  const auto [tc, tcp] = GetParam();
  const auto limit = std::chrono::milliseconds(250);
  bool unset = false;
  runAsync([&, tc = tc, tcp = tcp]() -> asio::awaitable<void> {
    auto [pa, pb] = co_await anyStreamPairs(tcp);
    auto ex = co_await asio::this_coro::executor;
    const std::string bytes = patterned(tc.want);
    std::chrono::steady_clock::time_point timerStart;
    std::string answered;
    std::exception_ptr failure;
    bool ended = false, sentBefore = false;
    asio::co_spawn(ex, timedRead(pa.reader, tc, &timerStart, limit, &answered, &failure, &ended), asio::detached);
    asio::co_spawn(ex, sendRaw(*pb.writer, std::string_view(bytes).substr(0, tc.before)),
                   [&](std::exception_ptr) { sentBefore = true; });
    const int readerFd = pa.reader->transport().fd();
    // Until the read has taken the first bytes, or has ended: a read whose limit passed on a slow
    // turn takes no more, and the writer may be blocked on the full socket.
    while (!ended && (!sentBefore || unreadInSocket(readerFd) != 0))
      co_await sleepFor(std::chrono::milliseconds(1));
    // The loop stalls here: the timer cannot have fired yet unless its limit has passed.
    const auto stallStart = std::chrono::steady_clock::now();
    if (ended || stallStart >= timerStart + limit) {
      unset = true;
      pa.reader->transport().close();  // a send still waiting fails at once
      while (!sentBefore) co_await sleepFor(std::chrono::milliseconds(1));
      co_return;
    }
    std::this_thread::sleep_until(stallStart + limit);
    std::string_view last = std::string_view(bytes).substr(tc.before, tc.duringStall);
    if (::send(pb.writer->fd(), last.data(), last.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
        static_cast<ssize_t>(last.size())) {
      unset = true;
      co_return;
    }
    while (!ended) co_await sleepFor(std::chrono::milliseconds(1));
    if (failure) std::rethrow_exception(failure);
    const std::size_t sent = tc.before + tc.duringStall;
    const std::size_t kept = answered.size() + pa.reader->buffered() + unreadInSocket(readerFd);
    if (kept != sent) {
      ADD_FAILURE() << "sent " << sent << " bytes; answered " << answered.size() << ", buffered "
                    << pa.reader->buffered() << ", in the socket " << unreadInSocket(readerFd);
      co_return;  // the read below would wait for the lost bytes
    }
    if (tc.want == sent) {
      EXPECT_TRUE(answered == bytes);  // a read that completed answers
    } else {
      asio::co_spawn(ex, sendRaw(*pb.writer, std::string_view(bytes).substr(sent)), asio::detached);
      EXPECT_TRUE(co_await pa.reader->readExactly(tc.want) == bytes);
    }
  });
  if (unset) GTEST_SKIP() << "too slow to set the case up within the limit";
}

INSTANTIATE_TEST_SUITE_P(
    StreamReaderBuffer, TimedReadStall,
    ::testing::Combine(
        ::testing::Values(StallCase{"ReadCompletedInTheTimersTurn", 200000, 200000 - kStallBytes, kStallBytes, false},
                          StallCase{"ReadCancelledBetweenSteps", 3 << 20, (1 << 20) - kStallBytes, kStallBytes, false},
                          StallCase{"ReadOrEndCancelledBetweenSteps", 3 << 20, (1 << 20) - kStallBytes, kStallBytes, true}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).what) + (std::get<1>(info.param) ? "OverTcp" : "OverUnix");
    });

// A large read takes memory as its bytes arrive: a peer that announces 200 MB and sends a few
// bytes does not make the reader hold 200 MB.
TEST(StreamReaderBuffer, ALargeReadGrowsAsItsBytesArrive) {
  auto residentBytes = [] {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
  };
  for (bool tcp : {false, true}) {
    runAsync([&, tcp]() -> asio::awaitable<void> {
      auto [pa, pb] = co_await anyStreamPairs(tcp);
      auto ex = co_await asio::this_coro::executor;
      // Four times the bound below, which is many times the first step of the read: taking the
      // whole announced size up front fails the bound, and the result still doubles five times.
      const std::size_t announced = 32 << 20;
      long before = residentBytes();
      co_await sendRaw(*pb.writer, std::string(10, 'x'));
      auto got = std::make_shared<std::optional<std::string>>();
      asio::co_spawn(ex, pa.reader->readExactly(announced), [got](std::exception_ptr, std::string s) { *got = std::move(s); });
      co_await velkit::sleepFor(std::chrono::milliseconds(50));
      EXPECT_LT(residentBytes() - before, 8L << 20);  // the read waits, holding little
      co_await sendRaw(*pb.writer, std::string(announced - 10, 'y'));
      while (!*got) co_await velkit::sleepFor(std::chrono::milliseconds(5));
      EXPECT_EQ((*got)->size(), announced);
      EXPECT_TRUE((*got)->compare(0, 10, std::string(10, 'x')) == 0 && (*got)->back() == 'y');
    });
  }
}
