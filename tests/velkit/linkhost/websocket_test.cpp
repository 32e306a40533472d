/*
 * Exercises a WebSocket server and a reconnecting client over real loopback connections, checking
 * replies, log lines, registry size and elapsed time. Test bodies run as coroutines under
 * runAsync: one starts a server on a free port, opens a client to it, and polls with waitFor until
 * the other side has caught up. The keepalive tests replace one end with a stream driven directly
 * through Beast, which can be told to stop reading and so stop answering pings. Timing checks on
 * pauses and time-outs are mostly lower bounds, so a slow machine does not fail them.
 */
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/linkhost/net_fixture.hpp"
#include "velkit/linkhost/websocket.hpp"

using namespace velkit;
using namespace linkhost_test;

namespace {

// Base options for both ends; keepaliveOptions starts from these and changes only the ping
// settings.
WebSocketOptions fastOptions() {
  WebSocketOptions o;
  o.closeTimeout = std::chrono::milliseconds(200);
  o.openTimeout = std::chrono::seconds(2);
  return o;
}

// Writes the chosen port through the reference before listening, so the caller can build a URI
// once the call returns. The reference is held across suspensions, so the caller's int must
// outlive the coroutine; callers await it at once.
asio::awaitable<std::shared_ptr<WebSocketServerHandle>> startServer(std::shared_ptr<WebSocketAppState> state,
                                                                    ForwardCallback forward, int& port,
                                                                    WebSocketOptions options = fastOptions()) {
  // Find a free port first: the record refuses port 0.
  asio::ip::tcp::acceptor probe(co_await asio::this_coro::executor, {asio::ip::make_address("127.0.0.1"), 0});
  // The system assigns the port at bind time. It has to be read while the probe is open, and the
  // probe has to be closed before the server can bind the same port.
  port = probe.local_endpoint().port();
  probe.close();
  ServerWebSocket server({}, 4, "", "127.0.0.1", port, options);
  // Preparing and listening are separate steps: becomeWebSocket gives back a callable, and
  // awaiting that callable yields the handle that tests later close.
  auto serve = server.becomeWebSocket(state, forward);
  co_return co_await serve();
}

std::string uriFor(int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/feed"; }

// Polls every 2 ms and has no time limit of its own. The condition is taken by reference, so a
// temporary made from a lambda lives only as long as the caller's full co_await expression; await
// the result directly rather than storing it.
asio::awaitable<void> waitFor(const std::function<bool()>& cond) {
  while (!cond()) co_await sleepFor(std::chrono::milliseconds(2));
}

// ---- a WebSocket end built straight on the protocol library, outside the records under test:
// it either reads all the time, which answers every ping (and counts them), echoing text when
// asked to, or never reads at all, like a peer that has stopped answering.
namespace beast = boost::beast;
using RawStream = beast::websocket::stream<beast::tcp_stream>;

// State of one raw end, shared by its streams. Set answers before a connection is adopted, since
// it is read once at that point; echo is looked at again for every message.
struct RawEnd {
  bool answers = true;
  bool echo = false;
  int pingsSeen = 0;
  std::vector<std::shared_ptr<RawStream>> streams;
};

// Beast handles incoming pings only while a read is in progress, so this endless read is what
// makes an end answer. Both pointers are taken by value to keep the end and the stream alive while
// the read is pending.
asio::awaitable<void> rawRead(std::shared_ptr<RawEnd> end, std::shared_ptr<RawStream> ws) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    // A normal close and a broken connection both arrive here as an error code, and both simply
    // end the reader.
    if (ec) co_return;
    if (end->echo) {
      // Copies the type of the received message to the outgoing one, so text goes back as text and
      // binary as binary.
      ws->text(ws->got_text());
      co_await ws->async_write(buffer.data(), asio::use_awaitable);
    }
    // async_read appends to the buffer. Without this, the echo of a second message would begin
    // with the bytes of the first.
    buffer.consume(buffer.size());
  }
}

