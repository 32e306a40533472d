// Frames over loopback TCP and a Unix socket pair: PickleCxn writeBytes/readBytes against raw
// Asio writes and reads of the same bytes, and a JSON object round trip against the same
// frames written and read raw; then writeObj/readObj round trips of 1 KiB, 64 KiB and 300 KB
// objects over loopback TCP against raw writes of the pre-encoded frames (the floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <vector>

#include "velkit/linkhost/pickle_cxn.hpp"

namespace asio = boost::asio;
using namespace velkit;

namespace {

// Two connected sockets: loopback TCP when `tcp`, else a Unix socket pair.
std::pair<StreamSocket, StreamSocket> connectedSockets(asio::io_context& io, bool tcp) {
  // The function builds a joined pair inside one thread. The TCP and Unix sockets both end up as
  // the protocol-neutral StreamSocket, so the code that moves frames is the same for either
  // transport.
  if (tcp) {
    // Port 0 lets the system pick a free port, which local_endpoint() then tells the connecting
    // side.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket a(io);
    // This blocking connect returns before accept is called, because the listening socket's
    // backlog completes the TCP handshake. That is why no second thread is needed.
    a.connect(acceptor.local_endpoint());
    auto b = acceptor.accept();
    // Both ends turn off Nagle's algorithm. Otherwise a small frame could be held back until
    // earlier bytes are acknowledged, and the run would measure that delay instead of the framing.
    a.set_option(asio::ip::tcp::no_delay(true));
    b.set_option(asio::ip::tcp::no_delay(true));
    return {StreamSocket(std::move(a)), StreamSocket(std::move(b))};
  }
  asio::local::stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  return {StreamSocket(std::move(a)), StreamSocket(std::move(b))};
}

// Frames per batch, aiming at about 8 MiB of traffic, where the 4 is the length prefix of a frame.
// Frames of 64 and 1024 bytes hit the cap of 2000, 64 KiB gives 8388608 / 65540 = 127, and 1 MiB
// gives 7, which the lower bound lifts to 8.
std::int64_t batchFor(std::size_t size) { return std::clamp<std::int64_t>((8 << 20) / static_cast<std::int64_t>(size + 4), 8, 2000); }

// The payload and connection are held by reference, so the caller must keep both alive until the
// io_context has run the coroutine to its end.
asio::awaitable<void> cxnSend(PickleCxn& c, const std::string& payload, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) co_await c.writeBytes(payload);
}
// Reads exactly as many frames as cxnSend writes. With a larger count the last read would wait for
// a frame that is not coming, and io.run() would not return.
asio::awaitable<void> cxnRecv(PickleCxn& c, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) benchmark::DoNotOptimize(co_await c.readBytes());
}

// Range 0 is the payload size and range 1 selects TCP (1) or the Unix pair (0), in the order
// frameArgs passes them.
void BM_FramesPickleCxn(benchmark::State& state) {
  std::size_t size = static_cast<std::size_t>(state.range(0));
  bool tcp = state.range(1) != 0;
  asio::io_context io;
  auto socks = connectedSockets(io, tcp);
  auto pa = makeStreamPair(std::move(socks.first)), pb = makeStreamPair(std::move(socks.second));
  PickleCxn sender(pa.reader, pa.writer, "k"), receiver(pb.reader, pb.writer, "k");
  std::string payload(size, 'p');
  std::int64_t batch = batchFor(size);
  // KeepRunningBatch counts a whole batch as that many iterations, so state.iterations() is a
  // number of frames and the reported time is per frame.
  while (state.KeepRunningBatch(batch)) {
    // co_spawn only queues the work. Sender and receiver then take turns on this one thread inside
    // io.run(): when the socket buffers fill, the sender suspends and the receiver drains them.
    asio::co_spawn(io, cxnSend(sender, payload, batch), asio::detached);
    asio::co_spawn(io, cxnRecv(receiver, batch), asio::detached);
    // A context whose run() has run out of work stays stopped. Without restart(), the second
    // batch's run() would return at once and move no frames.
    io.restart();
    io.run();
  }
  state.SetItemsProcessed(state.iterations());
  // Counts payload bytes only, without the length prefixes, so the throughput compares directly
  // with the raw variant.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

asio::awaitable<void> rawSend(StreamSocket& s, const std::string& frame, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) co_await asio::async_write(s, asio::buffer(frame), asio::use_awaitable);
}
// The buffer must be at least as long as the largest frame body, since the decoded length is read
// straight into it. Here each body has the size the buffer was made with.
asio::awaitable<void> rawRecv(StreamSocket& s, std::string& buf, std::int64_t n) {
  unsigned char header[4];
  for (std::int64_t i = 0; i < n; ++i) {
    // async_read completes only when the whole header has arrived, so a prefix split across
    // segments is still decoded as one number.
    co_await asio::async_read(s, asio::buffer(header), asio::use_awaitable);
    std::size_t len = decodeFrameLength(header, 4);
    co_await asio::async_read(s, asio::buffer(buf.data(), len), asio::use_awaitable);
    benchmark::DoNotOptimize(buf.data());
  }
}

