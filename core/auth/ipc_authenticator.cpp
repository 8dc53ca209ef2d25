/*
 * Issues server challenges, remembers them, and accepts one signed request for each.
 * `issueChallenge` stores a pending entry under the encoded server nonce, and `verify` takes that
 * entry out before it examines the rest, so a second attempt needs a new challenge. The pending
 * map and the order queue live together behind one lock and have to change together: the map
 * answers lookups, the queue tells which challenge is oldest. Expired entries are cleared when a
 * new challenge is issued, and the oldest go when the limit is exceeded.
 */
#include "core/auth/ipc_authenticator.h"

#include <algorithm>
#include <limits>

#include "core/auth/ipc_authentication_proofs.h"
#include "core/protocol/ipc_authentication_encoding.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_authentication_protocol.h"
#include "core/protocol/ipc_authentication_support.h"

namespace tavro {

namespace {

using C = IPCAuthenticationError::Case;
using Bytes = std::vector<std::uint8_t>;
namespace Protocol = IPCAuthenticationProtocol;

// At most this many draws before concluding the random source is broken.
constexpr int maxNonceDraws = 8;

[[noreturn]] void fail(C kind) { throw IPCAuthenticationError(kind); }

// A decoded value of any other length is refused here, so nonces and proofs reach the comparisons
// with exactly 32 bytes.
Bytes decode32(std::string_view text) {
    Bytes bytes = IPCAuthenticationEncoding::decode(text, 32);
    if (bytes.size() != 32) fail(C::invalidEncoding);
    return bytes;
}

}  // namespace

IPCAuthenticator::IPCAuthenticator(SecretBytes secret, std::shared_ptr<const IPCCryptography> crypto,
                                   std::shared_ptr<const WallClock> clock, std::chrono::milliseconds challengeLifetime,
                                   std::chrono::milliseconds futureTolerance, std::size_t maxPendingChallenges)
    : secret_(std::move(secret)),
      crypto_(std::move(crypto)),
      clock_(std::move(clock)),
      challengeLifetimeMilliseconds_(challengeLifetime.count()),
      futureToleranceMilliseconds_(futureTolerance.count()),
      maxPendingChallenges_(maxPendingChallenges) {
    if (secret_.size() != Protocol::secretBytes) fail(C::invalidSecret);
    if (!crypto_ || !clock_) fail(C::cryptoUnavailable);
    // Settings may be stricter than the protocol's limits but not looser, and any setting out of
    // range is reported as invalidTimestamp, the pending limit included. A limit of at least 1
    // also keeps `evictOverflow` from dropping the challenge just issued.
    if (challengeLifetimeMilliseconds_ < 1 || challengeLifetimeMilliseconds_ > Protocol::challengeLifetimeMilliseconds ||
        futureToleranceMilliseconds_ < 0 || futureToleranceMilliseconds_ > Protocol::futureToleranceMilliseconds ||
        maxPendingChallenges_ < 1 || maxPendingChallenges_ > Protocol::maxPendingChallenges) {
        fail(C::invalidTimestamp);
    }
}

Bytes IPCAuthenticator::proof(const Bytes& input) const { return crypto_->hmacSHA256(secret_.bytes(), input); }

// Reads the pending map, so the caller must hold the lock. A repeated nonce would overwrite
// another client's pending challenge and put its key into the queue twice.
Bytes IPCAuthenticator::uniqueServerNonce(const State& state) const {
    for (int draw = 0; draw < maxNonceDraws; ++draw) {
        Bytes nonce = crypto_->randomBytes(static_cast<std::int64_t>(Protocol::nonceBytes));
        if (nonce.size() != Protocol::nonceBytes) fail(C::invalidNonce);
        if (!state.pending.contains(IPCAuthenticationEncoding::encode(nonce))) return nonce;
    }
    fail(C::cryptoUnavailable);
}

// Erases the map entry from within the queue's predicate, so both containers lose the same keys in
// one pass. An entry that expires exactly at `now` stays, in agreement with `checkTimes`, which
// still accepts it at that instant.
void IPCAuthenticator::purgeExpired(State& state, std::int64_t now) {
    std::erase_if(state.order, [&](const std::string& key) {
        const auto it = state.pending.find(key);
        if (it == state.pending.end() || it->second.expiresAt >= now) return false;
        state.pending.erase(it);
        return true;
    });
}

// Keys are appended on issue, so the front is the oldest. With a limit of 2 and A, B, C pending, A
// is dropped, and a later request for A fails as unknown. The test for an empty queue protects
// `front`, which is undefined on an empty container.
void IPCAuthenticator::evictOverflow(State& state) const {
    while (state.pending.size() > maxPendingChallenges_ && !state.order.empty()) {
        state.pending.erase(state.order.front());
        state.order.pop_front();
    }
}

IPCAuthChallengeResult IPCAuthenticator::issueChallenge(std::string_view requestId,
                                                        const IPCAuthChallengeRequest& request) {
    IPCAuthenticationSupport::validateRequestId(requestId);
    // Decoded before the lock is taken, so a malformed request neither holds up others nor changes
    // state.
    const Bytes clientNonce = decode32(request.clientNonce);
    auto state = state_.lock();
    const std::int64_t now = IPCAuthenticationProofs::nowMilliseconds(*clock_);
    if (now < 0) fail(C::invalidTimestamp);
    // Purging comes before the new entry is added, so expired challenges do not count towards the
    // limit and push out live ones. The same clock reading serves the purge and the new issue
    // time.
    purgeExpired(*state, now);
    Bytes serverNonce = uniqueServerNonce(*state);
    // Checked before the addition, because signed overflow would be undefined.
    if (now > std::numeric_limits<std::int64_t>::max() - challengeLifetimeMilliseconds_) fail(C::invalidTimestamp);
    const std::int64_t expiresAt = now + challengeLifetimeMilliseconds_;
    // Computed before anything is stored, so a failing proof leaves no pending entry behind.
    const Bytes applicationProof =
        proof(IPCAuthenticationProofs::applicationProofInput(requestId, clientNonce, serverNonce, now, expiresAt));
    if (applicationProof.size() != Protocol::proofBytes) fail(C::cryptoUnavailable);

    // The key is made before the nonce is moved into the entry. It is copied into the queue and
    // moved into the result only at the end, once the containers no longer need it.
    std::string key = IPCAuthenticationEncoding::encode(serverNonce);
    state->pending[key] = PendingChallenge{std::string(requestId), clientNonce, std::move(serverNonce), now, expiresAt};
    state->order.push_back(key);
    evictOverflow(*state);

    IPCAuthChallengeResult result;
    result.authenticationMethod = std::string(Protocol::method);
    // The nonce is echoed in the text form received, because the client compares that text as well
    // as the bytes.
    result.clientNonce = request.clientNonce;
    result.serverNonce = std::move(key);
    result.issuedAtMilliseconds = now;
    result.expiresAtMilliseconds = expiresAt;
    result.applicationProof = IPCAuthenticationEncoding::encode(applicationProof);
    return result;
}

std::string IPCAuthenticator::verify(std::string_view requestId, const IPCAuthenticatedRequest& request,
                                     std::int64_t maximumPayloadBytes) {
    IPCAuthenticationSupport::validateRequestId(requestId);
    if (request.authenticationMethod != Protocol::method) fail(C::challengeMismatch);
    const Bytes serverNonce = decode32(request.serverNonce);

    PendingChallenge challenge;
    {
        // Lookup and removal happen under one lock, so of two simultaneous requests with the same
        // nonce just one finds the entry. The scope ends before the proof work, which then runs
        // without blocking other callers.
        auto state = state_.lock();
        // Encoding the decoded bytes again yields the same key form that `issueChallenge` stored,
        // whatever spelling the request used.
        const auto it = state->pending.find(IPCAuthenticationEncoding::encode(serverNonce));
        if (it == state->pending.end()) fail(C::unknownOrReplayedChallenge);
        challenge = std::move(it->second);
        // Moving the entry's value leaves its key intact, so the key can still be used here. The
        // queue must be cleaned first, as erasing the map entry invalidates `it`.
        std::erase(state->order, it->first);
        state->pending.erase(it);
    }
    // From here the challenge is spent, whatever the outcome.
    const Bytes clientNonce = decode32(request.clientNonce);
    if (challenge.requestId != requestId || challenge.clientNonce != clientNonce ||
        challenge.serverNonce != serverNonce || challenge.issuedAt != request.issuedAtMilliseconds ||
        challenge.expiresAt != request.expiresAtMilliseconds) {
        fail(C::challengeMismatch);
    }
    // Needed although expired entries are purged: purging happens on issue, so a challenge can
    // expire and still be found here. It then fails as stale rather than unknown.
    IPCAuthenticationProofs::checkTimes(IPCAuthenticationProofs::nowMilliseconds(*clock_), challenge.issuedAt,
                                        challenge.expiresAt, futureToleranceMilliseconds_);

    // A limit of 0 or below becomes 1, and one above the protocol's maximum is lowered to it.
    const std::int64_t bound =
        std::clamp<std::int64_t>(maximumPayloadBytes, 1, static_cast<std::int64_t>(Protocol::maxAuthenticatedPayloadBytes));
    const Bytes payload = IPCAuthenticationEncoding::decode(request.payload, bound);
    const Bytes requestProof = decode32(request.requestProof);
    const Bytes digest = crypto_->sha256(payload);
    if (digest.size() != Protocol::digestBytes) fail(C::cryptoUnavailable);
    // Built from the stored challenge and the digest of the decoded payload, so the proof is tied
    // to what the server issued and to the exact bytes returned below.
    const Bytes expected = proof(IPCAuthenticationProofs::requestProofInput(
        requestId, challenge.clientNonce, challenge.serverNonce, challenge.issuedAt, challenge.expiresAt, digest));
    if (expected.size() != Protocol::proofBytes ||
        !IPCAuthenticationSupport::constantTimeEqual(expected, requestProof)) {
        fail(C::invalidRequestProof);
    }
    return std::string(payload.begin(), payload.end());
}

// May include challenges that have expired since the last one was issued, as counting does not
// purge.
std::size_t IPCAuthenticator::pendingChallengeCount() {
    return state_.with([](const State& state) { return state.pending.size(); });
}

}  // namespace tavro
