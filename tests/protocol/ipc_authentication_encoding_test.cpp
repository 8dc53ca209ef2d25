/*
 * Checks the unpadded base64url text form in both directions, including the upper bound on decoded
 * size. Encoding is compared with known texts and then fed back through decoding, while the
 * refusal tests alter a valid text in one respect and expect the same error kind. Decoding accepts
 * exactly one spelling for a given byte string.
 */
#include "core/protocol/ipc_authentication_encoding.h"

#include <string>

#include <gtest/gtest.h>

#include "core/protocol/ipc_authentication_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace E = IPCAuthenticationEncoding;
using Bytes = E::Bytes;

// True when decoding fails with invalidEncoding. A different exception type escapes and fails the
// test.
bool refused(const std::string& text, std::int64_t bound) {
    try {
        E::decode(text, bound);
        return false;
    } catch (const IPCAuthenticationError& error) {
        EXPECT_EQ(error.kind(), IPCAuthenticationError::Case::invalidEncoding);
        return true;
    }
}

// Reproducible bytes that wrap past 255: 251, then 288 - 256 = 32, then 69.
Bytes sequence(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 251);
    return out;
}

TEST(IPCAuthenticationEncodingTest, EncodesUnpaddedBase64url) {
    EXPECT_EQ(E::encode(Bytes{}), "");
    EXPECT_EQ(E::encode(std::string("f")), "Zg");
    EXPECT_EQ(E::encode(std::string("fo")), "Zm8");
    EXPECT_EQ(E::encode(std::string("foo")), "Zm9v");
    // These 24 bits split into 62, 63, 62, 63, the two values where base64url differs from
    // standard base64.
    EXPECT_EQ(E::encode(Bytes{0xFB, 0xFF, 0xBF}), "-_-_");
    const std::string nonce = E::encode(sequence(32));
    EXPECT_EQ(nonce.size(), 43u);
    EXPECT_EQ(nonce.find_first_of("+/="), std::string::npos);
    // Covers all three remainders of n modulo 3, with the bound equal to the length, so the bound
    // is inclusive.
    for (std::size_t n = 1; n < 70; ++n) {
        const Bytes bytes = sequence(n);
        EXPECT_EQ(E::decode(E::encode(bytes), static_cast<std::int64_t>(n)), bytes) << n;
    }
}

TEST(IPCAuthenticationEncodingTest, DecodesOnlyTheCanonicalText) {
    const Bytes value = sequence(32);
    const std::string text = E::encode(value);
    EXPECT_EQ(E::decode(text, 32), value);
    EXPECT_EQ(E::decodeExact(text, 32), value);

    EXPECT_TRUE(refused(text + "A", 32));          // 44 characters: refused from the length alone
    EXPECT_TRUE(refused(text + "=", 32));          // padding
    EXPECT_TRUE(refused(E::encode(Bytes{0xFB, 0xFF, 0xBF}), 2));  // 3 bytes above a bound of 2
    std::string standard = E::encode(Bytes{0xFB, 0xFF, 0xBF});
    standard[0] = '+';
    standard[1] = '/';
    EXPECT_TRUE(refused(standard, 3));
    EXPECT_TRUE(refused("Zm9v Zg", 16));
    EXPECT_TRUE(refused("Zm9\xC3\xA9", 16));
    EXPECT_TRUE(refused("", 16));
    EXPECT_TRUE(refused("Zm9vY", 16));  // remainder 1
    EXPECT_EQ(E::decode("Zg", 16), Bytes{'f'});
    // The same byte with unused low bits set in the last character.
    EXPECT_TRUE(refused("Zh", 16));
    // Two bytes leave two spare bits in the last character. They are zero in '8' (60) but not in
    // '9' (61) or '-' (62), hence the next two refusals.
    EXPECT_EQ(E::decode("Zm8", 16), (Bytes{'f', 'o'}));
    EXPECT_TRUE(refused("Zm9", 16));
    EXPECT_TRUE(refused("Zm-", 16));
    EXPECT_TRUE(refused("Zg", -1));
    EXPECT_TRUE(refused("Zg", 0));

    // 31 bytes are not a nonce.
    const std::string short31 = E::encode(sequence(31));
    EXPECT_EQ(short31.size(), 42u);
    EXPECT_THROW(E::decodeExact(short31, 32), IPCAuthenticationError);
}

TEST(IPCAuthenticationEncodingTest, PayloadBound) {
    const std::string atBound = E::encode(std::string(750'000, 'p'));
    // 750,000 bytes make 250,000 groups of three, at four characters each.
    EXPECT_EQ(atBound.size(), 1'000'000u);
    EXPECT_EQ(E::decode(atBound, 750'000).size(), 750'000u);
    EXPECT_TRUE(refused(E::encode(std::string(750'001, 'p')), 750'000));
}

}  // namespace
}  // namespace tavro