// Takes over a stream whose handshake is complete, for the accepting and the connecting side
// alike.
void adopt(const std::shared_ptr<RawEnd>& end, const std::shared_ptr<RawStream>& ws) {
  // For an end that never reads, this is the lasting owner of the stream. Without it the socket
  // would be destroyed and the peer would see a drop instead of silence.
  end->streams.push_back(ws);
  // The end holds its streams, so a stream's callback must not hold the end.
  ws->control_callback([weak = std::weak_ptr<RawEnd>(end)](beast::websocket::frame_type kind, beast::string_view) {
    // The callback fires from within a read, so an end that does not answer also counts no pings.
    if (auto e = weak.lock(); e && kind == beast::websocket::frame_type::ping) ++e->pingsSeen;
  });
  if (end->answers) asio::co_spawn(ws->get_executor(), rawRead(end, ws), asio::detached);
}

// Accepts connections until the acceptor fails. The handshake is awaited inside the loop, so
// connections are taken on one at a time.
asio::awaitable<void> rawAccept(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, std::shared_ptr<RawEnd> end) {
  for (;;) {
    auto [ec, sock] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto ws = std::make_shared<RawStream>(std::move(sock));
    co_await ws->async_accept(asio::use_awaitable);
    adopt(end, ws);
  }
}

// Serves raw ends on a free loopback port; gives the port.
asio::awaitable<int> rawServer(std::shared_ptr<RawEnd> end) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  // This constructor opens, binds and listens, so a client may connect before the accept loop
  // first runs. Shared ownership keeps the acceptor alive in that loop after this function
  // returns.
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(ex, local);
  asio::co_spawn(ex, rawAccept(acceptor, end), asio::detached);
  co_return acceptor->local_endpoint().port();
}

// Client counterpart of rawServer: returns once the WebSocket handshake is done and the end has
// adopted the stream.
asio::awaitable<void> rawConnect(int port, std::shared_ptr<RawEnd> end) {
  auto ws = std::make_shared<RawStream>(co_await asio::this_coro::executor);
  asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  co_await beast::get_lowest_layer(*ws).async_connect(server, asio::use_awaitable);
  co_await ws->async_handshake("127.0.0.1", "/feed", asio::use_awaitable);
  adopt(end, ws);
}

WebSocketOptions keepaliveOptions(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
  WebSocketOptions o = fastOptions();
  o.pingInterval = interval;
  o.pingTimeout = timeout;
  return o;
}

}  // namespace

TEST(WebSocketServer, DefaultEchoAnswersTextAndRegistersEachClient) {
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    auto state = std::make_shared<WebSocketAppState>();
    int port = 0;
    auto handle = co_await startServer(state, {}, port);
    EXPECT_TRUE(logs.contains("Server websocket using client handler: defaultWebSocketEchoCallback"));
    auto ws = co_await openWebSocket(uriFor(port), fastOptions());
    auto& clients = *state->state->clients;
    // The client's open can finish before the server has registered the connection, so the size
    // has to be polled.
    co_await waitFor([&] { return clients.size() == 1; });

    std::string hundred(100, 'x');
    std::string euros;
    // Each euro sign takes three bytes in UTF-8, so this string has 70 characters but 210 bytes.
    for (int i = 0; i < 70; ++i) euros += "€";
    std::vector<std::string> messages = {"hello", hundred, euros};
    for (const std::string& sent : messages) {
      co_await ws->send(sent);
      auto reply = co_await ws->receive();
      EXPECT_TRUE(reply && !reply->binary);
      // The echo keeps at most 64 characters, not bytes: 100 x's come back as 64, and 70 euro
      // signs as 64 of them, which is 64 * 3 = 192 bytes. Cutting at 64 bytes would split a
      // character.
      std::string expected = "Default reply: " + (sent == "hello" ? sent : sent == hundred ? std::string(64, 'x') : euros.substr(0, 64 * 3));
      EXPECT_EQ(reply ? reply->data : "", expected);
    }
    // A normal close: "FAILED FORWARD!" then the removal line.
    co_await ws->close();
    co_await waitFor([&] { return clients.size() == 0; });
    int forward = logs.indexOf("FAILED FORWARD!"), removed = logs.indexOf("Removing websocket client...");
    EXPECT_TRUE(forward >= 0 && removed > forward);
    handle->close();
  });
}

