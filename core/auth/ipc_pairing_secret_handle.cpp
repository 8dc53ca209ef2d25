/*
 * Turns a stored value into a handle, and a handle into either end of the authentication exchange.
 * The constructor is private, so validated is where a revision and a secret from a store become a
 * handle. Both factories are const and leave the secret in place, so one handle can build several
 * clients and authenticators.
 */
#include "core/auth/ipc_pairing_secret_handle.h"

#include "core/protocol/ipc_authentication_protocol.h"

namespace tavro {

IPCPairingSecretHandle IPCPairingSecretHandle::validated(const IPCPairingSecretStoredValue& value) {
    using C = IPCPairingSecretLifecycleError::Case;
    // The revision is tested first, so revision 0 with a 5-byte secret reports
    // invalidStoredRevision.
    if (value.revision == 0) throw IPCPairingSecretLifecycleError(C::invalidStoredRevision);
    if (value.secret.size() != IPCAuthenticationProtocol::secretBytes) {
        throw IPCPairingSecretLifecycleError(C::invalidStoredSecret);
    }
    return IPCPairingSecretHandle(value.revision, value.secret);
}

IPCAuthenticationClient IPCPairingSecretHandle::makeClient(std::shared_ptr<const IPCCryptography> crypto,
                                                           std::shared_ptr<const WallClock> clock) const {
    return IPCAuthenticationClient(secret_, std::move(crypto), std::move(clock));
}

std::unique_ptr<IPCAuthenticator> IPCPairingSecretHandle::makeAuthenticator(
    std::shared_ptr<const IPCCryptography> crypto, std::shared_ptr<const WallClock> clock,
    std::chrono::milliseconds challengeLifetime, std::chrono::milliseconds futureTolerance,
    std::size_t maxPendingChallenges) const {
    return std::make_unique<IPCAuthenticator>(secret_, std::move(crypto), std::move(clock), challengeLifetime,
                                              futureTolerance, maxPendingChallenges);
}

bool IPCPairingSecretHandle::operator==(const IPCPairingSecretHandle& other) const {
    // Computed before the revisions are compared. Written inside the && below, it would be skipped
    // whenever the revisions differ, and the time taken would then depend on them.
    const bool secretsEqual = pairingSecretsEqual(secret_, other.secret_);
    return revision_ == other.revision_ && secretsEqual;
}

bool IPCPairingSecretHandle::holds(const IPCPairingSecretStoredValue& value) const {
    const bool secretsEqual = pairingSecretsEqual(secret_, value.secret);
    return revision_ == value.revision && secretsEqual;
}

std::string IPCPairingSecretHandle::description() const {
    return "IPCPairingSecretHandle(revision: " + std::to_string(revision_) + ", secret: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const IPCPairingSecretHandle& handle) {
    return out << handle.description();
}

}  // namespace tavro
