#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/linkhost/endpoints.hpp"
#include "velkit/linkhost/net_fixture.hpp"

using namespace velkit;
using namespace linkhost_test;
namespace fs = std::filesystem;

namespace {

// ---- a peer that knows only the wire format: POSIX sockets and OpenSSL ----

struct RawPeer {
  int fd = -1;
  std::string lastChallenge;  // the 128 random bytes of the last challenge answered
  RawPeer() = default;
  RawPeer(RawPeer&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  RawPeer& operator=(RawPeer&&) = delete;
  ~RawPeer() {
    if (fd >= 0) ::close(fd);
  }
  void sendAll(const std::string& b) const {
    std::size_t off = 0;
    while (off < b.size()) {
      ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("raw send failed");
      off += static_cast<std::size_t>(n);
    }
  }
  std::string recvExactly(std::size_t n) const {
    std::string out(n, '\0');
    std::size_t off = 0;
    while (off < n) {
      ssize_t got = ::recv(fd, out.data() + off, n - off, 0);
      if (got <= 0) throw std::runtime_error("raw recv ended");
      off += static_cast<std::size_t>(got);
    }
    return out;
  }
  static std::string mac(const std::string& key, const std::string& r) {
    unsigned char out[64];
    unsigned int len = 0;
    unsigned char none = 0;
    HMAC(EVP_blake2b512(), key.empty() ? &none : reinterpret_cast<const unsigned char*>(key.data()),
         static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(r.data()), r.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
  }
  // Challenges the other end; returns whether its answer was right.
  bool challenge(const std::string& key) const {
    std::string r(128, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(r.data()), 128);
    sendAll("#CHALLENGE#" + r);
    bool ok = recvExactly(64) == mac(key, r);
    sendAll(ok ? "#WELCOME#" : "#FAILURE#");
    return ok;
  }
  // True when the 128 random bytes `r` of a challenge carry the tag a server puts there: its
  // first 16 bytes are HMAC-BLAKE2b(key, "linkhost server challenge" + the other 112 bytes),
  // cut to 16 bytes.
  static bool serverTagged(const std::string& key, const std::string& r) {
    return r.substr(0, 16) == mac(key, "linkhost server challenge" + r.substr(16)).substr(0, 16);
  }
  // Answers the other end's challenge; returns whether it welcomed the answer.
  bool answer(const std::string& key) {
    std::string msg = recvExactly(139);
    if (msg.substr(0, 11) != "#CHALLENGE#") throw std::runtime_error("not a challenge");
    lastChallenge = msg.substr(11);
    sendAll(mac(key, lastChallenge));
    return recvExactly(9) == "#WELCOME#";
  }
  void sendObj(const Value& v) const {
    std::string text = v.dump();
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
    sendAll(header + text);
  }
  Value recvObj() const {
    std::string h = recvExactly(4);
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(h[i]);
    return Value::parse(recvExactly(n));
  }
  // Reads and writes fail instead of hanging: a guard, far above any wait of a test.
  void withDeadline() const {
    timeval tv{static_cast<time_t>(testsupport::hangGuard().count() / 6000), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
};

RawPeer rawConnect(const std::string& unixPath, int tcpPort) {
  RawPeer p;
  if (tcpPort) {
    p.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(tcpPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("raw connect");
  } else {
    p.fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, unixPath.c_str(), sizeof a.sun_path - 1);
    if (::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("raw connect");
  }
  p.withDeadline();
  return p;
}

// A listening raw server socket; accept() gives one peer.
struct RawListener {
  int fd = -1;
  int port = 0;
  std::string path;
  ~RawListener() {
    if (fd >= 0) ::close(fd);
  }
  static RawListener tcp() {
    RawListener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
    l.port = ntohs(a.sin_port);
    ::listen(l.fd, 4);
    return l;
  }
  static RawListener unixAt(const std::string& path) {
    RawListener l;
    l.path = path;
    l.fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l.fd, 4);
    return l;
  }
  RawPeer accept() const {
    RawPeer p;
    p.fd = ::accept(fd, nullptr, nullptr);
    p.withDeadline();
    return p;
  }
};

// Runs `peer` on its own thread and waits for it on the loop (its socket reads time out, so
// it always ends). Pass a named function: GCC 12 mishandles closure temporaries in co_await.
asio::awaitable<void> rawPeerThread(std::function<void()> peer) {
  struct State {
    std::atomic<bool> done{false};
    std::string error;
  };
  auto state = std::make_shared<State>();
  std::thread([state, peer] {
    try {
      peer();
    } catch (const std::exception& e) {
      state->error = e.what();
    }
    state->done = true;
  }).detach();
  while (!state->done) co_await sleepFor(std::chrono::milliseconds(1));
  EXPECT_EQ(state->error, "");
}

// Our accepting side for a Unix server, which hands over the raw stream pair.
UnixCallback acceptingUnixCb(std::string key, CxnCallback then) {
  return std::function<asio::awaitable<void>(std::shared_ptr<StreamReader>, std::shared_ptr<StreamWriter>)>(
      [key, then](std::shared_ptr<StreamReader> r, std::shared_ptr<StreamWriter> w) -> asio::awaitable<void> {
        auto cxn = std::make_shared<PickleCxn>(r, w, key);
        co_await acceptHandshake(cxn);
        co_await then(cxn);
      });
}

// Echo server body: answers {"n": k} with {"n": k + 1}.
asio::awaitable<void> bump(std::shared_ptr<PickleCxn> cxn) {
  Value v = co_await cxn->readObj();
  Value reply = {{"n", v["n"].get<int>() + 1}, {"text", v["text"]}};
  co_await cxn->writeObj(reply);
}

// What a peer without the key sees when it relays a challenge between two servers that share
// one: it passes server A's first test with a blind welcome, hands A's challenge to server B as
// its own, sends B's reply to A as its answer and reads A's verdict.
struct Relay {
  std::string challenge, reply, verdict;
};
Relay relayChallenge(int portA, int portB) {
  RawPeer a = rawConnect("", portA);
  std::string r(128, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(r.data()), 128);
  a.sendAll("#CHALLENGE#" + r);
  a.recvExactly(64);
  a.sendAll("#WELCOME#");
  Relay out;
  out.challenge = a.recvExactly(139);
  RawPeer b = rawConnect("", portB);
  b.sendAll(out.challenge);
  out.reply = b.recvExactly(64);
  b.sendAll("#WELCOME#");
  a.sendAll(out.reply);
  out.verdict = a.recvExactly(9);
  return out;
}

// A ServerTCP on loopback, answering with bump, in a child process that lives as long as this
// record. `spareFds`: when set, the child's open-file limit leaves it that many descriptors
// beyond those it holds when it starts.
class ChildServer {
 public:
  explicit ChildServer(std::string key, std::optional<double> handshakeTimeout = kDefaultHandshakeTimeout,
                       int spareFds = 0) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) serve(fds[1], key, handshakeTimeout, spareFds);  // never returns
    ::close(fds[1]);
    ssize_t got = ::read(fds[0], &port_, sizeof port_);
    ::close(fds[0]);
    if (got != sizeof port_) throw std::runtime_error("child server did not start");
  }
  ~ChildServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;
  int port() const { return port_; }

 private:
  [[noreturn]] static void serve(int portOut, const std::string& key, std::optional<double> handshakeTimeout,
                                 int spareFds) {
    // In case the parent never ends it: twice the longest the parent waits on anything.
    ::alarm(static_cast<unsigned>(2 * testsupport::hangGuard().count() / 1000));
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("child"));  // no sinks: quiet
    try {
      if (spareFds > 0) {
        rlim_t open = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++open;
        rlimit limit{open + static_cast<rlim_t>(spareFds), open + static_cast<rlim_t>(spareFds)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
      }
      asio::io_context io;
      ServerTCP server(bump, 4, key, "127.0.0.1", 0);
      server.handshakeTimeout = handshakeTimeout;
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            co_await server.listen();
            int port = server.localEndpoints().at(0).port();
            if (::write(portOut, &port, sizeof port) != sizeof port) ::_exit(1);
            ::close(portOut);
          },
          asio::detached);
      io.run();
    } catch (...) {
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(RawPeerInterop, RawClientTalksToOurServers) {
  TempDir dir;
  for (bool tcp : {true, false}) {
    LogCapture logs;
    std::string sock = (dir / (tcp ? "unused" : "srv.sock")).string();
    std::unique_ptr<Server> server;
    if (tcp) {
      server = std::make_unique<ServerTCP>(bump, 4, "sesame", "127.0.0.1", 0);
    } else {
      server = std::make_unique<ServerUnix>(acceptingUnixCb("sesame", bump), 4, "sesame", sock);
    }
    runAsync([&]() -> asio::awaitable<void> {
      co_await server->listen();
      int port = tcp ? dynamic_cast<ServerTCP&>(*server).localEndpoints().at(0).port() : 0;
      std::function<void()> good = [&] {
        RawPeer p = rawConnect(sock, port);
        if (!p.challenge("sesame")) throw std::runtime_error("server answered wrong");
        if (!p.answer("sesame")) throw std::runtime_error("server rejected us");
        if (!RawPeer::serverTagged("sesame", p.lastChallenge)) throw std::runtime_error("server challenge untagged");
        p.sendObj({{"n", 41}, {"text", "grüße"}});
        Value back = p.recvObj();
        if (back != Value{{"n", 42}, {"text", "grüße"}}) throw std::runtime_error("bad reply " + back.dump());
      };
      co_await rawPeerThread(good);
      // The wrong key: the raw client rejects our answer, and the server's handler fails.
      std::function<void()> wrong = [&] {
        RawPeer p = rawConnect(sock, port);
        if (p.challenge("wrong")) throw std::runtime_error("wrong key accepted");
      };
      co_await rawPeerThread(wrong);
      while (!logs.contains("digest sent was rejected")) co_await sleepFor(std::chrono::milliseconds(1));
    });
  }
}

TEST(RawPeerInterop, OurClientsTalkToARawServer) {
  TempDir dir;
  for (bool tcp : {true, false}) {
    for (std::string clientKey : {"sesame", "wrong"}) {
      RawListener listener = tcp ? RawListener::tcp() : RawListener::unixAt((dir / (clientKey + ".sock")).string());
      runAsync([&]() -> asio::awaitable<void> {
        std::function<void()> rawServer = [&] {
          RawPeer p = listener.accept();
          bool welcomed = p.answer("sesame");
          // A client's challenge is all random: a server holding its key answers it.
          if (RawPeer::serverTagged(clientKey, p.lastChallenge)) throw std::runtime_error("client challenge tagged");
          if (clientKey == "wrong") {
            if (welcomed) throw std::runtime_error("wrong key welcomed");
            return;
          }
          if (!welcomed || !p.challenge("sesame")) throw std::runtime_error("handshake failed");
          Value v = p.recvObj();
          p.sendObj({{"n", v["n"].get<int>() + 1}});
        };
        auto ex = co_await asio::this_coro::executor;
        bool serverDone = false;
        asio::co_spawn(ex, rawPeerThread(rawServer), [&](std::exception_ptr) { serverDone = true; });
        std::unique_ptr<Client> client;
        asio::awaitable<void> connecting;
        if (tcp) {
          auto c = std::make_unique<ClientTCP>(nullptr, 4, clientKey, "127.0.0.1", listener.port);
          connecting = c->connect();
          client = std::move(c);
        } else {
          auto c = std::make_unique<ClientUnix>(nullptr, 4, clientKey, listener.path);
          connecting = c->connect();
          client = std::move(c);
        }
        std::string failure;
        try {
          co_await std::move(connecting);
        } catch (const AuthenticationError& e) {
          failure = e.what();
        }
        if (clientKey == "wrong") {
          EXPECT_EQ(failure, "digest received didn't verify?");
        } else {
          EXPECT_EQ(failure, "");
          Value question = {{"n", 9}};
          co_await client->writeObj(question);
          Value answer = co_await client->cxn->readObj();
          EXPECT_EQ(answer, (Value{{"n", 10}}));
        }
        while (!serverDone) co_await sleepFor(std::chrono::milliseconds(1));
      });
    }
  }
}

TEST(Endpoints, PreconditionsAtConstructionAndUse) {
  try {
    Server plain;
    ADD_FAILURE() << "empty key accepted";
  } catch (const AssertionFailure& e) {
    EXPECT_STREQ(e.what(), "Need an auth key to auth!");
  }
  EXPECT_NO_THROW(ServerTCP());  // no host, port, callback or key checked
  auto asyncCb = std::function<asio::awaitable<void>(std::shared_ptr<StreamReader>, std::shared_ptr<StreamWriter>)>(
      [](auto, auto) -> asio::awaitable<void> { co_return; });
  EXPECT_THROW(ServerUnix(asyncCb, 4, "", ""), AssertionFailure);
  EXPECT_THROW(ServerUnix({}, 4, "", "/tmp/x.sock"), AssertionFailure);
  ClientTCP client;
  EXPECT_THROW(client.closed(), AssertionFailure);
  EXPECT_THROW(client.readBytesStreaming(), std::logic_error);
  runAsync([&]() -> asio::awaitable<void> {
    EXPECT_THROW(co_await client.connect(), AssertionFailure);  // no host
    Server base(nullptr, 4, "k");
    EXPECT_THROW(co_await base.listen(), std::logic_error);     // nothing prepared
  });
}

TEST(Endpoints, OurClientAndServerWorkTogether) {
  TempDir dir;
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    auto received = std::make_shared<std::vector<std::string>>();
    CxnCallback cb = [received, &dir](std::shared_ptr<PickleCxn> cxn) -> asio::awaitable<void> {
      Value hello = co_await cxn->readObj();
      if (hello["fail"].get<bool>()) throw std::runtime_error("handler gives up");
      fs::path target = dir / "in/file.bin";
      co_await cxn->readIntoFile(target);
      received->push_back(readFile(target));
      co_await cxn->writeBytes("done");
    };
    ServerTCP server(cb, 4, "", "127.0.0.1", 0);  // empty key: allowed, with a warning
    co_await server.listen();
    EXPECT_TRUE(logs.contains("accepts any peer"));
    EXPECT_THROW(co_await server.listen(), std::logic_error);  // runs once; the first goes on
    int port = server.localEndpoints().at(0).port();

    // A failing handler closes its connection; the listener keeps serving.
    ClientTCP failing(nullptr, 4, "", "127.0.0.1", port);
    co_await failing.connect();
    Value giveUp = {{"fail", true}};
    co_await failing.writeObj(giveUp);
    EXPECT_EQ(co_await failing.cxn->readBytes(), std::nullopt);
    EXPECT_TRUE(failing.closed());
    EXPECT_TRUE(logs.contains("handler gives up"));

    ClientTCP client(nullptr, 4, "", "127.0.0.1", port);
    co_await client.connect();
    EXPECT_FALSE(client.closed());
    std::string content = patterned(2 * 1048576 + 1);
    writeFile(dir / "out.bin", content);
    Value go = {{"fail", false}};
    co_await client.writeObj(go);
    std::string outPath = (dir / "out.bin").string();
    co_await client.writeFromFile(outPath);
    std::optional<std::string> done = "done";
    EXPECT_EQ(co_await client.cxn->readBytes(), done);
    EXPECT_EQ(received->size(), 1u);
    EXPECT_TRUE(received->size() == 1 && received->front() == content);

    // A client without a key opens its socket, then fails its check before sending.
    ClientTCP keyless(nullptr, 4, std::nullopt, "127.0.0.1", port);
    EXPECT_THROW(co_await keyless.connect(), AssertionFailure);
    // A refused port reaches the caller as it is.
    ClientTCP refused(nullptr, 4, "", "127.0.0.1", 1);
    EXPECT_THROW(co_await refused.connect(), boost::system::system_error);
  });
}

TEST(Endpoints, ShutdownLeavesAStartedListenerServing) {
  runAsync([&]() -> asio::awaitable<void> {
    CxnCallback cb = [](std::shared_ptr<PickleCxn> cxn) -> asio::awaitable<void> {
      co_await cxn->writeObj(co_await cxn->readObj());
    };
    ServerTCP server(cb, 4, "key", "127.0.0.1", 0);
    co_await server.listen();
    server.shutdown();
    ClientTCP client(nullptr, 4, "key", "127.0.0.1", server.localEndpoints().at(0).port());
    co_await client.connect();
    Value ping = {{"ping", 1}};
    co_await client.writeObj(ping);
    EXPECT_EQ(co_await client.cxn->readObj(), ping);
  });
}

TEST(Endpoints, ChallengeRelayedBetweenServersWithOneKeyFails) {
  for (bool childProcess : {false, true}) {
    SCOPED_TRACE(childProcess ? "server B in a child process" : "servers A and B in this process");
    std::optional<ChildServer> child;
    if (childProcess) child.emplace("sesame");
    LogCapture logs;
    auto served = std::make_shared<int>(0);
    CxnCallback counting = [served](std::shared_ptr<PickleCxn> cxn) -> asio::awaitable<void> {
      ++*served;
      co_await bump(cxn);
    };
    runAsync([&]() -> asio::awaitable<void> {
      ServerTCP a(counting, 4, "sesame", "127.0.0.1", 0);
      ServerTCP b(counting, 4, "sesame", "127.0.0.1", 0);
      co_await a.listen();
      if (!childProcess) co_await b.listen();
      int portA = a.localEndpoints().at(0).port();
      int portB = childProcess ? child->port() : b.localEndpoints().at(0).port();
      Relay relay;
      std::function<void()> relaying = [&] { relay = relayChallenge(portA, portB); };
      co_await rawPeerThread(relaying);
      EXPECT_EQ(relay.verdict, "#FAILURE#");
      EXPECT_NE(relay.reply, RawPeer::mac("sesame", relay.challenge.substr(11)));
      EXPECT_EQ(*served, 0);
      // Each server fails as it would against a wrong key.
      while (!logs.contains("digest received didn't verify?") ||
             (!childProcess && !logs.contains("digest sent was rejected")))
        co_await sleepFor(std::chrono::milliseconds(1));
      // Both still serve a client that holds the key.
      std::vector<int> ports = {portA, portB};
      for (int port : ports) {
        ClientTCP client(nullptr, 4, "sesame", "127.0.0.1", port);
        co_await client.connect();
        Value question = {{"n", 1}, {"text", "x"}}, expected = {{"n", 2}, {"text", "x"}};
        co_await client.writeObj(question);
        EXPECT_EQ(co_await client.cxn->readObj(), expected);
      }
      EXPECT_EQ(*served, childProcess ? 1 : 2);
    });
  }
}

TEST(Endpoints, HandshakeTimeLimitClosesStalledConnections) {
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    ServerTCP server(bump, 4, "sesame", "127.0.0.1", 0);
    server.handshakeTimeout = 0.5;  // far above an honest handshake, even on a busy machine
    co_await server.listen();
    int port = server.localEndpoints().at(0).port();
    // Raw peers that stop at each point of the handshake: the server closes each of them once
    // its limit has passed, and not before.
    std::function<void()> stalling = [port] {
      using Steps = std::function<void(RawPeer&)>;
      std::vector<std::pair<std::string, Steps>> stalls = {
          {"before any byte", [](RawPeer&) {}},
          {"inside its challenge", [](RawPeer& p) { p.sendAll(std::string("#CHALLENGE#").append(40, 'x')); }},
          {"before its verdict",
           [](RawPeer& p) {
             p.sendAll(std::string("#CHALLENGE#").append(128, 'x'));
             p.recvExactly(64);
           }},
          {"before its answer",
           [](RawPeer& p) {
             if (!p.challenge("sesame")) throw std::runtime_error("server answered wrong");
             p.recvExactly(139);
           }},
      };
      std::vector<RawPeer> peers;
      std::vector<std::chrono::steady_clock::time_point> opened;
      for (auto& [name, steps] : stalls) {
        opened.push_back(std::chrono::steady_clock::now());
        peers.push_back(rawConnect("", port));
        steps(peers.back());
      }
      for (std::size_t i = 0; i < peers.size(); ++i) {
        char c;
        if (::recv(peers[i].fd, &c, 1, 0) != 0) throw std::runtime_error(stalls[i].first + ": not closed");
        if (std::chrono::steady_clock::now() - opened[i] < std::chrono::milliseconds(500))
          throw std::runtime_error(stalls[i].first + ": closed before the limit");
      }
    };
    co_await rawPeerThread(stalling);
    auto timedOut = [&] {
      auto lines = logs.lines();
      return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("handshake not finished within 0.5 s") != std::string::npos;
      });
    };
    while (timedOut() < 4) co_await sleepFor(std::chrono::milliseconds(1));
    // A client that holds the key gets in within the same short limit.
    ClientTCP client(nullptr, 4, "sesame", "127.0.0.1", port);
    client.handshakeTimeout = 0.5;
    co_await client.connect();
    Value question = {{"n", 1}, {"text", "x"}}, expected = {{"n", 2}, {"text", "x"}};
    co_await client.writeObj(question);
    EXPECT_EQ(co_await client.cxn->readObj(), expected);
  });
}