TEST(WebSocketServer, BinaryMessageToTheEchoFailsThatConnectionOnly) {
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    auto state = std::make_shared<WebSocketAppState>();
    int port = 0;
    auto handle = co_await startServer(state, {}, port);
    auto bad = co_await openWebSocket(uriFor(port), fastOptions());
    auto good = co_await openWebSocket(uriFor(port), fastOptions());
    // The explicit length is needed because the data starts with a zero byte; built from the bare
    // literal, the string would be empty.
    co_await bad->sendBinary(std::string("\x00\x01", 2));
    EXPECT_EQ(co_await bad->receive(), std::nullopt);  // the server closed it
    EXPECT_TRUE(logs.contains("Exception while handling client message?"));
    co_await good->send(std::string("still"));
    auto reply = co_await good->receive();
    EXPECT_EQ(reply ? reply->data : "", "Default reply: still");
    // One entry left shows that the failed connection was removed while the other stayed
    // registered.
    co_await waitFor([&] { return state->state->clients->size() == 1; });
    // An abrupt drop is logged as a closed connection before the removal.
    good->abort();
    co_await waitFor([&] { return state->state->clients->size() == 0; });
    EXPECT_TRUE(logs.contains("WebSocket Client Closed Connection"));
    handle->close();
  });
}

TEST(WebSocketServer, ForwardCallbacksOfEachShapeAndTheRegistryLifecycle) {
  runAsync([&]() -> asio::awaitable<void> {
    auto state = std::make_shared<WebSocketAppState>();
    auto seen = std::make_shared<std::vector<std::string>>();
    // Asynchronous with two parameters: messages handled one at a time, in order.
    ForwardCallback slow([seen](std::shared_ptr<WebSocketAppState>, WsMessage m) -> asio::awaitable<void> {
      co_await sleepFor(std::chrono::milliseconds(5));
      seen->push_back(m.data);
    });
    EXPECT_TRUE(slow.isAsync());
    EXPECT_EQ(slow.argCount(), 2);
    int port = 0;
    auto handle = co_await startServer(state, slow, port);
    auto registry = state->state->clients;
    auto ws = co_await openWebSocket(uriFor(port), fastOptions());
    std::vector<std::string> abc = {"a", "b", "c"};
    for (const std::string& m : abc) co_await ws->send(m);
    co_await waitFor([&] { return seen->size() == 3; });
    EXPECT_EQ(*seen, (std::vector<std::string>{"a", "b", "c"}));
    // The connection is still open here, which is what makes the emptied registry below a real
    // change from one to zero.
    EXPECT_EQ(registry->size(), 1u);
    // Preparing again empties the same registry in place.
    ServerWebSocket again({}, 4, "", "127.0.0.1", port + 1);
    // The returned callable is not invoked, so preparing alone must clear the registry.
    auto unused = again.becomeWebSocket(state, slow);
    // Compares pointers: the registry object must be the same one, so references taken earlier
    // remain valid.
    EXPECT_EQ(state->state->clients, registry);
    EXPECT_EQ(registry->size(), 0u);
    co_await ws->close();
    handle->close();

    // A plain callback with three parameters gets the connection too.
    ForwardCallback plain([](std::shared_ptr<WebSocketAppState>, WsMessage m, WebSocketPtr w) {
      // A plain callback cannot await, so it starts the send as a separate coroutine on the
      // connection's executor.
      asio::co_spawn(w->executor(), w->send("plain:" + m.data), asio::detached);
    });
    EXPECT_FALSE(plain.isAsync());
    // Overwrites port, so the URI built next leads to the second server.
    auto handle2 = co_await startServer(state, plain, port);
    auto ws2 = co_await openWebSocket(uriFor(port), fastOptions());
    co_await ws2->send(std::string("z"));
    auto reply = co_await ws2->receive();
    EXPECT_EQ(reply ? reply->data : "", "plain:z");
    co_await ws2->close();
    handle2->close();
  });
}

