/*
 * Draws random bytes and computes SHA-256 and HMAC-SHA256 through OpenSSL, reporting a failed
 * library call as one and the same cryptoUnavailable error.
 */
#include "core/protocol/ipc_cryptography.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/protocol/ipc_authentication_error.h"

namespace tavro {
namespace {

// The library refuses a null pointer even with a length of 0.
const unsigned char* bytesOrEmpty(const IPCCryptography::Bytes& bytes) {
    static constexpr unsigned char nothing = 0;
    return bytes.empty() ? &nothing : bytes.data();
}

[[noreturn]] void unavailable() { throw IPCAuthenticationError(IPCAuthenticationError::Case::cryptoUnavailable); }

}  // namespace

IPCCryptography::Bytes SystemIPCCryptography::randomBytes(std::int64_t count) const {
    // Tested before the casts below: a count of -1 would otherwise turn into a huge size, and the
    // upper bound keeps the int conversion exact.
    if (count < 0 || count > maxRandomBytes) unavailable();
    Bytes out(static_cast<std::size_t>(count));
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) unavailable();
    return out;
}

IPCCryptography::Bytes SystemIPCCryptography::sha256(const Bytes& data) const {
    // Room for the largest digest EVP can produce; the length it writes back, 32 for SHA-256, then
    // cuts off the unused tail.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(bytesOrEmpty(data), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) unavailable();
    digest.resize(length);
    return digest;
}

IPCCryptography::Bytes SystemIPCCryptography::hmacSHA256(const Bytes& key, const Bytes& data) const {
    Bytes mac(EVP_MAX_MD_SIZE);
    std::size_t length = 0;
    // Failure shows as a null return here, not as a status other than 1.
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, bytesOrEmpty(key), key.size(), bytesOrEmpty(data), data.size(),
                  mac.data(), mac.size(), &length) == nullptr) {
        unavailable();
    }
    mac.resize(length);
    return mac;
}

}  // namespace tavro
