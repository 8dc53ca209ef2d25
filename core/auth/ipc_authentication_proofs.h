#pragma once
// What both ends of the challenge-response exchange compute alike: the inputs
// of the application proof (server to client) and of the request proof
// (client to server), and the rule that decides whether a challenge's times
// may be used at a clock reading.
//
// Every input opens with its own domain label, so a proof of one kind never
// stands for the other; the variable parts are length-prefixed and the two
// times follow as 8 big-endian bytes each.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavro {

class WallClock;

namespace IPCAuthenticationProofs {

using Bytes = std::vector<std::uint8_t>;

// The application domain, the request identifier, both raw nonces, the issue
// and expiry times: 133 bytes plus the identifier's.
Bytes applicationProofInput(std::string_view requestId, const Bytes& clientNonce, const Bytes& serverNonce,
                            std::int64_t issuedAt, std::int64_t expiresAt);

// The request domain, the same five parts and the SHA-256 digest of the
// payload: 165 bytes plus the identifier's.
Bytes requestProofInput(std::string_view requestId, const Bytes& clientNonce, const Bytes& serverNonce,
                        std::int64_t issuedAt, std::int64_t expiresAt, const Bytes& payloadDigest);

// Throws IPCAuthenticationError invalidTimestamp when `now` + tolerance
// overflows, either time or `now` is negative, the expiry is not after the
// issue, the span exceeds the protocol's 30 s, or the issue lies more than
// the tolerance ahead of `now`; staleChallenge when the expiry lies before
// `now` (a challenge is still good at its expiry instant).
void checkTimes(std::int64_t now, std::int64_t issuedAt, std::int64_t expiresAt, std::int64_t toleranceMilliseconds);

// The wall clock in milliseconds since the Unix epoch: the time both ends of
// one exchange read (they are different processes of one machine).
std::int64_t nowMilliseconds(const WallClock& clock);

}  // namespace IPCAuthenticationProofs

}  // namespace tavro
