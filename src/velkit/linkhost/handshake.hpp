#pragma once
// The layout of the challenges that the accepting side of a PickleCxn handshake sends.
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
#include <cstddef>
#include <string_view>

namespace velkit {

inline constexpr std::string_view kServerChallengeLabel = "linkhost server challenge";
inline constexpr std::size_t kServerTagLen = 16;

}  // namespace velkit
