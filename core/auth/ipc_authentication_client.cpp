/*
 * Draws the client nonce that opens an exchange, then turns the server's challenge into a signed
 * request. The session returned by `begin` must come back to `authenticate` with the challenge
 * that answers it, since the nonce in both is compared. `authenticate` goes from plain comparisons
 * to the time rule, then the server's proof, and signs the payload last. A failed step throws, so
 * the caller gets either a complete request or none.
 */
#include "core/auth/ipc_authentication_client.h"

#include <algorithm>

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

[[noreturn]] void fail(C kind) { throw IPCAuthenticationError(kind); }

// The size test turns a shorter decoded value into invalidEncoding, so callers can rely on exactly
// 32 bytes.
Bytes decode32(std::string_view text) {
    Bytes bytes = IPCAuthenticationEncoding::decode(text, 32);
    if (bytes.size() != 32) fail(C::invalidEncoding);
    return bytes;
}

}  // namespace

IPCAuthenticationClient::IPCAuthenticationClient(SecretBytes secret, std::shared_ptr<const IPCCryptography> crypto,
                                                 std::shared_ptr<const WallClock> clock)
    : secret_(std::move(secret)), crypto_(std::move(crypto)), clock_(std::move(clock)) {
    // The parameters have been moved from by now, so the checks have to look at the members.
    if (secret_.size() != Protocol::secretBytes) fail(C::invalidSecret);
    if (!crypto_ || !clock_) fail(C::cryptoUnavailable);
}

IPCAuthenticationClientSession IPCAuthenticationClient::begin() const {
    Bytes nonce = crypto_->randomBytes(static_cast<std::int64_t>(Protocol::nonceBytes));
    if (nonce.size() != Protocol::nonceBytes) fail(C::invalidNonce);
    IPCAuthenticationClientSession session;
    // The text form is made before the raw bytes are moved into the session; the other order would
    // encode an emptied vector.
    session.request.clientNonce = IPCAuthenticationEncoding::encode(nonce);
    session.clientNonce = std::move(nonce);
    return session;
}

IPCAuthenticatedRequest IPCAuthenticationClient::authenticate(std::string_view payload, std::string_view requestId,
                                                              const IPCAuthenticationClientSession& session,
                                                              const IPCAuthChallengeResult& challenge,
                                                              std::int64_t maximumPayloadBytes) const {
    IPCAuthenticationSupport::validateRequestId(requestId);
    // Clamping comes before the cast because a negative limit cast to `size_t` would become huge
    // and let every payload through. A limit of -5 or 0 becomes 1.
    const auto bound = static_cast<std::size_t>(std::clamp<std::int64_t>(
        maximumPayloadBytes, 1, static_cast<std::int64_t>(Protocol::maxAuthenticatedPayloadBytes)));
    if (payload.size() > bound) fail(C::messageTooLarge);
    if (challenge.authenticationMethod != Protocol::method) fail(C::challengeMismatch);
    const Bytes clientNonce = decode32(challenge.clientNonce);
    const Bytes serverNonce = decode32(challenge.serverNonce);
    const Bytes applicationProof = decode32(challenge.applicationProof);
    // The text is compared as well as the bytes, so another spelling that decodes to the same
    // nonce is refused too.
    if (clientNonce != session.clientNonce || challenge.clientNonce != session.request.clientNonce) {
        fail(C::challengeMismatch);
    }
    IPCAuthenticationProofs::checkTimes(IPCAuthenticationProofs::nowMilliseconds(*clock_),
                                        challenge.issuedAtMilliseconds, challenge.expiresAtMilliseconds,
                                        futureToleranceMilliseconds);
    // The proof is recomputed from the caller's request identifier and the times received, so a
    // challenge altered in any of these fields no longer matches. This precedes the signing below,
    // so nothing is signed for a peer that has not shown the secret.
    const Bytes expected = crypto_->hmacSHA256(
        secret_.bytes(),
        IPCAuthenticationProofs::applicationProofInput(requestId, clientNonce, serverNonce,
                                                       challenge.issuedAtMilliseconds,
                                                       challenge.expiresAtMilliseconds));
    if (expected.size() != Protocol::proofBytes ||
        !IPCAuthenticationSupport::constantTimeEqual(expected, applicationProof)) {
        fail(C::invalidApplicationProof);
    }
    // The digest covers the raw payload, not the encoded text sent in the request. The server
    // hashes what it decodes, so both ends reach the same digest.
    const Bytes digest = crypto_->sha256(Bytes(payload.begin(), payload.end()));
    if (digest.size() != Protocol::digestBytes) fail(C::cryptoUnavailable);
    const Bytes requestProof = crypto_->hmacSHA256(
        secret_.bytes(),
        IPCAuthenticationProofs::requestProofInput(requestId, clientNonce, serverNonce, challenge.issuedAtMilliseconds,
                                                   challenge.expiresAtMilliseconds, digest));
    if (requestProof.size() != Protocol::proofBytes) fail(C::cryptoUnavailable);

    IPCAuthenticatedRequest request;
    request.authenticationMethod = std::string(Protocol::method);
    // Nonces and times go back exactly as received: the server finds its pending challenge by the
    // server nonce and compares the other values with what it stored.
    request.clientNonce = challenge.clientNonce;
    request.serverNonce = challenge.serverNonce;
    request.issuedAtMilliseconds = challenge.issuedAtMilliseconds;
    request.expiresAtMilliseconds = challenge.expiresAtMilliseconds;
    request.payload = IPCAuthenticationEncoding::encode(payload);
    request.requestProof = IPCAuthenticationEncoding::encode(requestProof);
    return request;
}

}  // namespace tavro
