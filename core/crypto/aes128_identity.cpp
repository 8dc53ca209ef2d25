#include "core/crypto/aes128_identity.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/model/engine_error.h"

namespace tavro::Aes128Identity {
namespace {

// OpenSSL counts lengths in int; the cipher is fed in chunks well below that.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// The library's reason code of its most recent error, or -1 when it left none.
int lastOpenSslStatus() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    return error == 0 ? -1 : ERR_GET_REASON(error);
}

[[noreturn]] void failDecrypt(int status) {
    throw EngineError::badManifest("AES-128 decrypt failed (" + std::to_string(status) + ")");
}

void checkInputs(std::span<const std::uint8_t> segment, std::span<const std::uint8_t> key,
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
}

// The length of the PKCS#7 padding at the end of whole decrypted blocks, or
// none when the last block does not end in valid padding.
std::optional<std::size_t> paddingLength(std::span<const std::uint8_t> blocks) {
    const std::size_t pad = blocks.back();
    if (pad == 0 || pad > Aes128Limits::blockBytes) return std::nullopt;
    const auto tail = blocks.last(pad);
    if (!std::all_of(tail.begin(), tail.end(), [pad](std::uint8_t b) { return b == pad; })) return std::nullopt;
    return pad;
}

}  // namespace

struct Decryptor::Cipher {
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* context = nullptr;

    ~Cipher() {
        EVP_CIPHER_CTX_free(context);
        EVP_CIPHER_free(cipher);
    }
};

Decryptor::Decryptor() : cipher_(std::make_unique<Cipher>()) {
    cipher_->cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    cipher_->context = EVP_CIPHER_CTX_new();
    if (!cipher_->cipher || !cipher_->context) failDecrypt(lastOpenSslStatus());
}

Decryptor::~Decryptor() = default;

std::size_t Decryptor::decrypt(std::span<const std::uint8_t> segment, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> iv, std::span<std::uint8_t> plain) {
    checkInputs(segment, key, iv);
    if (plain.size() < segment.size()) throw EngineError::badManifest("AES-128 output buffer is too short");
    const auto in = reinterpret_cast<std::uintptr_t>(segment.data());
    const auto out = reinterpret_cast<std::uintptr_t>(plain.data());
    if (in != out && out < in + segment.size() && in < out + plain.size()) {
        throw EngineError::badManifest("AES-128 output buffer overlaps the ciphertext");
    }
    EVP_CIPHER_CTX* context = cipher_->context;
    // The key schedule is made once per key; a segment under the key in use
    // only sets its IV. The padding is checked here rather than by the
    // library: without it the library writes exactly the bytes it reads,
    // which is what lets the output be the input itself.
    const bool sameKey = keyed_ && std::equal(key.begin(), key.end(), key_.begin());
    keyed_ = false;  // until the context holds the key again
    const int initialised = sameKey ? EVP_DecryptInit_ex2(context, nullptr, nullptr, iv.data(), nullptr)
                                    : EVP_DecryptInit_ex2(context, cipher_->cipher, key.data(), iv.data(), nullptr);
    if (initialised != 1 || EVP_CIPHER_CTX_set_padding(context, 0) != 1) failDecrypt(lastOpenSslStatus());
    std::copy(key.begin(), key.end(), key_.begin());
    keyed_ = true;
    std::size_t written = 0;
    for (std::size_t consumed = 0; consumed < segment.size();) {
        const std::size_t chunk = std::min(kChunkBytes, segment.size() - consumed);
        int produced = 0;
        if (EVP_DecryptUpdate(context, plain.data() + written, &produced, segment.data() + consumed,
                              static_cast<int>(chunk)) != 1) {
            failDecrypt(lastOpenSslStatus());
        }
        written += static_cast<std::size_t>(produced);
        consumed += chunk;
    }
    int produced = 0;
    if (EVP_DecryptFinal_ex(context, plain.data() + written, &produced) != 1) failDecrypt(lastOpenSslStatus());
    written += static_cast<std::size_t>(produced);
    if (written != segment.size()) failDecrypt(-1);
    const std::optional<std::size_t> pad = paddingLength(plain.first(written));
    // The library's own code for a bad padding block.
    if (!pad) failDecrypt(EVP_R_BAD_DECRYPT);
    return written - *pad;
}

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
    checkInputs(segment, key, iv);
    // A copy of the ciphertext decrypted in place: one allocation, and no
    // zero-filled buffer the cipher then overwrites.
    std::vector<std::uint8_t> plain(segment.begin(), segment.end());
    Decryptor decryptor;
    plain.resize(decryptor.decrypt(plain, key, iv, plain));
    return plain;
}

}  // namespace tavro::Aes128Identity