void BM_FramesRawAsio(benchmark::State& state) {
  std::size_t size = static_cast<std::size_t>(state.range(0));
  bool tcp = state.range(1) != 0;
  asio::io_context io;
  auto socks = connectedSockets(io, tcp);
  // Prefix and payload are joined once, before timing starts, so each raw send is one contiguous
  // write with no encoding cost.
  std::string frame = encodeFrameLength(size, 4) + std::string(size, 'p');
  std::string buf(size, '\0');
  std::int64_t batch = batchFor(size);
  while (state.KeepRunningBatch(batch)) {
    asio::co_spawn(io, rawSend(socks.first, frame, batch), asio::detached);
    asio::co_spawn(io, rawRecv(socks.second, buf, batch), asio::detached);
    io.restart();
    io.run();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void frameArgs(benchmark::internal::Benchmark* b) {
  // The nested loops register eight runs: four sizes over TCP, then the same four over the Unix
  // pair.
  for (int tcp : {1, 0})
    for (int size : {64, 1024, 64 * 1024, 1024 * 1024}) b->Args({size, tcp});
  b->ArgNames({"bytes", "tcp"});
}
BENCHMARK(BM_FramesPickleCxn)->Apply(frameArgs);
BENCHMARK(BM_FramesRawAsio)->Apply(frameArgs);

// ---- object round trips ----

Value fifteenKeys() {
  Value v = Value::object();
  // The value types rotate with i % 3: key0 is the double 0.0, key1 the integer 1, key2 the string
  // "v2", key3 the double 4.5. The fifteen keys therefore hold five of each kind.
  for (int i = 0; i < 15; ++i) v[std::string("key").append(std::to_string(i))] = i % 3 == 0 ? Value(i * 1.5) : i % 3 == 1 ? Value(i) : Value(std::string("v").append(std::to_string(i)));
  return v;
}

// Sorts the samples in place, so their time order is lost. With 200 samples p50 is the element at
// index 100 and p99 the one at 200 * 99 / 100 = 198.
void reportPercentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The serving half of a round trip. Its count must equal the one given to objAsk, or one side
// would be left waiting for a message.
asio::awaitable<void> objEcho(PickleCxn& c, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    Value v = co_await c.readObj();
    co_await c.writeObj(std::move(v));
  }
}
asio::awaitable<void> objAsk(PickleCxn& c, const Value& obj, std::int64_t n, std::vector<double>& us) {
  for (std::int64_t i = 0; i < n; ++i) {
    // The clock spans writing the object through receiving the answer. Both ends share one thread,
    // so a sample also contains the server's decoding and encoding.
    auto t0 = std::chrono::steady_clock::now();
    co_await c.writeObj(obj);
    benchmark::DoNotOptimize(co_await c.readObj());
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_ObjRoundTripPickleCxn(benchmark::State& state) {
  asio::io_context io;
  auto socks = connectedSockets(io, state.range(0) != 0);
  auto pa = makeStreamPair(std::move(socks.first)), pb = makeStreamPair(std::move(socks.second));
  PickleCxn client(pa.reader, pa.writer, "k"), server(pb.reader, pb.writer, "k");
  Value obj = fifteenKeys();
  // Samples gather across all batches, and the percentiles are taken once after the loop.
  std::vector<double> us;
  while (state.KeepRunningBatch(200)) {
    asio::co_spawn(io, objEcho(server, 200), asio::detached);
    asio::co_spawn(io, objAsk(client, obj, 200, us), asio::detached);
    io.restart();
    io.run();
  }
  reportPercentiles(state, us);
}

// Echoes a frame without looking into the body. The answer is as long as the request, so the
// header just read is sent back unchanged.
asio::awaitable<void> rawEcho(StreamSocket& s, std::string& buf, std::int64_t n) {
  unsigned char header[4];
  for (std::int64_t i = 0; i < n; ++i) {
    co_await asio::async_read(s, asio::buffer(header), asio::use_awaitable);
    std::size_t len = decodeFrameLength(header, 4);
    co_await asio::async_read(s, asio::buffer(buf.data(), len), asio::use_awaitable);
    // Header and body go out as one gathered write, which avoids copying them into a joined buffer
    // and avoids a separate small write for the header.
    std::array<asio::const_buffer, 2> out{asio::buffer(header), asio::buffer(buf.data(), len)};
    co_await asio::async_write(s, out, asio::use_awaitable);
  }
}
asio::awaitable<void> rawAsk(StreamSocket& s, const std::string& frame, std::string& buf, std::int64_t n,
                             std::vector<double>& us) {
  unsigned char header[4];
  for (std::int64_t i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    co_await asio::async_write(s, asio::buffer(frame), asio::use_awaitable);
    co_await asio::async_read(s, asio::buffer(header), asio::use_awaitable);
    co_await asio::async_read(s, asio::buffer(buf.data(), decodeFrameLength(header, 4)), asio::use_awaitable);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
}

// Baseline: the same encoded frame written and read raw, no JSON work.
void BM_ObjRoundTripRawAsio(benchmark::State& state) {
  asio::io_context io;
  auto socks = connectedSockets(io, state.range(0) != 0);
  std::string text = fifteenKeys().dump();
  std::string frame = encodeFrameLength(text.size(), 4) + text;
  // Each side needs a buffer of its own, because the two coroutines interleave and would otherwise
  // overwrite each other's frame while it is in flight.
  std::string bufA(text.size(), '\0'), bufB(text.size(), '\0');
  std::vector<double> us;
  while (state.KeepRunningBatch(200)) {
    asio::co_spawn(io, rawEcho(socks.second, bufB, 200), asio::detached);
    asio::co_spawn(io, rawAsk(socks.first, frame, bufA, 200, us), asio::detached);
    io.restart();
    io.run();
  }
  reportPercentiles(state, us);
}

BENCHMARK(BM_ObjRoundTripPickleCxn)->Arg(1)->Arg(0)->ArgName("tcp");
BENCHMARK(BM_ObjRoundTripRawAsio)->Arg(1)->Arg(0)->ArgName("tcp");

// ---- object round trips by size ----
// One round trip: the client writes the object, the server reads it and writes it back, the
// client reads the answer; with PickleCxn that is two encodings and two decodings. The floor
// moves the same frames with raw socket writes and reads, encoded once before the run.

// An object whose compact JSON text is exactly `bytes` long, made of quote-like rows: a list of
// them under "rows" (shape 0), or each under a key of its own in one wide object (shape 1).
Value quoteRow(int i) {
  // Row 0 has bid 100.25, ask 100.5, size 100 and live true. Sizes cycle from 100 to 700, so row 7
  // is back at 100. Row text lengthens as i gains digits, so objectOfSize measures each row.
  return {{"symbol", "SYM" + std::to_string(i)}, {"bid", 100.25 + i}, {"ask", 100.5 + i},
          {"size", 100 * (i % 7 + 1)}, {"live", i % 2 == 0}};
}
// Adds rows while they fit, then fills the rest with padding. The requested size must be at least
// that of the empty shell, which is 20 characters for {"pad":"","rows":[]} and 10 for the wide
// {"pad":""}.
Value objectOfSize(std::size_t bytes, bool wide) {
  // The pad key and its quotes are present from the start, so they are already counted and each
  // padding character later adds exactly one byte.
  Value v = {{"pad", ""}};
  if (!wide) v["rows"] = Value::array();
  std::size_t size = v.dump().size();
  for (int i = 0;; ++i) {
    Value row = quoteRow(i);
    std::string key = "row" + std::to_string(i);
    // In the wide shape a comma is always due, because "pad" is already a member. For row0 the
    // overhead is 1 + 4 + 2 + 1 = 8 characters besides the row. In the list, the first row has no
    // comma before it.
    std::size_t grows = wide ? 1 + key.size() + 2 + 1 + row.dump().size()  // ,"key":row
                             : (i > 0 ? 1 : 0) + row.dump().size();         // ,row
    if (size + grows > bytes) break;
    if (wide) {
      v[key] = std::move(row);
    } else {
      v["rows"].push_back(std::move(row));
    }
    // Keeping a running length avoids encoding the whole growing object again for each row.
    size += grows;
  }
  // The letter x needs no escaping in JSON, so the text grows by just the number of characters
  // missing.
  v["pad"] = std::string(bytes - size, 'x');
  // Checks the length arithmetic against the real encoder, so a change in its output format stops
  // the run instead of silently shifting the sizes compared.
  if (v.dump().size() != bytes) throw std::logic_error("objectOfSize: wrong size");
  return v;
}

// The registered sizes of 1024, 65536 and 300000 bytes give batches of 200, 40 and 10, so large
// objects do not make one batch very long.
std::int64_t roundTripBatch(std::size_t bytes) { return bytes <= 4096 ? 200 : bytes <= 65536 ? 40 : 10; }

void BM_ObjRoundTripBySizePickleCxn(benchmark::State& state) {
  std::size_t bytes = static_cast<std::size_t>(state.range(0));
  asio::io_context io;
  auto socks = connectedSockets(io, true);
  auto pa = makeStreamPair(std::move(socks.first)), pb = makeStreamPair(std::move(socks.second));
  PickleCxn client(pa.reader, pa.writer, "k"), server(pb.reader, pb.writer, "k");
  Value obj = objectOfSize(bytes, state.range(1) != 0);
  std::int64_t batch = roundTripBatch(bytes);
  std::vector<double> us;
  while (state.KeepRunningBatch(batch)) {
    asio::co_spawn(io, objEcho(server, batch), asio::detached);
    asio::co_spawn(io, objAsk(client, obj, batch, us), asio::detached);
    io.restart();
    io.run();
  }
  state.SetItemsProcessed(state.iterations());
  reportPercentiles(state, us);
}

void BM_ObjRoundTripBySizeRawFloor(benchmark::State& state) {
  std::size_t bytes = static_cast<std::size_t>(state.range(0));
  asio::io_context io;
  auto socks = connectedSockets(io, true);
  // The object is built and encoded once here, so the timed loop only moves ready bytes.
  std::string text = objectOfSize(bytes, state.range(1) != 0).dump();
  std::string frame = encodeFrameLength(text.size(), 4) + text;
  std::string bufA(text.size(), '\0'), bufB(text.size(), '\0');
  std::int64_t batch = roundTripBatch(bytes);
  std::vector<double> us;
  while (state.KeepRunningBatch(batch)) {
    asio::co_spawn(io, rawEcho(socks.second, bufB, batch), asio::detached);
    asio::co_spawn(io, rawAsk(socks.first, frame, bufA, batch, us), asio::detached);
    io.restart();
    io.run();
  }
  state.SetItemsProcessed(state.iterations());
  reportPercentiles(state, us);
}

// Where the time goes: the same round trips through PickleCxn with the encoded text as raw
// byte frames (writeBytes/readBytes, no JSON work), and the JSON work of one round trip alone
// (two encodings, two decodings), no socket.
asio::awaitable<void> bytesEcho(PickleCxn& c, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    auto b = co_await c.readBytes();
    co_await c.writeBytes(*b);
  }
}
// Takes no time samples, so this variant reports the mean and the item rate but no percentiles.
asio::awaitable<void> bytesAsk(PickleCxn& c, const std::string& text, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    co_await c.writeBytes(text);
    benchmark::DoNotOptimize(co_await c.readBytes());
  }
}

void BM_BytesRoundTripBySizePickleCxn(benchmark::State& state) {
  std::size_t bytes = static_cast<std::size_t>(state.range(0));
  asio::io_context io;
  auto socks = connectedSockets(io, true);
  auto pa = makeStreamPair(std::move(socks.first)), pb = makeStreamPair(std::move(socks.second));
  PickleCxn client(pa.reader, pa.writer, "k"), server(pb.reader, pb.writer, "k");
  std::string text = objectOfSize(bytes, state.range(1) != 0).dump();
  std::int64_t batch = roundTripBatch(bytes);
  while (state.KeepRunningBatch(batch)) {
    asio::co_spawn(io, bytesEcho(server, batch), asio::detached);
    asio::co_spawn(io, bytesAsk(client, text, batch), asio::detached);
    io.restart();
    io.run();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_JsonWorkOfOneRoundTrip(benchmark::State& state) {
  Value obj = objectOfSize(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    // Mirrors the round trip in order: the client encodes, the server decodes, the server encodes
    // what it decoded, and the client decodes that. The second encoding works on the parsed value,
    // as in objEcho.
    Value echoed = jsonLoads(jsonDumps(obj));
    Value answer = jsonLoads(jsonDumps(echoed));
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}

void sizeArgs(benchmark::internal::Benchmark* b) {
  for (int wide : {0, 1})
    for (int bytes : {1024, 65536, 300000}) b->Args({bytes, wide});
  // Wall-clock time is used so that waiting on the socket counts too, and each run lasts at least
  // one second to steady the few iterations of the large sizes.
  b->ArgNames({"json_bytes", "wide"})->UseRealTime()->MinTime(1.0);
}
BENCHMARK(BM_ObjRoundTripBySizeRawFloor)->Apply(sizeArgs);
BENCHMARK(BM_ObjRoundTripBySizePickleCxn)->Apply(sizeArgs);
BENCHMARK(BM_BytesRoundTripBySizePickleCxn)->Apply(sizeArgs);
BENCHMARK(BM_JsonWorkOfOneRoundTrip)->Apply(sizeArgs);

}  // namespace

BENCHMARK_MAIN();