TEST(WebSocketServer, PreconditionsAndMessageCap) {
  LogCapture logs;
  EXPECT_THROW(ServerWebSocket({}, 4, "", "127.0.0.1", 0), AssertionFailure);
  EXPECT_THROW(ServerWebSocket({}, 4, "", "", 80), AssertionFailure);
  EXPECT_THROW(ClientWebSocket(), AssertionFailure);
  runAsync([&]() -> asio::awaitable<void> {
    ServerWebSocket server({}, 4, "", "127.0.0.1", 9);
    // Listening is refused until becomeWebSocket has supplied a state and a callback.
    EXPECT_THROW(co_await server.listen(), std::logic_error);
    EXPECT_THROW(server.becomeWebSocket(nullptr), AssertionFailure);
    auto state = std::make_shared<WebSocketAppState>();
    WebSocketOptions small = fastOptions();
    // The cap is set on the server alone; the client keeps the options from fastOptions, so its
    // 2000-byte message is sent and then refused on arrival.
    small.maxMessageBytes = 1000;
    int port = 0;
    auto handle = co_await startServer(state, {}, port, small);
    auto ws = co_await openWebSocket(uriFor(port), fastOptions());
    co_await ws->send(std::string(2000, 'm'));
    bool ended = false;
    // The client may see the end as an empty result or as WebSocketClosed, depending on how the
    // connection went down; both count.
    try {
      ended = !(co_await ws->receive());
    } catch (const WebSocketClosed&) {
      ended = true;
    }
    EXPECT_TRUE(ended);
    co_await waitFor([&] { return state->state->clients->size() == 0; });
    EXPECT_TRUE(logs.contains("exceeded the locally configured limit"));
    handle->close();
  });
}

// The worker's result decides whether the loop goes on: 1, "text" and false each lead to a new
// connection, and only the boolean true ends it, on the fourth call.
TEST(WebSocketClient, ReconnectsUntilAWorkerReturnsTrue) {
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    auto state = std::make_shared<WebSocketAppState>();
    int port = 0;
    auto handle = co_await startServer(state, {}, port);
    auto results = std::make_shared<std::vector<Value>>(std::vector<Value>{1, "text", false, true});
    auto calls = std::make_shared<std::size_t>(0);
    WebSocketWorker worker = [results, calls](std::shared_ptr<WebSocketAppState>, WebSocketPtr ws) -> asio::awaitable<Value> {
      co_await ws->send(std::string("ping"));
      co_await ws->receive();
      co_return (*results)[(*calls)++];
    };
    ClientWebSocket client({}, 4, std::nullopt, uriFor(port), fastOptions());
    client.reconnectMin = std::chrono::milliseconds(10);
    auto loop = client.connect(state, worker);
    auto start = std::chrono::steady_clock::now();
    co_await loop();
    EXPECT_EQ(*calls, 4u);
    EXPECT_TRUE(logs.contains("Failed worker? 1"));
    EXPECT_TRUE(logs.contains("Returning from websocket worker..."));
    // Four calls have three pauses between them, doubling from reconnectMin: 10 + 20 + 40 = 70 ms.
    // The connections all succeed, so a successful connection alone does not reset the pause.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10 + 20 + 40));  // backoff
    handle->close();
  });
}

