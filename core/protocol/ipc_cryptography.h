#pragma once
// Randomness and hashing for the authentication exchange, behind an interface
// so tests can substitute a fixed source. Callers check the length of every
// result themselves and treat a wrong one as a failure, so a substitute may
// return anything.

#include <cstdint>
#include <vector>

namespace tavro {

class IPCCryptography {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~IPCCryptography() = default;
    virtual Bytes randomBytes(std::int64_t count) const = 0;
    virtual Bytes sha256(const Bytes& data) const = 0;
    virtual Bytes hmacSHA256(const Bytes& key, const Bytes& data) const = 0;
};

// OpenSSL: the system's secure generator (RAND_bytes), SHA-256 and
// HMAC-SHA256 through EVP. Keeps no state.
class SystemIPCCryptography final : public IPCCryptography {
public:
    static constexpr std::int64_t maxRandomBytes = 4096;

    // Throws IPCAuthenticationError cryptoUnavailable for a count above 4096,
    // a negative count or a failing generator; 0 gives no bytes.
    Bytes randomBytes(std::int64_t count) const override;
    // 32 bytes. Throws IPCAuthenticationError cryptoUnavailable only when the
    // library itself fails.
    Bytes sha256(const Bytes& data) const override;
    Bytes hmacSHA256(const Bytes& key, const Bytes& data) const override;
};

}  // namespace tavro
