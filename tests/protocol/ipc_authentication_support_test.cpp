/*
 * Pins down the pieces IPC authentication rests on: request identifier checks, length-prefixed
 * encoding, constant-time comparison, random bytes, SHA-256, HMAC and error replies. Each test
 * builds its own inputs and shares no state, so they can run in any order. Bad identifiers and bad
 * byte counts are reported by a thrown IPCAuthenticationError, which the tests catch to compare
 * its kind. The last test fixes which reply code and sentence each listed kind gives.
 */
#include "core/protocol/ipc_authentication_support.h"

#include <string>

#include <gtest/gtest.h>

#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_authentication_protocol.h"
#include "core/protocol/ipc_cryptography.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace S = IPCAuthenticationSupport;
using Bytes = std::vector<std::uint8_t>;

// Turns the throwing validator into a yes or no answer. The kind is compared in the handler, so
// each EXPECT_FALSE on this helper also covers the reason for the refusal. Another exception type
// is not caught and fails the calling test.
bool validRequestId(const std::string& id) {
    try {
        S::validateRequestId(id);
        return true;
    } catch (const IPCAuthenticationError& error) {
        EXPECT_EQ(error.kind(), IPCAuthenticationError::Case::invalidRequestId);
        return false;
    }
}

// Lengths 128 and 129 sit on either side of the upper limit. The last value ends in the two UTF-8
// bytes of an accented letter, so letters outside ASCII are refused.
TEST(IPCAuthenticationSupportTest, RequestIdentifiers) {
    EXPECT_TRUE(validRequestId("a.1:b_2-c"));
    EXPECT_TRUE(validRequestId(std::string(128, 'r')));
    EXPECT_FALSE(validRequestId(""));
    EXPECT_FALSE(validRequestId(std::string(129, 'r')));
    EXPECT_FALSE(validRequestId("a b"));
    EXPECT_FALSE(validRequestId("a/b"));
    EXPECT_FALSE(validRequestId("caf\xC3\xA9"));
}

TEST(IPCAuthenticationSupportTest, LengthPrefixedFields) {
    Bytes buffer;
    S::appendField(std::string_view("ab"), buffer);
    S::appendField(Bytes{}, buffer);
    S::appendField(std::string(300, 'x'), buffer);
    // Each field costs four length bytes plus its content, so the three fields take 6, 4 and 304
    // bytes, 314 in all. The assertion must stop the test on a shorter buffer, because the
    // iterator ranges below would run past its end.
    ASSERT_EQ(buffer.size(), 4u + 2 + 4 + 4 + 300);
    EXPECT_EQ((Bytes(buffer.begin(), buffer.begin() + 6)), (Bytes{0, 0, 0, 2, 'a', 'b'}));
    // The empty field leaves just four zero bytes. The next prefix is big-endian: 1 * 256 + 44 =
    // 300.
    EXPECT_EQ((Bytes(buffer.begin() + 6, buffer.begin() + 14)), (Bytes{0, 0, 0, 0, 0, 0, 1, 44}));
    // Fields that concatenate alike still give different buffers.
    Bytes one, two;
    S::appendField(std::string_view("ab"), one);
    S::appendField(std::string_view("c"), one);
    S::appendField(std::string_view("a"), two);
    S::appendField(std::string_view("bc"), two);
    EXPECT_NE(one, two);
}

TEST(IPCAuthenticationSupportTest, ConstantTimeEquality) {
    EXPECT_TRUE(S::constantTimeEqual(std::string_view(), std::string_view()));
    EXPECT_TRUE(S::constantTimeEqual(std::string_view("abc"), std::string_view("abc")));
    EXPECT_FALSE(S::constantTimeEqual(std::string_view("ab"), std::string_view("abc")));
    EXPECT_FALSE(S::constantTimeEqual(std::string_view("abc"), std::string_view("ab")));
    // A shorter side padded with zeros still differs by its length.
    EXPECT_FALSE(S::constantTimeEqual(std::string_view("ab\0", 3), std::string_view("ab")));
    EXPECT_FALSE(S::constantTimeEqual(std::string_view("abc"), std::string_view("abd")));
    EXPECT_FALSE(S::constantTimeEqual(Bytes(32, 1), Bytes{}));
    Bytes proof(32, 9);
    Bytes other = proof;
    // Changes 9 to 8 in the last byte alone, so a comparison that stopped early would wrongly
    // report a match.
    other.back() ^= 1;
    EXPECT_FALSE(S::constantTimeEqual(proof, other));
    EXPECT_TRUE(S::constantTimeEqual(proof, Bytes(32, 9)));
}

