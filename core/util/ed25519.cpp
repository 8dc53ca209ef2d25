/*
 * Checks Ed25519 signatures by building an OpenSSL key from raw bytes and verifying the message in
 * a single call. Both public functions build the key through makeKey, so they accept the same
 * keys. Wrong sizes and library failures come back as false, and the owning pointers free the
 * OpenSSL objects on every return path.
 */
#include "core/util/ed25519.h"

#include <memory>

#include <openssl/evp.h>

namespace tavro::Ed25519 {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key makeKey(std::string_view publicKey) {
    if (publicKey.size() != publicKeyBytes) return nullptr;
    return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
}

}  // namespace

bool isUsablePublicKey(std::string_view publicKey) { return makeKey(publicKey) != nullptr; }

bool verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (signature.size() != signatureBytes) return false;
    const Key key = makeKey(publicKey);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context) return false;
    // Ed25519 signs the message itself, so no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // The library returns 1 only for a match, and zero or a negative number otherwise; comparing
    // with 1 keeps a negative error from converting to true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace tavro::Ed25519
