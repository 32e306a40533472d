/*
 * Runs the two halves of a connection's authentication, challengeSend and challengeReply, over
 * connected socket pairs and checks digests, verdicts and the errors that come out. Some tests let
 * two PickleCxn face each other through the handshake() helper; others play one side by hand, with
 * raw bytes on the far stream. The two sides take the same two steps in opposite order: the
 * connecting one sends its challenge first, the accepting one answers first. The MAC function is
 * checked against an HMAC built here out of plain BLAKE2b.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velkit/linkhost/net_fixture.hpp"
#include "velkit/async.hpp"
#include "velkit/errors.hpp"

using namespace velkit;
using namespace linkhost_test;

namespace {

std::string blake2b(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// HMAC as RFC 2104 defines it, over BLAKE2b-512 with its 128-byte block.
std::string referenceHmac(std::string key, std::string_view msg) {
  // A 200-byte key shrinks to its 64-byte digest and then gets 64 zero bytes; a 3-byte key just
  // gets 125 zeros. A key of exactly 128 bytes is used as it is.
  if (key.size() > 128) key = blake2b(key);
  key.resize(128, '\0');
  std::string ipad = key, opad = key;
  for (auto& c : ipad) c ^= 0x36;
  for (auto& c : opad) c ^= 0x5c;
  return blake2b(opad + blake2b(ipad + std::string(msg)));
}

// Runs both sides of a handshake at once; returns the failures (null when it succeeded).
struct Outcome {
  std::exception_ptr connecting, accepting;
};
asio::awaitable<Outcome> handshake(PickleCxn& connecting, PickleCxn& acceptingRef) {
  // The completion handlers capture by copy, and copying a captured reference would mean copying
  // the connection itself; a pointer avoids that.
  PickleCxn* accepting = &acceptingRef;
  auto ex = co_await asio::this_coro::executor;
  auto out = std::make_shared<Outcome>();
  auto done = std::make_shared<int>(0);
  asio::co_spawn(
      ex,
      [&]() -> asio::awaitable<void> {
        co_await connecting.challengeSend();
        co_await connecting.challengeReply();
      },
      [=](std::exception_ptr e) { out->connecting = e, ++*done; });
  asio::co_spawn(
      ex,
      [&]() -> asio::awaitable<void> {
        co_await accepting->challengeReply();
        co_await accepting->challengeSend();
      },
      [=](std::exception_ptr e) {
        out->accepting = e;
        ++*done;
        // A failed side leaves its peer waiting; the owner closes the connection.
        if (e) accepting->writer->close();
      });
  // The spawned lambdas refer to this coroutine's own variables, so it must not return before both
  // have ended. Sleeping between looks lets the loop run them.
  while (*done < 2) {
    // Covers the connecting side failing first while the accepting side still waits. It repeats on
    // each pass until the count reaches 2, so close() may be called several times.
    if (out->connecting && *done == 1) accepting->writer->close();
    co_await sleepFor(std::chrono::milliseconds(1));
  }
  co_return *out;
}

// Needs a non-null pointer, as rethrowing a null one is undefined; the caller checks that first.
std::string message(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  }
}

}  // namespace

TEST(Handshake, MacIsHmacBlake2b512OverTheRandomBytes) {
  std::string r(128, '\x5a');
  // One key of each kind: empty, shorter than the 128-byte block, and longer than it, which takes
  // the hashing path.
  for (std::string key : {std::string(), std::string("k3y"), std::string(200, 'K')}) {
    EXPECT_EQ(hmacDigest(key, r), referenceHmac(key, r)) << key.size();
    EXPECT_EQ(hmacDigest(key, r).size(), DIGEST_LEN);
  }
  // The 11 bytes of CHALLENGE plus 128 random bytes make 139; the reply is one bare 64-byte
  // digest.
  EXPECT_EQ(CHALLENGE_SEND_LEN, 139u);
  EXPECT_EQ(CHALLENGE_REPLY_LEN, 64u);
}

TEST(Handshake, MatchingKeysCompleteAndFramesFollow) {
  for (std::string key : {std::string("shared"), std::string()}) {  // an empty key is a valid key
    runAsync([key]() -> asio::awaitable<void> {
      auto c = cxnPair(co_await asio::this_coro::executor, key, key);
      auto out = co_await handshake(*c.a, *c.b);
      EXPECT_FALSE(out.connecting);
      EXPECT_FALSE(out.accepting);
      Value hello = {{"hello", 1}};
      co_await c.a->writeObj(hello);
      EXPECT_EQ(co_await c.b->readObj(), hello);
      EXPECT_EQ(c.a->reader->buffered(), 0u);
    });
  }
}

// The connecting side finds the digest made with "two" wrong, sends its failure verdict and
// throws; the accepting side throws on reading that verdict. Neither gets to its second step.
TEST(Handshake, WrongKeyFailsOnBothSidesAtTheFirstVerdict) {
  runAsync([]() -> asio::awaitable<void> {
    auto c = cxnPair(co_await asio::this_coro::executor, "one", "two");
    auto out = co_await handshake(*c.a, *c.b);
    CO_ASSERT_TRUE(out.connecting && out.accepting);
    EXPECT_THROW(std::rethrow_exception(out.connecting), AuthenticationError);
    EXPECT_EQ(message(out.connecting), "digest received didn't verify?");
    EXPECT_THROW(std::rethrow_exception(out.accepting), AuthenticationError);
    EXPECT_EQ(message(out.accepting), "digest sent was rejected");
  });
}

TEST(Handshake, ChallengeReplyRefusesMalformedAndReflectedChallenges) {
  runAsync([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [pa, pb] = streamPairs(ex);
    PickleCxn cxn(pa.reader, pa.writer, "k");
    // Full length with one wrong letter, so the prefix check has to catch it rather than a short
    // read.
    std::string bad = "#CHALLENGX#" + std::string(128, 'r');
    co_await sendRaw(*pb.writer, bad);
    try {
      co_await cxn.challengeReply();
      ADD_FAILURE() << "no failure";
    } catch (const AssertionFailure& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("message = b'#CHALLENGX#rrr")) << e.what();
    }
    EXPECT_EQ(pb.reader->buffered(), 0u);

    // An accepting side's challenge handed to an accepting side with the same key: the reply
    // is no answer, and even a welcome for it fails the handshake.
    auto c = cxnPair(ex, "k", "k");
    asio::co_spawn(
        ex,
        [b = c.b]() -> asio::awaitable<void> {
          co_await b->challengeReply();  // b accepts: it answers first, then challenges
          co_await b->challengeSend();
        },
        asio::detached);
    co_await c.a->challengeSend();
    // With its first challenge answered, b moves on to its own. Reading that raw here, instead of
    // calling challengeReply, gets it out for the relay.
    std::string challenge = co_await c.a->reader->readExactly(CHALLENGE_SEND_LEN);
    auto [px, py] = streamPairs(ex);
    PickleCxn accepting(px.reader, px.writer, "k");
    co_await sendRaw(*py.writer, challenge);
    std::string relayedReply;
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          relayedReply = co_await py.reader->readExactly(CHALLENGE_REPLY_LEN);
          co_await sendRaw(*py.writer, WELCOME);
        },
        asio::detached);
    try {
      co_await accepting.challengeReply();
      ADD_FAILURE() << "a relayed challenge was answered";
    } catch (const AuthenticationError& e) {
      EXPECT_STREQ(e.what(), "digest sent was rejected");
    }
    EXPECT_EQ(relayedReply.size(), CHALLENGE_REPLY_LEN);
    EXPECT_NE(relayedReply, hmacDigest("k", challenge.substr(CHALLENGE.size())));
    // b is still waiting for an answer to its challenge; closing this end lets that coroutine
    // finish.
    c.a->writer->close();
    // A connecting side's challenge is not guarded: both ends may live in one process.
    auto d = cxnPair(ex);
    asio::co_spawn(ex, d.a->challengeSend(), asio::detached);
    std::string other = co_await d.b->reader->readExactly(CHALLENGE_SEND_LEN);
    EXPECT_NE(other, challenge);
    auto [pz, pw] = streamPairs(ex);
    PickleCxn second(pz.reader, pz.writer, "k");
    co_await sendRaw(*pw.writer, other);
    asio::co_spawn(ex, sendRaw(*pw.writer, WELCOME), asio::detached);
    // Nobody verifies this reply, so it does not matter that d was built with another key than
    // "k"; what counts is that WELCOME is accepted this time.
    co_await second.challengeReply();
    d.b->writer->close();
  });
}

TEST(Handshake, ZeroResponseAndForeignVerdictsAreRejected) {
  runAsync([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [pa, pb] = streamPairs(ex);
    PickleCxn cxn(pa.reader, pa.writer, "k");
    // challengeSend against 64 zero bytes.
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          co_await pb.reader->readExactly(CHALLENGE_SEND_LEN);
          co_await sendRaw(*pb.writer, std::string(64, '\0'));
        },
        asio::detached);
    EXPECT_THROW(co_await cxn.challengeSend(), AuthenticationError);
    EXPECT_EQ(co_await pb.reader->readExactly(9), FAILURE);

    // challengeReply given a verdict that is not WELCOME.
    std::vector<std::string> verdicts = {std::string(FAILURE), "#WELCOMX#"};
    // One connection serves both rounds, which works because each round uses up exactly its bytes:
    // 139 in, 64 out and a 9-byte verdict.
    for (std::string verdict : verdicts) {
      co_await sendRaw(*pb.writer, std::string(CHALLENGE) + std::string(128, 'z'));
      asio::co_spawn(
          ex,
          [&, verdict]() -> asio::awaitable<void> {
            EXPECT_EQ(co_await pb.reader->readExactly(64), hmacDigest("k", std::string(128, 'z')));
            co_await sendRaw(*pb.writer, verdict);
          },
          asio::detached);
      EXPECT_THROW(co_await cxn.challengeReply(), AuthenticationError);
    }
  });
}

TEST(Handshake, PeerClosingAfterTheChallengeEndsChallengeSend) {
  runAsync([]() -> asio::awaitable<void> {
    auto [pa, pb] = streamPairs(co_await asio::this_coro::executor);
    PickleCxn cxn(pa.reader, pa.writer, "k");
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> {
          co_await pb.reader->readExactly(CHALLENGE_SEND_LEN);
          pb.writer->close();
        },
        asio::detached);
    // None of the 64 reply bytes arrive, so the read's own error comes through instead of an
    // authentication one.
    EXPECT_THROW(co_await cxn.challengeSend(), IncompleteReadError);
  });
}
