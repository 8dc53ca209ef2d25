/*
 * Holds the secret comparison that the stored value and the handle both use for equality, and the
 * texts of the life cycle's errors. Descriptions give the revision and at most the secret's size,
 * so they can be streamed without showing its bytes.
 */
#include "core/auth/ipc_pairing_secret_store.h"

#include <algorithm>

namespace tavro {

bool pairingSecretsEqual(const SecretBytes& a, const SecretBytes& b) {
    const auto& x = a.bytes();
    const auto& y = b.bytes();
    const std::size_t n = std::max(x.size(), y.size());
    // Different lengths leave a bit set that no later OR can clear: sizes 32 and 31 start at 63. A
    // shorter secret therefore never equals a longer one that merely ends in zeros.
    std::size_t accumulator = x.size() ^ y.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Past its end the shorter secret reads as 0, which keeps the loop in bounds up to the
        // longer length.
        const std::uint8_t left = i < x.size() ? x[i] : 0;
        const std::uint8_t right = i < y.size() ? y[i] : 0;
        accumulator |= static_cast<std::size_t>(left ^ right);
    }
    return accumulator == 0;
}

bool IPCPairingSecretStoredValue::operator==(const IPCPairingSecretStoredValue& other) const {
    const bool secretsEqual = pairingSecretsEqual(secret, other.secret);
    return revision == other.revision && secretsEqual;
}

std::string IPCPairingSecretStoredValue::description() const {
    return "IPCPairingSecretStoredValue(revision: " + std::to_string(revision) + ", secret: <redacted " +
           std::to_string(secret.size()) + " bytes>)";
}

std::ostream& operator<<(std::ostream& out, const IPCPairingSecretStoredValue& value) {
    return out << value.description();
}

std::string IPCPairingSecretLifecycleError::code() const {
    switch (kind_) {
    case Case::notFound: return "notFound";
    case Case::invalidStoredRevision: return "invalidStoredRevision";
    case Case::invalidStoredSecret: return "invalidStoredSecret";
    case Case::invalidGeneratedSecret: return "invalidGeneratedSecret";
    case Case::conflict: return "conflict";
    case Case::notCorrupt: return "notCorrupt";
    case Case::invalidStoreResult: return "invalidStoreResult";
    }
    // Reached only by a value outside the enumeration. With no default label, compilers can warn
    // when a new case is not handled here.
    return "conflict";
}

std::string IPCPairingSecretLifecycleError::userMessage() const { return what(); }

// Returns string literals, so nothing is allocated under noexcept and the pointer outlives the
// error object.
const char* IPCPairingSecretLifecycleError::what() const noexcept {
    switch (kind_) {
    case Case::notFound: return "No pairing secret is stored.";
    case Case::invalidStoredRevision: return "The stored pairing secret has an invalid revision.";
    case Case::invalidStoredSecret: return "The stored pairing secret is damaged.";
    case Case::invalidGeneratedSecret: return "A new pairing secret could not be generated.";
    case Case::conflict: return "The pairing secret changed meanwhile. Refresh and try again.";
    case Case::notCorrupt: return "The stored pairing secret is valid and needs no repair.";
    case Case::invalidStoreResult: return "The secret store did not keep the new pairing secret as given.";
    }
    return "The pairing secret changed meanwhile. Refresh and try again.";
}

}  // namespace tavro
