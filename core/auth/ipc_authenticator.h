#pragma once
// The server end of the challenge-response exchange. A client asks for a
// challenge ("authChallenge"); the authenticator answers with a fresh server
// nonce, the times of the challenge and its application proof, and keeps the
// challenge pending. The client's authenticated request ("authRequest") names
// the challenge by its server nonce; verification takes the challenge out of
// the table first, so each challenge serves at most once, then checks that
// the request matches it, that it is still fresh and that the request proof
// holds, and hands back the carried business message.
//
// Bounded: the table holds at most `maxPendingChallenges` (at most 256)
// challenges; each issue first drops those that expired and, when the table
// is still over capacity, the oldest. Issuing therefore never fails for lack
// of room. Time is read from the injected wall clock, so a test moves it by
// hand.
//
// A serialised object: every operation runs under one lock, and none waits
// on anything but the cryptography provider and the clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/auth/secret_bytes.h"
#include "core/protocol/ipc_authentication_messages.h"
#include "core/protocol/ipc_cryptography.h"
#include "core/runtime/monitor.h"

namespace tavro {

class WallClock;

class IPCAuthenticator {
public:
    // Throws IPCAuthenticationError: invalidSecret for a secret of other than
    // 32 bytes; invalidTimestamp for a lifetime outside 1 ms to 30 s, a
    // future tolerance outside 0 to 5 s or a capacity outside 1 to 256.
    IPCAuthenticator(SecretBytes secret, std::shared_ptr<const IPCCryptography> crypto,
                     std::shared_ptr<const WallClock> clock, std::chrono::milliseconds challengeLifetime,
                     std::chrono::milliseconds futureTolerance, std::size_t maxPendingChallenges);

    IPCAuthenticator(const IPCAuthenticator&) = delete;
    IPCAuthenticator& operator=(const IPCAuthenticator&) = delete;

    // Throws IPCAuthenticationError (invalidRequestId, invalidEncoding of the
    // client nonce, invalidTimestamp for a negative clock or an expiry that
    // overflows, invalidNonce or cryptoUnavailable from the nonce draw,
    // cryptoUnavailable for a proof of the wrong length) or the cryptography
    // provider's own error. A failed issue records nothing.
    IPCAuthChallengeResult issueChallenge(std::string_view requestId, const IPCAuthChallengeRequest& request);

    // The carried business message's bytes. Throws IPCAuthenticationError:
    // invalidRequestId; challengeMismatch for another method or a request
    // that does not match its challenge; invalidEncoding; the unknown or
    // already spent challenge as unknownOrReplayedChallenge; the time rule's
    // invalidTimestamp and staleChallenge; invalidRequestProof. Once the
    // challenge is found it is spent, whatever the outcome. The payload bound
    // is clamped to 1 to 750,000 bytes.
    std::string verify(std::string_view requestId, const IPCAuthenticatedRequest& request,
                       std::int64_t maximumPayloadBytes);

    std::size_t pendingChallengeCount();

private:
    struct PendingChallenge {
        std::string requestId;
        std::vector<std::uint8_t> clientNonce;
        std::vector<std::uint8_t> serverNonce;
        std::int64_t issuedAt = 0;
        std::int64_t expiresAt = 0;
    };
    struct State {
        std::map<std::string, PendingChallenge> pending;  // by encoded server nonce
        std::deque<std::string> order;                     // keys, oldest issue first
    };

    std::vector<std::uint8_t> uniqueServerNonce(const State& state) const;
    static void purgeExpired(State& state, std::int64_t now);
    void evictOverflow(State& state) const;
    std::vector<std::uint8_t> proof(const std::vector<std::uint8_t>& input) const;

    SecretBytes secret_;
    std::shared_ptr<const IPCCryptography> crypto_;
    std::shared_ptr<const WallClock> clock_;
    std::int64_t challengeLifetimeMilliseconds_;
    std::int64_t futureToleranceMilliseconds_;
    std::size_t maxPendingChallenges_;
    Monitor<State> state_;
};

}  // namespace tavro
