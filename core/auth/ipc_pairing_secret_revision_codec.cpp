/*
 * Converts a revision to and from its stored bytes, refusing 0 in both directions.
 */
#include "core/auth/ipc_pairing_secret_revision_codec.h"

#include "core/auth/ipc_pairing_secret_store.h"

namespace tavro {

std::string IPCPairingSecretRevisionCodec::encode(std::uint64_t revision) {
    if (revision == 0) {
        throw IPCPairingSecretLifecycleError(IPCPairingSecretLifecycleError::Case::invalidStoredRevision);
    }
    std::string bytes(encodedBytes, '\0');
    for (std::size_t i = 0; i < encodedBytes; ++i) {
        // The cast keeps the low byte of the shifted value: revision 258 puts 1 at index 6 and 2
        // at index 7.
        bytes[i] = static_cast<char>(revision >> (8 * (encodedBytes - 1 - i)));
    }
    return bytes;
}

std::uint64_t IPCPairingSecretRevisionCodec::decode(std::string_view bytes) {
    // Stays 0 when the length is wrong, so one test below rejects both.
    std::uint64_t revision = 0;
    if (bytes.size() == encodedBytes) {
        for (const unsigned char byte : bytes) revision = (revision << 8) | byte;
    }
    if (revision == 0) {
        throw IPCPairingSecretLifecycleError(IPCPairingSecretLifecycleError::Case::invalidStoredRevision);
    }
    return revision;
}

}  // namespace tavro