TEST(Endpoints, IdleConnectionsNoLongerLockOutARealClient) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own in the limited child server";
#endif
  // The server can hold 16 descriptors beyond those it starts with; 40 sockets that never send
  // a byte used to take them all for good, leaving a real client unaccepted.
  ChildServer server("sesame", 0.5, 16);
  std::vector<RawPeer> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(rawConnect("", server.port()));
  runAsync([&]() -> asio::awaitable<void> {
    ClientTCP client(nullptr, 4, "sesame", "127.0.0.1", server.port());
    co_await client.connect();
    Value question = {{"n", 1}, {"text", "x"}}, expected = {{"n", 2}, {"text", "x"}};
    co_await client.writeObj(question);
    EXPECT_EQ(co_await client.cxn->readObj(), expected);
  });
  if (HasFailure()) return;  // each check below would wait out its socket's deadline
  for (const auto& p : idle) {
    char c;
    EXPECT_EQ(::recv(p.fd, &c, 1, 0), 0);  // closed by the server
  }
}

TEST(Endpoints, ClientGivesUpOnAServerThatDoesNotAnswer) {
  TempDir dir;
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "TCP" : "Unix");
    RawListener listener = tcp ? RawListener::tcp() : RawListener::unixAt((dir / "silent.sock").string());
    runAsync([&]() -> asio::awaitable<void> {
      // Reads the client's challenge, never answers, and sees the client close.
      std::function<void()> silent = [&] {
        RawPeer p = listener.accept();
        p.recvExactly(139);
        char c;
        if (::recv(p.fd, &c, 1, 0) != 0) throw std::runtime_error("client did not close");
      };
      auto ex = co_await asio::this_coro::executor;
      bool serverDone = false;
      asio::co_spawn(ex, rawPeerThread(silent), [&](std::exception_ptr) { serverDone = true; });
      std::unique_ptr<Client> client;
      if (tcp) {
        client = std::make_unique<ClientTCP>(nullptr, 4, "sesame", "127.0.0.1", listener.port);
      } else {
        client = std::make_unique<ClientUnix>(nullptr, 4, "sesame", listener.path);
      }
      client->handshakeTimeout = 0.1;
      auto started = std::chrono::steady_clock::now();
      std::string failure;
      try {
        if (tcp) {
          co_await dynamic_cast<ClientTCP&>(*client).connect();
        } else {
          co_await dynamic_cast<ClientUnix&>(*client).connect();
        }
      } catch (const TimeoutError& e) {
        failure = e.what();
      }
      EXPECT_EQ(failure, "handshake not finished within 0.1 s; connection closed");
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
      while (!serverDone) co_await sleepFor(std::chrono::milliseconds(1));
    });
  }
}
