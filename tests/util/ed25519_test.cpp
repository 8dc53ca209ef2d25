#include "core/util/ed25519.h"

#include <gtest/gtest.h>

#include "tests/support/update_signing.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(Ed25519Test, VerifiesOnlyTheSignedMessageUnderItsKey) {
    testkit::TestSigningKey key;
    testkit::TestSigningKey other;
    const std::string message = "domain\nkey\npayload";
    const std::string signature = key.sign(message);

    EXPECT_TRUE(Ed25519::verify(key.publicKey(), message, signature));
    EXPECT_FALSE(Ed25519::verify(other.publicKey(), message, signature));
    EXPECT_FALSE(Ed25519::verify(key.publicKey(), message + "\n", signature));
    std::string flipped = signature;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(Ed25519::verify(key.publicKey(), message, flipped));
    EXPECT_FALSE(Ed25519::verify(key.publicKey(), message, signature.substr(0, 63)));
    EXPECT_FALSE(Ed25519::verify(key.publicKey().substr(0, 31), message, signature));
}

TEST(Ed25519Test, OnlyThirtyTwoByteKeysAreUsable) {
    testkit::TestSigningKey key;
    EXPECT_TRUE(Ed25519::isUsablePublicKey(key.publicKey()));
    EXPECT_FALSE(Ed25519::isUsablePublicKey(key.publicKey().substr(0, 31)));
    EXPECT_FALSE(Ed25519::isUsablePublicKey(key.publicKey() + "x"));
    EXPECT_FALSE(Ed25519::isUsablePublicKey(""));
}

}  // namespace
}  // namespace tavro
