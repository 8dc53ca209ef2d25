#pragma once
// The client end of the challenge-response exchange: begins a session with a
// fresh client nonce, checks the server's challenge (its times and its
// application proof, which shows the server holds the same pairing secret)
// and signs one business message into an authenticated request. A value: it
// keeps nothing between calls; a session carries what one exchange needs.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/auth/secret_bytes.h"
#include "core/protocol/ipc_authentication_messages.h"
#include "core/protocol/ipc_cryptography.h"

namespace tavro {

class WallClock;

struct IPCAuthenticationClientSession {
    IPCAuthChallengeRequest request;       // the payload of "authChallenge"
    std::vector<std::uint8_t> clientNonce;  // the 32 raw bytes behind it

    bool operator==(const IPCAuthenticationClientSession&) const = default;
};

class IPCAuthenticationClient {
public:
    // The time rule's tolerance on the client side.
    static constexpr std::int64_t futureToleranceMilliseconds = 5'000;

    // Throws IPCAuthenticationError invalidSecret unless the secret is 32 bytes.
    IPCAuthenticationClient(SecretBytes secret, std::shared_ptr<const IPCCryptography> crypto,
                            std::shared_ptr<const WallClock> clock);

    // Throws the random source's error, or IPCAuthenticationError invalidNonce
    // when it gives other than 32 bytes.
    IPCAuthenticationClientSession begin() const;

    // The request to send in "authRequest". Throws IPCAuthenticationError:
    // invalidRequestId; messageTooLarge for a payload above the bound
    // (clamped to 1 to 750,000 bytes); challengeMismatch for another method
    // or a challenge of another session; invalidEncoding; the time rule's
    // invalidTimestamp and staleChallenge (5 s tolerance);
    // invalidApplicationProof; cryptoUnavailable for a digest or proof of the
    // wrong length. Changes nothing, so it can be repeated.
    IPCAuthenticatedRequest authenticate(std::string_view payload, std::string_view requestId,
                                         const IPCAuthenticationClientSession& session,
                                         const IPCAuthChallengeResult& challenge,
                                         std::int64_t maximumPayloadBytes) const;

private:
    SecretBytes secret_;
    std::shared_ptr<const IPCCryptography> crypto_;
    std::shared_ptr<const WallClock> clock_;
};

}  // namespace tavro
