// Opening a link and moving a file: ClientTCP connect with the mutual handshake against a bare
// TCP connect, and writeFromFile -> readIntoFile of 64 MiB against a plain socket copy of the
// same bytes between two threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "velkit/linkhost/endpoints.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace velkit;

namespace {

// The server's handler for an accepted link. Taking the shared pointer by value keeps the
// connection alive in the coroutine frame while the read is pending.
asio::awaitable<void> holdConnection(std::shared_ptr<PickleCxn> cxn) {
  co_await cxn->readBytes();  // until the client goes away
}

// One measured unit: build a client, connect with the same key the server holds, and close.
// Closing lets the read pending in holdConnection finish, so links do not pile up over the
// iterations.
asio::awaitable<void> connectOnce(int port) {
  ClientTCP client(nullptr, 4, std::string("bench-key"), "127.0.0.1", port);
  co_await client.connect();
  client.cxn->writer->close();
}

void BM_ConnectWithHandshake(benchmark::State& state) {
  asio::io_context io;
  ServerTCP server(holdConnection, 4, "bench-key", "127.0.0.1", 0);
  asio::co_spawn(io, server.listen(), asio::detached);
  // The listener starts only when the context runs, so it is stepped until an endpoint appears.
  // Port 0 was asked for, so the real port is known only after that.
  io.run_one();
  while (server.localEndpoints().empty()) io.run_one();
  int port = server.localEndpoints().front().port();
  for (auto _ : state) {
    bool done = false;
    // An exception from the connect is rethrown out of run_one() and ends the benchmark, so a
    // failed handshake is not timed as a success.
    asio::co_spawn(io, connectOnce(port), [&](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      done = true;
    });
    while (!done) io.run_one();
  }
}

void BM_ConnectBareTcp(benchmark::State& state) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto ep = acceptor.local_endpoint();
  for (auto _ : state) {
    // Both sockets live for one iteration, so closing them is part of the measured time, as
    // closing the client is in connectOnce.
    asio::ip::tcp::socket client(io), accepted(io);
    // Counts the two completions, accept and connect, which may arrive in either order. The
    // iteration ends when both have run.
    int done = 0;
    acceptor.async_accept(accepted, [&](boost::system::error_code) { ++done; });
    client.async_connect(ep, [&](boost::system::error_code) {
      client.set_option(asio::ip::tcp::no_delay(true));
      ++done;
    });
    // After the previous iteration's last handler the context had no work left and stopped, so it
    // must be restarted before run_one() will run anything.
    io.restart();
    while (done < 2) io.run_one();
  }
}

BENCHMARK(BM_ConnectWithHandshake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectBareTcp)->Unit(benchmark::kMicrosecond);

// ---- 64 MiB file ----

constexpr std::size_t kFileBytes = 64u << 20;

// Creates the directory and the source file on the first call, and later calls return the same
// path. Callers ask for it before their timed loop, so writing the file is not measured.
const fs::path& benchDir() {
  static fs::path dir = [] {
    // The process id keeps runs going on at the same time out of each other's files.
    fs::path d = fs::temp_directory_path() / ("linkhost-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::string chunk(1 << 20, '\0');
    // The bytes start 7, 38, 69 and repeat every 256. The 1 MiB chunk is then written 64 times to
    // make up the file.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    std::ofstream out(d / "source.bin", std::ios::binary);
    for (std::size_t i = 0; i < kFileBytes / chunk.size(); ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return d;
  }();
  return dir;
}

std::pair<StreamSocket, StreamSocket> tcpSockets(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket a(io);
  a.connect(acceptor.local_endpoint());
  auto b = acceptor.accept();
  return {StreamSocket(std::move(a)), StreamSocket(std::move(b))};
}

// The path is taken by value, so the coroutine owns its copy even though it starts only later,
// inside io.run().
asio::awaitable<void> sendFile(PickleCxn& c, std::string path) { co_await c.writeFromFile(path); }
asio::awaitable<void> receiveFile(PickleCxn& c, fs::path target, std::uint64_t& got) { got = co_await c.readIntoFile(target); }

void BM_FileWriteFromFileReadIntoFile(benchmark::State& state) {
  asio::io_context io;
  auto socks = tcpSockets(io);
  auto pa = makeStreamPair(std::move(socks.first)), pb = makeStreamPair(std::move(socks.second));
  PickleCxn sender(pa.reader, pa.writer, "k"), receiver(pb.reader, pb.writer, "k");
  std::string source = (benchDir() / "source.bin").string();
  fs::path target = benchDir() / "linkhost-copy.bin";
  for (auto _ : state) {
    // The receiving coroutine writes here through a reference, which stays valid because io.run()
    // returns before the iteration's scope ends.
    std::uint64_t got = 0;
    asio::co_spawn(io, sendFile(sender, source), [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    asio::co_spawn(io, receiveFile(receiver, target, got), [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    io.restart();
    io.run();
    if (got != kFileBytes) state.SkipWithError("short copy");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

// Baseline: read(file) -> send on one thread, recv -> write(file) on another, 1 MiB buffers.
void BM_FileRawSocketCopy(benchmark::State& state) {
  int sv[2];
  asio::io_context io;
  auto socks = tcpSockets(io);
  // The handles are only borrowed: socks still owns both sockets and closes them, so it must
  // outlive the loop.
  sv[0] = socks.first.native_handle();
  sv[1] = socks.second.native_handle();
  std::string source = (benchDir() / "source.bin").string();
  std::string target = (benchDir() / "raw-copy.bin").string();
  for (auto _ : state) {
    // Sending needs its own thread because these calls block. One thread doing both would stall as
    // soon as the socket buffers were full with nobody reading.
    std::thread sender([&] {
      int in = ::open(source.c_str(), O_RDONLY);
      std::vector<char> buf(1 << 20);
      for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) off += ::send(sv[0], buf.data() + off, static_cast<std::size_t>(n - off), 0);
      }
      ::close(in);
    });
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(1 << 20);
    std::size_t total = 0;
    // The connection stays open between iterations, so no end of stream marks the end of the file,
    // and the receiver stops by byte count.
    while (total < kFileBytes) {
      ssize_t n = ::recv(sv[1], buf.data(), buf.size(), 0);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) off += ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
      total += static_cast<std::size_t>(n);
    }
    ::close(out);
    // Joining here keeps the captured locals valid for the sender and ensures that one copy is
    // finished before the next uses the same sockets.
    sender.join();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

// Wall-clock time is needed for a fair comparison, since the main thread's CPU time would leave
// out the raw copy's sender thread.
BENCHMARK(BM_FileWriteFromFileReadIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileRawSocketCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
