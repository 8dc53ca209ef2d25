/*
 * Each public operation takes the monitor, loads the stored value and then decides, so the
 * decision and any write that follows belong to one locked stretch. Creation, rotation and repair
 * draw a secret through newSecret, and the last two share replaceWithNew. The lock covers this
 * object alone; against other processes the expected revision goes along with each replace or
 * delete, and the store's refusal becomes conflict.
 */
#include "core/auth/ipc_pairing_secret_lifecycle.h"

#include <limits>

#include "core/protocol/ipc_authentication_protocol.h"

namespace tavro {

namespace {

using C = IPCPairingSecretLifecycleError::Case;

[[noreturn]] void fail(C kind) { throw IPCPairingSecretLifecycleError(kind); }

constexpr std::uint64_t largestRevision = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::ostream& operator<<(std::ostream& out, const IPCPairingSecretStatus& status) {
    switch (status.kind) {
    case IPCPairingSecretStatus::Kind::ready: return out << "ready(" << status.revision << ")";
    case IPCPairingSecretStatus::Kind::corrupt: return out << "corrupt(" << status.revision << ")";
    case IPCPairingSecretStatus::Kind::missing: return out << "missing";
    }
    return out;
}

IPCPairingSecretLifecycle::IPCPairingSecretLifecycle(std::shared_ptr<IPCPairingSecretStore> store,
                                                     std::shared_ptr<const IPCCryptography> crypto)
    : store_(std::move(store)), crypto_(std::move(crypto)) {}

SecretBytes IPCPairingSecretLifecycle::newSecret() const {
    std::vector<std::uint8_t> bytes;
    // Whatever the random source throws is reported as one error case; the size check below covers
    // a source that returns the wrong number of bytes without throwing.
    try {
        bytes = crypto_->randomBytes(static_cast<std::int64_t>(IPCAuthenticationProtocol::secretBytes));
    } catch (...) {
        fail(C::invalidGeneratedSecret);
    }
    SecretBytes secret(std::move(bytes));
    if (secret.size() != IPCAuthenticationProtocol::secretBytes) fail(C::invalidGeneratedSecret);
    return secret;
}

IPCPairingSecretStatus IPCPairingSecretLifecycle::status() {
    auto serial = monitor_.lock();
    const auto stored = store_->load();
    if (!stored) return IPCPairingSecretStatus::missing();
    try {
        return IPCPairingSecretStatus::ready(IPCPairingSecretHandle::validated(*stored).revision());
    } catch (const IPCPairingSecretLifecycleError&) {
        return IPCPairingSecretStatus::corrupt(stored->revision);
    }
}

IPCPairingSecretHandle IPCPairingSecretLifecycle::loadRequired() {
    auto serial = monitor_.lock();
    const auto stored = store_->load();
    if (!stored) fail(C::notFound);
    return IPCPairingSecretHandle::validated(*stored);
}

IPCPairingSecretHandle IPCPairingSecretLifecycle::loadOrCreate() {
    auto serial = monitor_.lock();
    if (const auto stored = store_->load()) return IPCPairingSecretHandle::validated(*stored);
    const SecretBytes secret = newSecret();
    // The handle is built from what the store returned, not from the local secret, because the two
    // differ when another process created one after the load above.
    return IPCPairingSecretHandle::validated(store_->createIfAbsent(secret));
}

// Called with the monitor already held and the stored revision already matched.
IPCPairingSecretHandle IPCPairingSecretLifecycle::replaceWithNew(std::uint64_t expectedRevision) {
    // No higher revision exists above 18446744073709551615, so this is refused before a secret is
    // drawn or the store is touched.
    if (expectedRevision == largestRevision) fail(C::invalidStoredRevision);
    const SecretBytes secret = newSecret();
    const auto replaced = store_->replace(expectedRevision, secret);
    if (!replaced) fail(C::conflict);
    // A jump is accepted: replacing revision 7 may yield 8 or 12, but not 7 or 6. The store has
    // already reported its write by now, so a failure from here on does not undo it.
    if (replaced->revision <= expectedRevision) fail(C::invalidStoredRevision);
    if (!pairingSecretsEqual(replaced->secret, secret)) fail(C::invalidStoreResult);
    return IPCPairingSecretHandle::validated(*replaced);
}

IPCPairingSecretHandle IPCPairingSecretLifecycle::rotate(std::uint64_t expectedRevision) {
    if (expectedRevision == 0) fail(C::invalidStoredRevision);
    auto serial = monitor_.lock();
    const auto stored = store_->load();
    if (!stored) fail(C::notFound);
    (void)IPCPairingSecretHandle::validated(*stored);
    // Comes after validation, so a corrupt item reports its own error even to a caller whose
    // revision is stale.
    if (stored->revision != expectedRevision) fail(C::conflict);
    return replaceWithNew(expectedRevision);
}

void IPCPairingSecretLifecycle::revoke(std::uint64_t expectedRevision) {
    if (expectedRevision == 0) fail(C::invalidStoredRevision);
    auto serial = monitor_.lock();
    const auto stored = store_->load();
    if (!stored) fail(C::notFound);
    // The secret's length is not looked at, which is what lets a damaged secret be revoked.
    if (stored->revision == 0) fail(C::invalidStoredRevision);
    if (stored->revision != expectedRevision) fail(C::conflict);
    if (!store_->remove(expectedRevision)) fail(C::conflict);
}

IPCPairingSecretHandle IPCPairingSecretLifecycle::repairCorrupt(std::uint64_t expectedRevision) {
    if (expectedRevision == 0) fail(C::invalidStoredRevision);
    auto serial = monitor_.lock();
    const auto stored = store_->load();
    if (!stored) fail(C::notFound);
    if (stored->revision == 0) fail(C::invalidStoredRevision);
    if (stored->revision != expectedRevision) fail(C::conflict);
    bool valid = true;
    try {
        (void)IPCPairingSecretHandle::validated(*stored);
    } catch (const IPCPairingSecretLifecycleError&) {
        valid = false;
    }
    // Raised outside the try, because the catch above takes the same exception type and would
    // swallow notCorrupt. With revision 0 refused earlier, only a secret of the wrong length, say
    // 31 bytes, gets past this line.
    if (valid) fail(C::notCorrupt);
    return replaceWithNew(expectedRevision);
}

}  // namespace tavro
