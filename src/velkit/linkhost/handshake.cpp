// The mutual challenge-response handshake of a PickleCxn: HMAC-BLAKE2b-512 over 128 random
// bytes, once in each direction. An accepting side tags its challenges and refuses to answer
// tagged ones (handshake.hpp).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "velkit/errors.hpp"
#include "velkit/linkhost/detail.hpp"
#include "velkit/linkhost/handshake.hpp"
#include "velkit/linkhost/pickle_cxn.hpp"

namespace velkit {

namespace {

std::string randomBytes(std::size_t n) {
  std::string r(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(r.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes from the system's secure source");
  return r;
}

}  // namespace

namespace {

// One HMAC-BLAKE2b-512 context per thread, set up once: fetching the algorithms by name on
// every call costs more than the MAC itself.
struct MacContext {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  MacContext() {
    mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac) ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "BLAKE2B-512";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    if (!ctx || EVP_MAC_CTX_set_params(ctx, params) != 1) {
      EVP_MAC_CTX_free(ctx);
      EVP_MAC_free(mac);
      ctx = nullptr;
      mac = nullptr;
    }
  }
  ~MacContext() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
  MacContext(const MacContext&) = delete;
  MacContext& operator=(const MacContext&) = delete;
};

}  // namespace

std::string hmacDigest(std::string_view key, std::string_view data) {
  thread_local MacContext m;
  static const unsigned char kNoKey = 0;
  // An empty key is a valid HMAC key; it is passed as a zero-length buffer, never as no key.
  const unsigned char* k = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  if (!m.ctx || EVP_MAC_init(m.ctx, k, key.size(), nullptr) != 1 ||
      EVP_MAC_update(m.ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(m.ctx, out, &len, sizeof out) != 1)
    throw std::runtime_error("HMAC-BLAKE2b failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

namespace {

std::string serverTag(std::string_view key, std::string_view rest) {
  std::string input(kServerChallengeLabel);
  input += rest;
  return hmacDigest(key, input).substr(0, kServerTagLen);
}

// The 128 random bytes of an accepting side's challenge: a tag, then the 112 bytes it covers.
std::string taggedRandomBytes(std::string_view key) {
  std::string rest = randomBytes(RANDBYTES_LEN - kServerTagLen);
  return serverTag(key, rest) + rest;
}

bool carriesServerTag(std::string_view key, std::string_view r) {
  std::string expected = serverTag(key, r.substr(kServerTagLen));
  return CRYPTO_memcmp(r.data(), expected.data(), kServerTagLen) == 0;
}

}  // namespace

boost::asio::awaitable<void> PickleCxn::challengeSend() {
  if (handshakeRole_ == HandshakeRole::None) handshakeRole_ = HandshakeRole::Connecting;
  std::string r = handshakeRole_ == HandshakeRole::Accepting ? taggedRandomBytes(authKey) : randomBytes(RANDBYTES_LEN);
  writer->write(std::string(CHALLENGE) + r);
  co_await writer->drain();
  std::string expected = hmacDigest(authKey, r);
  std::string response = co_await reader->readExactly(CHALLENGE_REPLY_LEN);
  if (CRYPTO_memcmp(response.data(), expected.data(), DIGEST_LEN) == 0) {
    writer->write(WELCOME);
    co_await writer->drain();
    co_return;
  }
  writer->write(FAILURE);
  co_await writer->drain();
  throw AuthenticationError("digest received didn't verify?");
}

boost::asio::awaitable<void> PickleCxn::challengeReply() {
  if (handshakeRole_ == HandshakeRole::None) handshakeRole_ = HandshakeRole::Accepting;
  std::string message = co_await reader->readExactly(CHALLENGE_SEND_LEN);
  if (!std::string_view(message).starts_with(CHALLENGE)) throw AssertionFailure("message = " + printableBytes(message));
  std::string r = message.substr(CHALLENGE.size());
  // A challenge made by an accepting side with our key, ours or another server's, is relayed:
  // answering it would prove the key for a peer that lacks it. The refusal goes out as an
  // answer that is wrong, so the relaying peer cannot tell it from a wrong key.
  bool relayed = handshakeRole_ == HandshakeRole::Accepting && carriesServerTag(authKey, r);
  if (relayed) spdlog::warn("refusing to answer a challenge made by a server that holds our key (relayed)");
  writer->write(relayed ? randomBytes(CHALLENGE_REPLY_LEN) : hmacDigest(authKey, r));
  co_await writer->drain();
  std::string verdict = co_await reader->readExactly(WELCOME.size());
  if (relayed || verdict != WELCOME) throw AuthenticationError("digest sent was rejected");
}

HandshakeTimeoutError::HandshakeTimeoutError(double limitSeconds)
    : message_(fmt::format("handshake not finished within {} s; connection closed", limitSeconds)) {}

namespace {

boost::asio::awaitable<void> handshakeWithin(std::shared_ptr<PickleCxn> cxn, bool accepting,
                                             std::optional<double> limitSeconds) {
  std::shared_ptr<boost::asio::steady_timer> timer;
  auto expired = std::make_shared<bool>(false);
  if (limitSeconds) {
    timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                        linkhost_detail::seconds(*limitSeconds));
    // Closing the socket ends whatever read or write the handshake waits on.
    timer->async_wait([expired, writer = cxn->writer](const boost::system::error_code& ec) {
      if (ec) return;  // cancelled: the handshake ended first
      *expired = true;
      writer->close();
    });
  }
  std::exception_ptr failure;
  try {
    if (accepting) {
      co_await cxn->challengeReply();
      co_await cxn->challengeSend();
    } else {
      co_await cxn->challengeSend();
      co_await cxn->challengeReply();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (timer) timer->cancel();
  if (*expired) throw HandshakeTimeoutError(*limitSeconds);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

boost::asio::awaitable<void> acceptHandshake(std::shared_ptr<PickleCxn> cxn, std::optional<double> limitSeconds) {
  return handshakeWithin(std::move(cxn), true, limitSeconds);
}

boost::asio::awaitable<void> connectHandshake(std::shared_ptr<PickleCxn> cxn, std::optional<double> limitSeconds) {
  return handshakeWithin(std::move(cxn), false, limitSeconds);
}

}  // namespace velkit