TEST(WebSocketClient, RefusedConnectionsRetryWithBackoffAndCancellationEndsTheLoop) {
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor probe(ex, {asio::ip::make_address("127.0.0.1"), 0});
    int port = probe.local_endpoint().port();
    probe.close();  // nothing listens there now
    ClientWebSocket client({}, 4, std::nullopt, uriFor(port), fastOptions());
    client.reconnectMin = std::chrono::milliseconds(5);
    // Doubling from 5 gives 5, 10, 20 and 40, so the fourth pause is the first to reach this
    // maximum.
    client.reconnectMax = std::chrono::milliseconds(40);
    // Returning true would end the loop, so reaching five attempts also shows that no connection
    // got as far as a worker.
    WebSocketWorker never = [](std::shared_ptr<WebSocketAppState>, WebSocketPtr) -> asio::awaitable<Value> {
      co_return true;
    };
    auto attempts = [&] {
      int n = 0;
      // The comparison adds one for each log line that contains the text and zero otherwise.
      for (const auto& l : logs.lines()) n += l.find("Connecting to:") != std::string::npos;
      return n;
    };
    asio::cancellation_signal cancel;
    bool done = false;
    std::exception_ptr failure;
    auto start = std::chrono::steady_clock::now();
    auto loop = client.becomeWebSocketClient(std::make_shared<WebSocketAppState>(), never);
    asio::co_spawn(ex, std::move(loop), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                     done = true;
                     failure = e;
                   }));
    co_await waitFor([&] { return attempts() >= 5; });
    // Four pauses lie between the first and the fifth attempt, each twice the one before (an
    // attempt that takes the longest pause itself starts again from the shortest).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 + 10 + 20 + 40));
    EXPECT_TRUE(logs.contains("Connection refused for " + uriFor(port)));
    // A spawned coroutine reacts by default only to terminal cancellation; a milder type would be
    // ignored.
    cancel.emit(asio::cancellation_type::terminal);
    // The completion handler writes to locals of this coroutine, so the body must not end before
    // it has run.
    co_await waitFor([&] { return done; });
    // Cancelled during ordinary connecting and pausing, the loop passes the cancellation on to its
    // caller instead of retrying.
    EXPECT_TRUE(isCancellation(failure));
  });
}

TEST(WebSocketKeepalive, APeerThatStopsAnsweringIsClosedOnceAPingGoesUnanswered) {
  using namespace std::chrono_literals;
  const auto options = keepaliveOptions(20ms, 150ms);
  // Each clock starts before its connection exists, so no polling delay can shorten what it sees.
  const auto earliest = options.pingInterval + options.pingTimeout;
  LogCapture logs;
  // Our server, facing a client that never reads.
  runAsync([&]() -> asio::awaitable<void> {
    auto state = std::make_shared<WebSocketAppState>();
    int port = 0;
    auto handle = co_await startServer(state, {}, port, options);
    auto silent = std::make_shared<RawEnd>();
    silent->answers = false;
    auto start = std::chrono::steady_clock::now();
    co_await rawConnect(port, silent);
    auto& clients = *state->state->clients;
    // Waiting for the entry first matters: the registry also has size zero before the client is
    // registered, so the next wait would otherwise pass at once.
    co_await waitFor([&] { return clients.size() == 1; });
    co_await waitFor([&] { return clients.size() == 0; });
    EXPECT_GE(std::chrono::steady_clock::now() - start, earliest);
    EXPECT_TRUE(logs.contains("no answer to a keepalive ping; closing"));
    EXPECT_TRUE(logs.contains("WebSocket Client Closed Connection"));
    handle->close();
  });
  // Our client, facing a server that never reads.
  runAsync([&]() -> asio::awaitable<void> {
    auto silent = std::make_shared<RawEnd>();
    silent->answers = false;
    int port = co_await rawServer(silent);
    auto start = std::chrono::steady_clock::now();
    auto ws = co_await openWebSocket(uriFor(port), options);
    // A close by our own keepalive reaches the pending receive as an exception, not as the empty
    // result that a close by the server gives.
    EXPECT_THROW(co_await ws->receive(), WebSocketClosed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, earliest);
  });
}

