#pragma once
// Signing for the update tests: an Ed25519 key pair made fresh at run time
// (no private key is ever part of the repository) and the envelopes the
// update service would publish.

#include <memory>
#include <string>
#include <string_view>

#include "core/update/update_signing_keys.h"

namespace tavro::testkit {

class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    // The 32 raw bytes of the public half.
    std::string publicKey() const;
    // The 64-byte signature of `message`.
    std::string sign(std::string_view message) const;
    // A table trusting this key under `keyId`.
    UpdateKeyTable table(const std::string& keyId = "test-key-1") const;

    // The envelope text of `document` signed under `domain`.
    std::string envelope(std::string_view document, std::string_view domain,
                         const std::string& keyId = "test-key-1") const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An envelope object with the given fields, written as JSON.
std::string envelopeText(std::int64_t version, const std::string& keyId, const std::string& payload,
                         const std::string& signature);

}  // namespace tavro::testkit
