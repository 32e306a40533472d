#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "velkit/async.hpp"
#include "velkit/errors.hpp"
#include "velkit/linkhost/net_fixture.hpp"
#include "velkit/linkhost/websocket.hpp"

using namespace velkit;
using namespace linkhost_test;

namespace {

WebSocketOptions fastOptions() {
  WebSocketOptions o;
  o.closeTimeout = std::chrono::milliseconds(200);
  o.openTimeout = std::chrono::seconds(2);
  return o;
}

asio::awaitable<std::shared_ptr<WebSocketServerHandle>> startServer(std::shared_ptr<WebSocketAppState> state,
                                                                    ForwardCallback forward, int& port,
                                                                    WebSocketOptions options = fastOptions()) {
  // Find a free port first: the record refuses port 0.
  asio::ip::tcp::acceptor probe(co_await asio::this_coro::executor, {asio::ip::make_address("127.0.0.1"), 0});
  port = probe.local_endpoint().port();
  probe.close();
  ServerWebSocket server({}, 4, "", "127.0.0.1", port, options);
  auto serve = server.becomeWebSocket(state, forward);
  co_return co_await serve();
}

std::string uriFor(int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/feed"; }

asio::awaitable<void> waitFor(const std::function<bool()>& cond) {
  while (!cond()) co_await sleepFor(std::chrono::milliseconds(2));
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
    co_await waitFor([&] { return clients.size() == 1; });

    std::string hundred(100, 'x');
    std::string euros;
    for (int i = 0; i < 70; ++i) euros += "€";
    std::vector<std::string> messages = {"hello", hundred, euros};
    for (const std::string& sent : messages) {
      co_await ws->send(sent);
      auto reply = co_await ws->receive();
      EXPECT_TRUE(reply && !reply->binary);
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
    co_await bad->sendBinary(std::string("\x00\x01", 2));
    EXPECT_EQ(co_await bad->receive(), std::nullopt);  // the server closed it
    EXPECT_TRUE(logs.contains("Exception while handling client message?"));
    co_await good->send(std::string("still"));
    auto reply = co_await good->receive();
    EXPECT_EQ(reply ? reply->data : "", "Default reply: still");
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
    EXPECT_EQ(registry->size(), 1u);
    // Preparing again empties the same registry in place.
    ServerWebSocket again({}, 4, "", "127.0.0.1", port + 1);
    auto unused = again.becomeWebSocket(state, slow);
    EXPECT_EQ(state->state->clients, registry);
    EXPECT_EQ(registry->size(), 0u);
    co_await ws->close();
    handle->close();

    // A plain callback with three parameters gets the connection too.
    ForwardCallback plain([](std::shared_ptr<WebSocketAppState>, WsMessage m, WebSocketPtr w) {
      asio::co_spawn(w->executor(), w->send("plain:" + m.data), asio::detached);
    });
    EXPECT_FALSE(plain.isAsync());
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
    EXPECT_THROW(co_await server.listen(), std::logic_error);
    EXPECT_THROW(server.becomeWebSocket(nullptr), AssertionFailure);
    auto state = std::make_shared<WebSocketAppState>();
    WebSocketOptions small = fastOptions();
    small.maxMessageBytes = 1000;
    int port = 0;
    auto handle = co_await startServer(state, {}, port, small);
    auto ws = co_await openWebSocket(uriFor(port), fastOptions());
    co_await ws->send(std::string(2000, 'm'));
    bool ended = false;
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
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10 + 20 + 40));  // backoff
    handle->close();
  });
}

TEST(WebSocketClient, RefusedConnectionsRetryWithBackoffAndCancellationEndsTheLoop) {
  LogCapture logs;
  runAsync([&]() -> asio::awaitable<void> {
    asio::ip::tcp::acceptor probe(co_await asio::this_coro::executor, {asio::ip::make_address("127.0.0.1"), 0});
    int port = probe.local_endpoint().port();
    probe.close();  // nothing listens there now
    ClientWebSocket client({}, 4, std::nullopt, uriFor(port), fastOptions());
    client.reconnectMin = std::chrono::milliseconds(5);
    client.reconnectMax = std::chrono::milliseconds(40);
    WebSocketWorker never = [](std::shared_ptr<WebSocketAppState>, WebSocketPtr) -> asio::awaitable<Value> {
      co_return true;
    };
    auto loop = client.becomeWebSocketClient(std::make_shared<WebSocketAppState>(), never);
    EXPECT_THROW(co_await velkit::linkhost_detail::timed(std::move(loop), std::chrono::milliseconds(150)), TimeoutError);
    EXPECT_TRUE(logs.contains("Connection refused for " + uriFor(port)));
    int attempts = 0;
    for (const auto& l : logs.lines()) attempts += l.find("Connecting to:") != std::string::npos;
    EXPECT_GE(attempts, 3);
    EXPECT_LE(attempts, 8);  // the pause grows: 5, 10, 20, 40, 40 ms
  });
}
