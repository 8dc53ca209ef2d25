#pragma once
// Ed25519 signature checks (RFC 8032) on OpenSSL. Keys and signatures are raw
// bytes held in std::string: a public key is 32 bytes, a signature 64.

#include <cstddef>
#include <string_view>

namespace tavro::Ed25519 {

inline constexpr std::size_t publicKeyBytes = 32;
inline constexpr std::size_t signatureBytes = 64;

// True when `publicKey` is 32 bytes that OpenSSL takes as an Ed25519 key.
bool isUsablePublicKey(std::string_view publicKey);

// True only for a signature of exactly 64 bytes, made over exactly
// `message` with the private half of `publicKey`. Any malformed input is
// simply false.
bool verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace tavro::Ed25519
