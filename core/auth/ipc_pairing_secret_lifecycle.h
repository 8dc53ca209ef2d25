#pragma once
// Reads, creates, rotates, revokes and repairs the pairing secret through a
// platform store. Every operation reads the store afresh and validates what
// it returns; a new secret is always 32 bytes from the random source; a
// rotation or repair never yields a revision at or below the one it replaced.
//
// A serialised object: its operations run one at a time, so two rotations
// through the same life cycle never interleave between their load and their
// replace. Separate processes each have their own life cycle; the store's
// conditional replace and delete keep them consistent.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "core/auth/ipc_pairing_secret_handle.h"
#include "core/auth/ipc_pairing_secret_store.h"
#include "core/protocol/ipc_cryptography.h"
#include "core/runtime/monitor.h"

namespace tavro {

struct IPCPairingSecretStatus {
    enum class Kind { ready, corrupt, missing };
    Kind kind = Kind::missing;
    std::uint64_t revision = 0;  // ready: the revision; corrupt: as stored, possibly 0

    static IPCPairingSecretStatus ready(std::uint64_t revision) { return {Kind::ready, revision}; }
    static IPCPairingSecretStatus corrupt(std::uint64_t revision) { return {Kind::corrupt, revision}; }
    static IPCPairingSecretStatus missing() { return {Kind::missing, 0}; }
    bool operator==(const IPCPairingSecretStatus&) const = default;
};

std::ostream& operator<<(std::ostream& out, const IPCPairingSecretStatus& status);

class IPCPairingSecretLifecycle {
public:
    // Only the random source of `crypto` is used.
    IPCPairingSecretLifecycle(std::shared_ptr<IPCPairingSecretStore> store,
                              std::shared_ptr<const IPCCryptography> crypto);

    IPCPairingSecretLifecycle(const IPCPairingSecretLifecycle&) = delete;
    IPCPairingSecretLifecycle& operator=(const IPCPairingSecretLifecycle&) = delete;

    // Store errors pass through every operation unchanged; nothing is retried.

    // missing, ready with the revision, or corrupt with the stored revision.
    IPCPairingSecretStatus status();
    // notFound when nothing is stored; the validation errors of a bad item.
    IPCPairingSecretHandle loadRequired();
    // The stored secret, or a new one at revision 1 when nothing is stored
    // (the secret another process created meanwhile wins). A corrupt item is
    // reported, not replaced.
    IPCPairingSecretHandle loadOrCreate();
    // A new secret under the next revision. invalidStoredRevision for an
    // expected revision of 0 or the largest one, conflict when the stored
    // revision is another, invalidGeneratedSecret, invalidStoreResult.
    IPCPairingSecretHandle rotate(std::uint64_t expectedRevision);
    // Deletes the secret under the expected revision, also a corrupt one.
    void revoke(std::uint64_t expectedRevision);
    // Replaces a corrupt secret under the expected revision; notCorrupt for a
    // valid one.
    IPCPairingSecretHandle repairCorrupt(std::uint64_t expectedRevision);

private:
    struct State {};

    SecretBytes newSecret() const;
    IPCPairingSecretHandle replaceWithNew(std::uint64_t expectedRevision);

    std::shared_ptr<IPCPairingSecretStore> store_;
    std::shared_ptr<const IPCCryptography> crypto_;
    Monitor<State> monitor_;
};

}  // namespace tavro