TEST(WebSocketKeepalive, APeerThatAnswersKeepsItsConnectionAndIsPingedEachInterval) {
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::milliseconds interval, timeout;
  } cases[] = {
      {30ms, 300ms},
      {100ms, 80ms},  // a time-out shorter than the interval: an answered ping is done with
  };
  // Longer than interval plus time-out in both cases, 330 ms and 180 ms, so a ping left unanswered
  // would have closed the connection before the checks.
  const auto idle = 420ms;
  for (const auto& tc : cases) {
    // A fresh capture for each case keeps the log checks below from seeing lines of the case
    // before.
    LogCapture logs;
    runAsync([&]() -> asio::awaitable<void> {
      auto options = keepaliveOptions(tc.interval, tc.timeout);
      // Our server with an answering client, and our client with an answering server, side by side.
      auto state = std::make_shared<WebSocketAppState>();
      int port = 0;
      auto handle = co_await startServer(state, {}, port, options);
      auto rawClient = std::make_shared<RawEnd>();
      co_await rawConnect(port, rawClient);
      auto rawServerEnd = std::make_shared<RawEnd>();
      rawServerEnd->echo = true;
      int rawPort = co_await rawServer(rawServerEnd);
      auto ws = co_await openWebSocket(uriFor(rawPort), options);

      co_await sleepFor(idle);
      EXPECT_EQ(state->state->clients->size(), 1u) << tc.interval.count();
      co_await ws->send(std::string("still there"));
      auto reply = co_await ws->receive();
      EXPECT_EQ(reply ? reply->data : "", "still there") << tc.interval.count();
      EXPECT_FALSE(logs.contains("no answer to a keepalive ping"));
      // At most one ping an interval; a busy machine may send fewer, but more than one.
      const int most = static_cast<int>(idle / tc.interval) + 1;
      for (const auto* end : {rawClient.get(), rawServerEnd.get()}) {
        EXPECT_GE(end->pingsSeen, 2) << tc.interval.count();
        EXPECT_LE(end->pingsSeen, most) << tc.interval.count();
      }
      co_await ws->close();
      handle->close();
    });
  }
}

// Once a worker ends with a closed connection, the loop pings the connection held in
// client.websocket. A failed probe costs probeFailedPause before reconnecting; an answered one
// does not.
TEST(WebSocketClient, KeepaliveProbeAfterAClosedConnectionDecidesThePause) {
  using namespace std::chrono_literals;
  enum class Target { None, Live, Stuck };
  // A live probe has limits far above the time its ping takes: a busy machine still answers
  // it in time, and a pause taken anyway is far above any reconnection.
  struct Case {
    const char* name;
    Target target;
    bool probeFails;
    std::chrono::milliseconds probeTimeout, probeFailedPause;
  } cases[] = {
      {"no connection to probe", Target::None, true, 150ms, 250ms},
      {"a live connection", Target::Live, false, 10s, 20s},
      {"a connection whose ping cannot go out in time", Target::Stuck, true, 150ms, 250ms},
  };
  for (const auto& tc : cases) {
    LogCapture logs;
    runAsync([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      // The loop's own server stops answering, so its keepalive closes every connection.
      auto silent = std::make_shared<RawEnd>();
      silent->answers = false;
      int port = co_await rawServer(silent);
      // This keepalive applies to the loop's own connections and ends the first worker's receive
      // after at least 20 + 100 = 120 ms.
      ClientWebSocket client({}, 4, std::nullopt, uriFor(port), keepaliveOptions(20ms, 100ms));
      client.probeTimeout = tc.probeTimeout;
      client.probeFailedPause = tc.probeFailedPause;

      auto state = std::make_shared<WebSocketAppState>();
      std::shared_ptr<WebSocketServerHandle> handle;
      if (tc.target == Target::Live) {
        int echoPort = 0;
        handle = co_await startServer(state, {}, echoPort);
        // The probed connection goes to a separate server that does answer, independent of the
        // silent one the loop connects to.
        client.websocket = co_await openWebSocket(uriFor(echoPort), fastOptions());
      } else if (tc.target == Target::Stuck) {
        // A send far larger than the socket buffers to a peer that never reads holds the
        // connection's write lock, so a ping waits behind it.
        client.websocket = co_await openWebSocket(uriFor(port), fastOptions());
        asio::co_spawn(ex, client.websocket->send(std::string(32 << 20, 'b')), asio::detached);
        // Gives the spawned send time to start and take the write lock before the loop begins.
        co_await sleepFor(20ms);
      }

      auto started = std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
      auto closedAt = std::make_shared<std::chrono::steady_clock::time_point>();
      WebSocketWorker worker = [started, closedAt](std::shared_ptr<WebSocketAppState>,
                                                   WebSocketPtr ws) -> asio::awaitable<Value> {
        started->push_back(std::chrono::steady_clock::now());
        // The second call only needs its start time, so it ends the loop straight away.
        if (started->size() > 1) co_return true;
        try {
          co_await ws->receive();
        } catch (const WebSocketClosed&) {
          *closedAt = std::chrono::steady_clock::now();
          // The loop has to see the closed connection itself, since that is what leads to the
          // probe.
          throw;
        }
        co_return false;
      };
      co_await client.becomeWebSocketClient(state, worker);
      // Guards the indexing below, which needs two entries.
      CO_ASSERT_EQ(started->size(), 2u);
      EXPECT_TRUE(logs.contains("WS error: "));
      // Runs from the moment the first worker saw the close to the start of the second, so it
      // covers the probe, any pause and the reconnection.
      auto gap = (*started)[1] - *closedAt;
      if (tc.probeFails) {
        // With no connection the probe fails without waiting, leaving just the 250 ms pause. A
        // stuck ping first uses up its time-out, so at least 150 + 250 = 400 ms pass.
        auto least = client.probeFailedPause + (tc.target == Target::Stuck ? client.probeTimeout : 0ms);
        EXPECT_GE(gap, least) << tc.name;
        EXPECT_TRUE(logs.contains("Keepalive probe failed")) << tc.name;
      } else {
        EXPECT_LT(gap, client.probeFailedPause) << tc.name;
        EXPECT_FALSE(logs.contains("Keepalive probe failed")) << tc.name;
      }
      // Ends the connection set up for the probe, including a large send that is still blocked;
      // the check covers a client that holds none.
      if (client.websocket) client.websocket->abort();
      if (handle) handle->close();
    });
  }
}

