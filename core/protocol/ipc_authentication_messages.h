#pragma once
// The payloads of the three authentication messages: "authChallenge" (the
// client's nonce), "authChallengeResult" (the server's challenge with its
// proof) and "authRequest" (a business message carried under the challenge,
// with the client's proof). Binary fields hold their canonical base64url text.
//
// The records check nothing: their JSON form has every key required and of
// its type, other keys ignored. Lengths, alphabet, exact key sets and time
// windows are the authentication schema's; challenge, freshness and proofs
// the authenticator's.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct IPCAuthChallengeRequest {
    std::string clientNonce;

    bool operator==(const IPCAuthChallengeRequest&) const = default;
};

struct IPCAuthChallengeResult {
    std::string authenticationMethod;
    std::string clientNonce;  // exactly as the challenge request carried it
    std::string serverNonce;
    std::int64_t issuedAtMilliseconds = 0;
    std::int64_t expiresAtMilliseconds = 0;  // issue time plus the challenge lifetime
    std::string applicationProof;

    bool operator==(const IPCAuthChallengeResult&) const = default;
};

struct IPCAuthenticatedRequest {
    std::string authenticationMethod;
    std::string clientNonce;  // the five challenge fields copied from its result
    std::string serverNonce;
    std::int64_t issuedAtMilliseconds = 0;
    std::int64_t expiresAtMilliseconds = 0;
    std::string payload;  // the complete business message's JSON bytes, encoded
    std::string requestProof;

    bool operator==(const IPCAuthenticatedRequest&) const = default;
};

// Decoding throws JsonDecodeError for a missing key or a value of another type.
void to_json(nlohmann::json& j, const IPCAuthChallengeRequest& request);
void from_json(const nlohmann::json& j, IPCAuthChallengeRequest& request);
void to_json(nlohmann::json& j, const IPCAuthChallengeResult& result);
void from_json(const nlohmann::json& j, IPCAuthChallengeResult& result);
void to_json(nlohmann::json& j, const IPCAuthenticatedRequest& request);
void from_json(const nlohmann::json& j, IPCAuthenticatedRequest& request);

}  // namespace tavro
