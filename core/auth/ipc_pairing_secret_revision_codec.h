#pragma once
// A pairing-secret revision as the secret store's generic attribute holds
// it: exactly 8 bytes, the unsigned 64-bit value most significant byte
// first. Revision 1 is 00 00 00 00 00 00 00 01.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::IPCPairingSecretRevisionCodec {

inline constexpr std::size_t encodedBytes = 8;

// Throws IPCPairingSecretLifecycleError invalidStoredRevision for revision 0.
std::string encode(std::uint64_t revision);

// Throws IPCPairingSecretLifecycleError invalidStoredRevision for other than
// 8 bytes or the value 0.
std::uint64_t decode(std::string_view bytes);

}  // namespace tavro::IPCPairingSecretRevisionCodec
