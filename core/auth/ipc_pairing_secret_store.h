#pragma once
// The pairing secret as a platform store keeps it: 32 random bytes with a
// revision, a positive count that grows with every replacement, so that a
// client can name the secret it last saw and a stale change is refused.
// Stores hold at most one secret and change it only under the revision the
// caller expects (compare and swap), which is what keeps two processes that
// rotate at once consistent: one wins, the other is refused.

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>

#include "core/auth/secret_bytes.h"

namespace tavro {

// What a store returns; neither field is checked here.
struct IPCPairingSecretStoredValue {
    std::uint64_t revision = 0;  // valid from 1
    SecretBytes secret;          // valid at exactly 32 bytes

    // Revisions equal and secrets equal under a constant-time comparison.
    bool operator==(const IPCPairingSecretStoredValue& other) const;
    // "IPCPairingSecretStoredValue(revision: 7, secret: <redacted 32 bytes>)":
    // never a byte of the secret.
    std::string description() const;
};

std::ostream& operator<<(std::ostream& out, const IPCPairingSecretStoredValue& value);

// Equal lengths and contents; every position up to the longer length is
// visited whatever the contents. Two empty secrets are equal.
bool pairingSecretsEqual(const SecretBytes& a, const SecretBytes& b);

class IPCPairingSecretLifecycleError : public std::exception {
public:
    enum class Case {
        notFound,                // no secret where one is required
        invalidStoredRevision,   // a revision of 0, one that cannot advance or did not; a malformed stored revision
        invalidStoredSecret,     // a stored secret of other than 32 bytes
        invalidGeneratedSecret,  // the random source failed; a store handed a secret of other than 32 bytes
        conflict,                // the stored revision is not the expected one
        notCorrupt,              // a repair of a valid secret
        invalidStoreResult,      // the store's replace reported another secret than it was given
    };

    explicit IPCPairingSecretLifecycleError(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    std::string code() const;  // the case name
    std::string userMessage() const;
    const char* what() const noexcept override;
    bool operator==(const IPCPairingSecretLifecycleError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

// A platform secret store of the pairing secret. Every operation may throw
// the store's own errors.
class IPCPairingSecretStore {
public:
    virtual ~IPCPairingSecretStore() = default;

    // The stored value, or absent when nothing is stored.
    virtual std::optional<IPCPairingSecretStoredValue> load() = 0;
    // Stores the secret at revision 1 when nothing is stored and returns it;
    // when a secret is stored already, leaves it and returns that one.
    virtual IPCPairingSecretStoredValue createIfAbsent(const SecretBytes& secret) = 0;
    // Replaces the secret only while the stored revision is `expectedRevision`,
    // storing a higher revision with it; absent when no secret with that
    // revision is stored.
    virtual std::optional<IPCPairingSecretStoredValue> replace(std::uint64_t expectedRevision,
                                                              const SecretBytes& secret) = 0;
    // Deletes the secret only while its revision is `expectedRevision`; false
    // when no secret with that revision is stored.
    virtual bool remove(std::uint64_t expectedRevision) = 0;
};

}  // namespace tavro
