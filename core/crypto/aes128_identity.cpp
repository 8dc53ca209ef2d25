#include "core/crypto/aes128_identity.h"

#include <algorithm>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/model/engine_error.h"

namespace tavro::Aes128Identity {
namespace {

// OpenSSL counts lengths in int; the cipher is fed in chunks well below that.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The library's reason code of its most recent error, or -1 when it left none.
int lastOpenSslStatus() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    return error == 0 ? -1 : ERR_GET_REASON(error);
}

[[noreturn]] void failDecrypt(int status) {
    throw EngineError::badManifest("AES-128 decrypt failed (" + std::to_string(status) + ")");
}

std::vector<std::uint8_t> runCipher(std::span<const std::uint8_t> segment,
                                    std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> iv) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
        failDecrypt(lastOpenSslStatus());
    }
    std::vector<std::uint8_t> plain(segment.size() + Aes128Limits::blockBytes);
    std::size_t written = 0;
    for (std::size_t consumed = 0; consumed < segment.size();) {
        const std::size_t chunk = std::min(kChunkBytes, segment.size() - consumed);
        int produced = 0;
        if (EVP_DecryptUpdate(ctx.get(), plain.data() + written, &produced,
                              segment.data() + consumed, static_cast<int>(chunk)) != 1) {
            failDecrypt(lastOpenSslStatus());
        }
        written += static_cast<std::size_t>(produced);
        consumed += chunk;
    }
    int produced = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &produced) != 1) {
        failDecrypt(lastOpenSslStatus());
    }
    written += static_cast<std::size_t>(produced);
    plain.resize(written);
    return plain;
}

}  // namespace

std::vector<std::uint8_t> iv(const std::optional<std::vector<std::uint8_t>>& explicitIV,
                             std::int64_t mediaSequence) {
    if (explicitIV && explicitIV->size() == Aes128Limits::blockBytes) return *explicitIV;
    std::vector<std::uint8_t> derived(Aes128Limits::blockBytes, 0);
    auto sequence = static_cast<std::uint64_t>(mediaSequence);
    for (std::size_t i = 0; i < 8; ++i) {
        derived[15 - i] = static_cast<std::uint8_t>(sequence & 0xFF);
        sequence >>= 8;
    }
    return derived;
}

std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> segment,
                                  std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> iv) {
    if (key.size() != Aes128Limits::keyBytes) {
        throw EngineError::badManifest("AES-128 key must be 16 bytes");
    }
    if (iv.size() != Aes128Limits::blockBytes) {
        throw EngineError::badManifest("AES-128 IV must be 16 bytes");
    }
    if (segment.empty() || segment.size() % Aes128Limits::blockBytes != 0 ||
        segment.size() >= Aes128Limits::maxSegmentBytesExclusive) {
        throw EngineError::badManifest("AES-128 ciphertext must contain complete 16-byte blocks");
    }
    return runCipher(segment, key, iv);
}

}  // namespace tavro::Aes128Identity
