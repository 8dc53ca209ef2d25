/*
 * Builds the byte strings that both proofs are computed over and judges a challenge's times
 * against a clock reading. Client and server call the same functions, so a change to field order
 * or widths here changes both ends together, and two builds that differ in it reject each other's
 * proofs. The two inputs share one prefix builder and differ in the domain label and in the
 * payload digest that the request input adds at the end.
 */
#include "core/auth/ipc_authentication_proofs.h"

#include <limits>

#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_authentication_protocol.h"
#include "core/protocol/ipc_authentication_support.h"
#include "core/util/clock.h"

namespace tavro {

namespace {

using Bytes = IPCAuthenticationProofs::Bytes;

// Writes the most significant byte first: 1000 is 0x3E8 and becomes 00 00 00 00 00 00 03 E8. The
// shift starts at 56 to take the top byte.
void appendTime(std::int64_t value, Bytes& buffer) {
    const auto bits = static_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) buffer.push_back(static_cast<std::uint8_t>(bits >> shift));
}

Bytes commonInput(std::string_view domain, std::string_view requestId, const Bytes& clientNonce,
                  const Bytes& serverNonce, std::int64_t issuedAt, std::int64_t expiresAt) {
    Bytes input;
    // The closing 4 + 32 leaves room for the digest field that `requestProofInput` appends later,
    // sparing a reallocation; it affects capacity, not content.
    input.reserve(4 + domain.size() + 4 + requestId.size() + 2 * (4 + 32) + 16 + 4 + 32);
    IPCAuthenticationSupport::appendField(domain, input);
    IPCAuthenticationSupport::appendField(requestId, input);
    IPCAuthenticationSupport::appendField(clientNonce, input);
    IPCAuthenticationSupport::appendField(serverNonce, input);
    appendTime(issuedAt, input);
    appendTime(expiresAt, input);
    return input;
}

[[noreturn]] void fail(IPCAuthenticationError::Case kind) { throw IPCAuthenticationError(kind); }

}  // namespace

Bytes IPCAuthenticationProofs::applicationProofInput(std::string_view requestId, const Bytes& clientNonce,
                                                     const Bytes& serverNonce, std::int64_t issuedAt,
                                                     std::int64_t expiresAt) {
    return commonInput(IPCAuthenticationProtocol::applicationDomain, requestId, clientNonce, serverNonce, issuedAt,
                       expiresAt);
}

Bytes IPCAuthenticationProofs::requestProofInput(std::string_view requestId, const Bytes& clientNonce,
                                                 const Bytes& serverNonce, std::int64_t issuedAt,
                                                 std::int64_t expiresAt, const Bytes& payloadDigest) {
    Bytes input = commonInput(IPCAuthenticationProtocol::requestDomain, requestId, clientNonce, serverNonce, issuedAt,
                              expiresAt);
    IPCAuthenticationSupport::appendField(payloadDigest, input);
    return input;
}

void IPCAuthenticationProofs::checkTimes(std::int64_t now, std::int64_t issuedAt, std::int64_t expiresAt,
                                         std::int64_t toleranceMilliseconds) {
    using C = IPCAuthenticationError::Case;
    // Guards the addition further down, since signed overflow is undefined. The negative test
    // comes first because subtracting a negative tolerance from the maximum would itself overflow.
    if (toleranceMilliseconds < 0 || now > std::numeric_limits<std::int64_t>::max() - toleranceMilliseconds) {
        fail(C::invalidTimestamp);
    }
    // With the issue time not negative and the expiry after it, the subtraction on the next line
    // cannot overflow.
    if (issuedAt < 0 || now < 0 || expiresAt <= issuedAt) fail(C::invalidTimestamp);
    if (expiresAt - issuedAt > IPCAuthenticationProtocol::challengeLifetimeMilliseconds) fail(C::invalidTimestamp);
    // With a tolerance of 5,000 and `now` at 10,000, an issue time of 15,000 passes and 15,001
    // fails. The expiry test below gets no such tolerance.
    if (now + toleranceMilliseconds < issuedAt) fail(C::invalidTimestamp);
    if (expiresAt < now) fail(C::staleChallenge);
}

std::int64_t IPCAuthenticationProofs::nowMilliseconds(const WallClock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

}  // namespace tavro
