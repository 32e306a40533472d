#pragma once
// The two sides of the mutual handshake of a PickleCxn under a time limit, and the layout of
// the challenges an accepting side sends.
//
// The wire order is fixed: the accepting side answers the connecting side's challenge before
// the connecting side has proved anything. A peer without the key could therefore connect to
// two servers that share a key, hand the challenge of one to the other as its own and return
// the answer. To stop that, an accepting side's 128 random bytes are not all random: the first
// kServerTagLen of them are a tag of the other 112 under the key,
//
//   tag = HMAC-BLAKE2b-512(authKey, kServerChallengeLabel || rest)[0 .. kServerTagLen)
//
// and an accepting side refuses to answer a challenge whose tag verifies under its own key. It
// then sends 64 bytes that are no answer, reads the verdict and fails with AuthenticationError
// "digest sent was rejected": on the wire a refusal looks exactly like a wrong key. A
// connecting side's challenge is random through and through and fails the tag check with
// probability 1 - 2^-128, so peers that know only the wire format are answered as before. The
// tag's MAC input (25 + 112 bytes) never has the 128-byte length of an answered challenge, so
// no answer can serve as a tag, nor a tag as an answer.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velkit/async.hpp"
#include "velkit/linkhost/pickle_cxn.hpp"

namespace velkit {

inline constexpr std::string_view kServerChallengeLabel = "linkhost server challenge";
inline constexpr std::size_t kServerTagLen = 16;

// Seconds a whole handshake may take on either side, by default.
inline constexpr double kDefaultHandshakeTimeout = 10.0;

// The handshake did not finish within its time limit; the connection has been closed.
struct HandshakeTimeoutError : TimeoutError {
  explicit HandshakeTimeoutError(double limitSeconds);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The accepting side's steps (challengeReply, then challengeSend) and the connecting side's
// (challengeSend, then challengeReply), each within `limitSeconds` for the whole handshake
// (none: no limit). When the limit passes first, the connection's writer is closed, which ends
// the read or write the handshake waits on, and HandshakeTimeoutError is thrown. A deadline
// for the whole exchange, not for each read: a peer that trickles bytes gains nothing.
boost::asio::awaitable<void> acceptHandshake(std::shared_ptr<PickleCxn> cxn,
                                             std::optional<double> limitSeconds = kDefaultHandshakeTimeout);
boost::asio::awaitable<void> connectHandshake(std::shared_ptr<PickleCxn> cxn,
                                              std::optional<double> limitSeconds = kDefaultHandshakeTimeout);

}  // namespace velkit
