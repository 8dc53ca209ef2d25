#pragma once
// A pairing secret that passed validation (revision at least 1, exactly 32
// bytes). Outside the core only its revision is readable; the secret serves
// to build the two ends of the authentication exchange.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "core/auth/ipc_authentication_client.h"
#include "core/auth/ipc_authenticator.h"
#include "core/auth/ipc_pairing_secret_store.h"

namespace tavro {

class IPCPairingSecretHandle {
public:
    // Throws IPCPairingSecretLifecycleError invalidStoredRevision for
    // revision 0, then invalidStoredSecret for a secret of other than 32
    // bytes.
    static IPCPairingSecretHandle validated(const IPCPairingSecretStoredValue& value);

    std::uint64_t revision() const { return revision_; }

    // Throws IPCAuthenticationError invalidSecret when the secret is not 32 bytes.
    IPCAuthenticationClient makeClient(std::shared_ptr<const IPCCryptography> crypto,
                                       std::shared_ptr<const WallClock> clock) const;

    // A new authenticator over the secret, under the authenticator's own
    // checks of the secret and the three limits (none has a default).
    std::unique_ptr<IPCAuthenticator> makeAuthenticator(std::shared_ptr<const IPCCryptography> crypto,
                                                        std::shared_ptr<const WallClock> clock,
                                                        std::chrono::milliseconds challengeLifetime,
                                                        std::chrono::milliseconds futureTolerance,
                                                        std::size_t maxPendingChallenges) const;

    // Revisions equal and secrets equal in constant time.
    bool operator==(const IPCPairingSecretHandle& other) const;
    // Whether this handle holds exactly this stored value.
    bool holds(const IPCPairingSecretStoredValue& value) const;
    // "IPCPairingSecretHandle(revision: 7, secret: <redacted>)".
    std::string description() const;

private:
    IPCPairingSecretHandle(std::uint64_t revision, SecretBytes secret)
        : revision_(revision), secret_(std::move(secret)) {}

    std::uint64_t revision_;
    SecretBytes secret_;
};

std::ostream& operator<<(std::ostream& out, const IPCPairingSecretHandle& handle);

}  // namespace tavro