// Reads two digits per byte, so "ba78" gives 0xba and 0x78. Writing the bound as i + 1 keeps empty
// input from wrapping the unsigned size; an odd last digit would be dropped.
Bytes hex(std::string_view digits) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

TEST(SystemIPCCryptographyTest, RandomDigestAndMac) {
    const SystemIPCCryptography crypto;
    EXPECT_EQ(crypto.randomBytes(4096).size(), 4096u);
    EXPECT_EQ(crypto.randomBytes(0).size(), 0u);
    EXPECT_NE(crypto.randomBytes(32), crypto.randomBytes(32));
    // 4096 is the largest count accepted above, so 4097 is one too many. ADD_FAILURE is needed
    // because a call that returned normally would otherwise skip the handler and pass unnoticed.
    for (const std::int64_t count : {4097LL, -1LL}) {
        try {
            crypto.randomBytes(count);
            ADD_FAILURE() << count;
        } catch (const IPCAuthenticationError& error) {
            EXPECT_EQ(error.kind(), IPCAuthenticationError::Case::cryptoUnavailable);
            EXPECT_EQ(error.code(), "authUnavailable");
        }
    }
    // FIPS 180-4 and RFC 4231 test vectors.
    EXPECT_EQ(crypto.sha256(Bytes{'a', 'b', 'c'}),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(crypto.sha256(Bytes{}), hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const std::string data = "Hi There";
    EXPECT_EQ(crypto.hmacSHA256(Bytes(20, 0x0b), Bytes(data.begin(), data.end())),
              hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
    EXPECT_EQ(crypto.hmacSHA256(Bytes{}, Bytes{}).size(), 32u);
}

TEST(IPCAuthenticationErrorTest, ReplyCodesAndSentences) {
    using C = IPCAuthenticationError::Case;
    // Seven kinds share authDenied and one sentence, so the reply does not reveal which of those
    // checks failed. Changing a row changes what clients see.
    const struct {
        C kind;
        const char* code;
        const char* sentence;
    } cases[] = {
        {C::invalidSecret, "authDenied", "IPC authentication failed."},
        {C::invalidRequestId, "authDenied", "IPC authentication failed."},
        {C::invalidNonce, "authDenied", "IPC authentication failed."},
        {C::invalidEncoding, "authDenied", "IPC authentication failed."},
        {C::challengeMismatch, "authDenied", "IPC authentication failed."},
        {C::invalidApplicationProof, "authDenied", "IPC authentication failed."},
        {C::invalidRequestProof, "authDenied", "IPC authentication failed."},
        {C::invalidTimestamp, "authStale", "The authentication challenge has expired or has an invalid timestamp."},
        {C::staleChallenge, "authStale", "The authentication challenge has expired or has an invalid timestamp."},
        {C::unknownOrReplayedChallenge, "authReplay",
         "The authentication challenge is unknown or has already been used."},
        {C::messageTooLarge, "messageTooLarge", "The authenticated IPC payload exceeds the allowed size."},
        {C::cryptoUnavailable, "authUnavailable", "IPC authentication is not configured on this installation."},
    };
    for (const auto& c : cases) {
        const IPCAuthenticationError error(c.kind);
        EXPECT_EQ(error.code(), c.code) << error.what();
        EXPECT_EQ(error.userMessage(), c.sentence) << error.what();
    }
    // The text of what() is the kind's own name, not the client sentence. EXPECT_STREQ compares
    // characters, where EXPECT_EQ would compare two pointers.
    EXPECT_STREQ(IPCAuthenticationError(C::staleChallenge).what(), "staleChallenge");
    EXPECT_NE(IPCAuthenticationProtocol::applicationDomain, IPCAuthenticationProtocol::requestDomain);
}

}  // namespace
}  // namespace tavro
