/*
 * Generates an Ed25519 key pair with OpenSSL and uses it to sign the JSON envelopes that the
 * update tests serve. The constructor makes the key once, and signing and the public key table
 * read that same key for the life of the object. An envelope is built in a fixed order: the
 * document is encoded, the signature is taken over the encoded text, and then the four fields are
 * written out. OpenSSL failures surface as std::runtime_error.
 */
#include "tests/support/update_signing.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/update/signed_update_envelope.h"
#include "core/util/base64.h"

namespace tavro::testkit {

struct TestSigningKey::Impl {
    EVP_PKEY* key = nullptr;
    ~Impl() { EVP_PKEY_free(key); }
};

TestSigningKey::TestSigningKey() : impl_(std::make_unique<Impl>()) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // Key generation stores the new key in impl_, which already owns it if a later step throws;
    // the context is freed by hand on both paths.
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &impl_->key) != 1) {
        EVP_PKEY_CTX_free(context);
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    EVP_PKEY_CTX_free(context);
}

TestSigningKey::~TestSigningKey() = default;

std::string TestSigningKey::publicKey() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(impl_->key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
        length != 32) {
        throw std::runtime_error("cannot read the public key");
    }
    return raw;
}

std::string TestSigningKey::sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes internally, so the digest argument stays null and the whole message goes
    // through the one-shot call.
    const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, impl_->key) == 1 &&
                    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length != 64) throw std::runtime_error("cannot sign");
    return signature;
}

UpdateKeyTable TestSigningKey::table(const std::string& keyId) const { return {{keyId, publicKey()}}; }

std::string TestSigningKey::envelope(std::string_view document, std::string_view domain,
                                     const std::string& keyId) const {
    const std::string payload = base64::encodeURL(document);
    // The domain and key id go into the signed message, so a signature made for one domain fails
    // under another.
    const std::string signature =
        base64::encodeURL(sign(SignedUpdateEnvelope::signedMessage(domain, keyId, payload)));
    return envelopeText(1, keyId, payload, signature);
}

std::string envelopeText(std::int64_t version, const std::string& keyId, const std::string& payload,
                         const std::string& signature) {
    nlohmann::json json = {{"version", version}, {"keyId", keyId}, {"payload", payload}, {"signature", signature}};
    return json.dump();
}

}  // namespace tavro::testkit
