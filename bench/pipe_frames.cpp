// Framed throughput of AsyncPIPE against raw non-blocking pipe loops moving the same bytes
// (headers included) on one thread; and JSON objects through the pipe against their frames'
// text moved raw.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkit/framing.hpp"
#include "velkit/json/json.hpp"
#include "velkit/streamduct/async_pipe.hpp"

namespace {

namespace asio = boost::asio;
using velkit::AsyncPIPE;

constexpr std::size_t kBytesPerRound = 8 << 20;
constexpr std::size_t kMaxFramesPerRound = 16384;

std::size_t framesPerRound(std::size_t payload) {
  return std::clamp<std::size_t>(kBytesPerRound / payload, 1, kMaxFramesPerRound);
}

std::string framedStream(std::size_t payload, std::size_t frames) {
  std::string stream;
  for (std::size_t i = 0; i < frames; ++i) stream += velkit::encodeFrameLength(payload) + std::string(payload, 'p');
  return stream;
}

// Baselines on one thread: the framed byte stream is written to a raw non-blocking pipe
// either in writes as large as the pipe takes (`perFrame` false) or one write per frame
// (`perFrame` true), and read back in large reads.
void rawLoop(benchmark::State& state, bool perFrame) {
  const auto payload = static_cast<std::size_t>(state.range(0));
  const std::size_t frameBytes = payload + velkit::kDefaultHeaderBytes;
  const std::string stream = framedStream(payload, framesPerRound(payload));
  auto [r, w] = AsyncPIPE::create_pipe();
  ::fcntl(w, F_SETPIPE_SZ, 1 << 20);
  std::vector<char> sink(256 << 10);
  for (auto _ : state) {
    std::size_t sent = 0, received = 0;
    while (received < stream.size()) {
      while (sent < stream.size()) {
        const std::size_t chunk = perFrame ? frameBytes - sent % frameBytes : stream.size() - sent;
        ssize_t n = ::write(w, stream.data() + sent, chunk);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ssize_t n;
      while ((n = ::read(r, sink.data(), sink.size())) > 0) received += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(sink.data());
  }
  ::close(r);
  ::close(w);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_RawPipeBulk(benchmark::State& state) { rawLoop(state, false); }
void BM_RawPipePerFrame(benchmark::State& state) { rawLoop(state, true); }

asio::awaitable<void> writeFrames(AsyncPIPE& p, const std::string& payload, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) co_await p.writeWithHeader(payload);
}

asio::awaitable<void> readFrames(AsyncPIPE& p, std::size_t payload, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    std::string got = co_await p.readWithHeader();
    if (got.size() != payload) throw std::runtime_error("short frame");
    benchmark::DoNotOptimize(got.data());
  }
}

// The same bytes as frames: one coroutine writes each frame (payload copied in, as a caller
// keeping its own copy would), another reads each one back as its own string.
void BM_AsyncPipeFrames(benchmark::State& state) {
  const auto payload = static_cast<std::size_t>(state.range(0));
  const std::size_t frames = framesPerRound(payload);
  const std::string data(payload, 'p');
  asio::io_context io;
  AsyncPIPE p;
  p.setup(io.get_executor(), false);
  for (auto _ : state) {
    asio::co_spawn(io, writeFrames(p, data, frames), [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    asio::co_spawn(io, readFrames(p, payload, frames), [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    io.restart();
    io.run();
  }
  p.close();
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * frames * (payload + velkit::kDefaultHeaderBytes)));
}

// ---- objects ----
// One object through the pipe: writePickle then readPickle (one encoding, one decoding), against
// the floor of the same frame's text written and read back raw (writeWithHeader, readWithHeader).

// Quote-like rows under "rows" until the compact text reaches `bytes`.
velkit::Value quoteRows(std::size_t bytes) {
  velkit::Value v = {{"rows", velkit::Value::array()}};
  for (int i = 0; velkit::writeJson(v).size() < bytes; i += 64)
    for (int j = i; j < i + 64; ++j)
      v["rows"].push_back({{"symbol", "SYM" + std::to_string(j % 97)}, {"bid", 100.25 + j * 0.01},
                           {"ask", 100.5 + j}, {"size", 100 * (j % 7 + 1)}, {"live", j % 2 == 0}});
  return v;
}

template <class Step>
void pipeRounds(benchmark::State& state, Step step) {
  asio::io_context io;
  AsyncPIPE p;
  p.setup(io.get_executor(), false);
  for (auto _ : state) {
    asio::co_spawn(io, step(p), [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    io.restart();
    io.run();
  }
  p.close();
}

void BM_PipeObject(benchmark::State& state) {
  const velkit::Value obj = quoteRows(static_cast<std::size_t>(state.range(0)));
  pipeRounds(state, [&](AsyncPIPE& p) -> asio::awaitable<void> {
    co_await p.writePickle(obj);
    benchmark::DoNotOptimize(co_await p.readPickle());
  });
}

void BM_PipeObjectFloor(benchmark::State& state) {
  const std::string text = velkit::writeJson(quoteRows(static_cast<std::size_t>(state.range(0))));
  pipeRounds(state, [&](AsyncPIPE& p) -> asio::awaitable<void> {
    co_await p.writeWithHeader(text);
    benchmark::DoNotOptimize(co_await p.readWithHeader());
  });
}

BENCHMARK(BM_PipeObjectFloor)->Arg(65536)->Arg(300000)->ArgName("json_bytes")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipeObject)->Arg(65536)->Arg(300000)->ArgName("json_bytes")->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_RawPipeBulk)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPipePerFrame)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncPipeFrames)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
