#pragma once
// The vocabulary of the local protocol's challenge-response exchange, which
// both ends prove with a shared 32-byte pairing secret.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavro::IPCAuthenticationProtocol {

// The only method; the value of every "authenticationMethod" field.
inline constexpr std::string_view method = "hmac-sha256-challenge-v1";
inline constexpr std::size_t secretBytes = 32;
inline constexpr std::size_t nonceBytes = 32;   // client and server nonces
inline constexpr std::size_t digestBytes = 32;  // SHA-256 of the payload
inline constexpr std::size_t proofBytes = 32;   // HMAC-SHA256
// Longest span from a challenge's issue time to its expiry.
inline constexpr std::int64_t challengeLifetimeMilliseconds = 30'000;
// How far a challenge's issue time may lie ahead of the checking clock.
inline constexpr std::int64_t futureToleranceMilliseconds = 5'000;
inline constexpr std::size_t maxPendingChallenges = 256;
// Largest business payload of one authenticated request, before encoding.
inline constexpr std::size_t maxAuthenticatedPayloadBytes = 750'000;

// The labels that open the input of the two proofs, so a proof of one kind
// can never stand for the other. Never sent on their own; every component
// that speaks the exchange uses these same bytes.
inline constexpr std::string_view applicationDomain = "Tavro IPC hmac-sha256 application v1:";
inline constexpr std::string_view requestDomain = "Tavro IPC hmac-sha256 request v1:";
static_assert(applicationDomain.size() == 37 && requestDomain.size() == 33);

}  // namespace tavro::IPCAuthenticationProtocol