TEST(WebSocketClient, CancellingTheLoopWhileTheProbeRunsCountsAsAFailedProbe) {
  using namespace std::chrono_literals;
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto silent = std::make_shared<RawEnd>();
    silent->answers = false;
    int port = co_await rawServer(silent);
    ClientWebSocket client({}, 4, std::nullopt, uriFor(port), keepaliveOptions(20ms, 100ms));
    client.probeFailedPause = 50ms;
    client.probeTimeout = 24h;  // only the cancellation can end the probe
    client.websocket = co_await openWebSocket(uriFor(port), fastOptions());
    // No sleep is needed after this: the loop's own connection lasts at least 120 ms before the
    // probe, which leaves the send time to take the write lock.
    asio::co_spawn(ex, client.websocket->send(std::string(32 << 20, 'b')), asio::detached);

    auto calls = std::make_shared<int>(0);
    WebSocketWorker worker = [calls](std::shared_ptr<WebSocketAppState>, WebSocketPtr ws) -> asio::awaitable<Value> {
      if (++*calls > 1) co_return true;
      co_await ws->receive();  // ends with the keepalive's close
      co_return false;
    };
    asio::cancellation_signal cancel;
    bool done = false;
    std::exception_ptr failure;
    auto loop = client.becomeWebSocketClient(std::make_shared<WebSocketAppState>(), worker);
    asio::co_spawn(ex, std::move(loop), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                     done = true;
                     failure = e;
                   }));
    co_await waitFor([&] { return logs.contains("WS error: "); });  // the probe is waiting now
    cancel.emit(asio::cancellation_type::terminal);
    co_await waitFor([&] { return done; });
    // Unlike a cancellation during connecting, one that arrives during the probe is absorbed as a
    // failed probe, so the loop finishes without an exception.
    EXPECT_FALSE(failure);  // the loop went on and ended with the second worker
    EXPECT_EQ(*calls, 2);
    EXPECT_TRUE(logs.contains("Keepalive probe failed"));
    client.websocket->abort();
  });
}
