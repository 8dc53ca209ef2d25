/*
 * Checks how a signed JSON envelope turns back into its document, and which kind of refusal each
 * sort of damage gets. The fixture owns one throw-away key and a table that accepts it. Tests take
 * a finished envelope from the key or put one together field by field, then hand it to verify,
 * mostly through failure(), which turns the thrown error into its kind. Bad size, shape or
 * encoding gives invalidEnvelope, an identifier without a usable key gives unknownKey, and a
 * well-formed signature over other bytes gives invalidSignature. The key is looked up before
 * payload and signature are decoded.
 */
#include "core/update/signed_update_envelope.h"

#include <gtest/gtest.h>

#include "core/update/app_update_client.h"
#include "core/update/helper_updater.h"
#include "core/util/base64.h"
#include "tests/support/update_signing.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Error = SignedUpdateVerificationError;
using testkit::envelopeText;
using testkit::TestSigningKey;

constexpr std::string_view kDomain = UpdateDomains::appFeed;

class SignedUpdateEnvelopeTest : public ::testing::Test {
protected:
    // Reaching the end means the envelope verified. The value returned then is only a filler:
    // ADD_FAILURE has already failed the test, even where the caller expected invalidEnvelope. The
    // message is cut to 200 bytes because some envelopes here run to tens of thousands.
    Error::Case failure(const std::string& data, const UpdateKeyTable& keys) {
        try {
            SignedUpdateEnvelope::verify(data, kDomain, keys);
        } catch (const Error& error) {
            return error.kind();
        }
        ADD_FAILURE() << "verified: " << data.substr(0, 200);
        return Error::Case::invalidEnvelope;
    }
    Error::Case failure(const std::string& data) { return failure(data, keys); }

    // A correctly signed envelope with these fields.
    std::string signedWith(const std::string& keyId, const std::string& payloadText) {
        // The signature covers the payload in its encoded form, so payloadText must already be
        // base64url text and not the document.
        const auto signature = base64::encodeURL(key.sign(SignedUpdateEnvelope::signedMessage(kDomain, keyId, payloadText)));
        return envelopeText(1, keyId, payloadText, signature);
    }

    TestSigningKey key;
    // Built from the key, so it has to stay declared after it. Without an argument, table() files
    // the key under test-key-1.
    UpdateKeyTable keys = key.table();
};

TEST_F(SignedUpdateEnvelopeTest, AGoodEnvelopeGivesExactlyTheDocument) {
    const std::string document = "{\"version\":\"1.2.0\",\"notes\":\"\xc3\xa9t\xc3\xa9\"}";
    EXPECT_EQ(SignedUpdateEnvelope::verify(key.envelope(document, kDomain), kDomain, keys), document);
    // The explicit length is needed because the first byte is zero. These bytes are neither text
    // nor JSON, so verify has to hand the document back without parsing it.
    const std::string binary("\x00\xff\x10", 3);
    EXPECT_EQ(SignedUpdateEnvelope::verify(key.envelope(binary, kDomain), kDomain, keys), binary);
}

TEST_F(SignedUpdateEnvelopeTest, SizeIsCheckedBeforeAnythingIsDecoded) {
    // Padding an otherwise valid envelope with spaces inside the object keeps it valid.
    std::string envelope = key.envelope("{}", kDomain);
    // Fills the envelope to exactly the limit, which is still accepted. The single space added
    // afterwards takes it one byte over.
    envelope.insert(1, SignedUpdateEnvelope::maxEnvelopeBytes - envelope.size(), ' ');
    ASSERT_EQ(envelope.size(), SignedUpdateEnvelope::maxEnvelopeBytes);
    EXPECT_EQ(SignedUpdateEnvelope::verify(envelope, kDomain, keys), "{}");
    envelope.insert(1, " ");
    EXPECT_EQ(failure(envelope), Error::Case::invalidEnvelope);
}

TEST_F(SignedUpdateEnvelopeTest, ShapeFaultsAreInvalidEnvelopes) {
    const std::string payload = base64::encodeURL("{}");
    const std::string signature = base64::encodeURL(std::string(64, 'x'));
    // Payload and signature are well encoded and of the right length, so each row has only its own
    // fault. If a check on the identifier went missing, the row would come back as unknownKey
    // instead, since the table holds no such key.
    const std::string cases[] = {
        "not json",
        "[]",
        envelopeText(2, "test-key-1", payload, signature),
        R"({"version":"1","keyId":"test-key-1","payload":")" + payload + R"(","signature":")" + signature + "\"}",
        R"({"version":1.5,"keyId":"test-key-1","payload":")" + payload + R"(","signature":")" + signature + "\"}",
        R"({"version":1,"keyId":"test-key-1","payload":")" + payload + "\"}",
        R"({"version":1,"keyId":null,"payload":")" + payload + R"(","signature":")" + signature + "\"}",
        envelopeText(1, "", payload, signature),
        envelopeText(1, std::string(129, 'k'), payload, signature),
        envelopeText(1, "test key", payload, signature),
        envelopeText(1, "test+key", payload, signature),
        envelopeText(1, "test-key-1\n", payload, signature),
    };
    for (const auto& text : cases) EXPECT_EQ(failure(text), Error::Case::invalidEnvelope) << text;
}

TEST_F(SignedUpdateEnvelopeTest, KeyIdentifiersUseTheirWholeAlphabetAndLength) {
    // 128 characters is the longest identifier; 129 is refused above. The second one mixes both
    // letter cases, a digit and each punctuation mark that is allowed.
    for (const std::string& keyId : {std::string(128, 'k'), std::string("Aa0._:/-z")}) {
        const UpdateKeyTable table = key.table(keyId);
        const std::string payload = base64::encodeURL("{}");
        EXPECT_EQ(SignedUpdateEnvelope::verify(signedWith(keyId, payload), kDomain, table), "{}") << keyId;
    }
}

TEST_F(SignedUpdateEnvelopeTest, UnknownKeysAreReportedWhateverElseIsWrong) {
    // Neither the payload nor the signature can be decoded here, yet the answer is unknownKey, so
    // the identifier has to be looked up first.
    const std::string junk = envelopeText(1, "someone-else", "!!!", "not base64 at all");
    EXPECT_EQ(failure(junk), Error::Case::unknownKey);
    EXPECT_EQ(failure(key.envelope("{}", kDomain), {}), Error::Case::unknownKey);
    for (std::size_t size : {31u, 33u}) {
        // Gives the real key cut to 31 bytes, or those 31 with two more added. A table entry of
        // the wrong size counts as no key at all, not as a failed signature.
        const UpdateKeyTable table{{"test-key-1", key.publicKey().substr(0, 31) + std::string(size - 31, 'x')}};
        EXPECT_EQ(failure(key.envelope("{}", kDomain), table), Error::Case::unknownKey) << size;
    }
    // An extra unknown key beside the four is fine; the envelope still has to verify.
    std::string extra = key.envelope("{}", kDomain);
    extra.insert(1, "\"comment\":\"hello\",");
    EXPECT_EQ(SignedUpdateEnvelope::verify(extra, kDomain, keys), "{}");
}

TEST_F(SignedUpdateEnvelopeTest, OnlyCanonicalUnpaddedBase64URLDecodes) {
    const std::string payload = base64::encodeURL("{}");
    const std::string good = base64::encodeURL(key.sign(SignedUpdateEnvelope::signedMessage(kDomain, "test-key-1", payload)));
    std::string nonCanonical = good;
    // 64 bytes leave four unused bits in the last character; setting one
    // gives a second text for the same bytes.
    nonCanonical.back() = good.back() == 'A' ? 'B' : static_cast<char>(good.back() + 1);
    std::string withPlus = good;
    // Plus and slash belong to the ordinary base64 alphabet; the URL form has a hyphen and an
    // underscore in their place.
    withPlus[0] = '+';
    std::string withSlash = good;
    withSlash[0] = '/';
    const std::string signatures[] = {
        good + "==", withPlus, withSlash, nonCanonical, base64::encodeURL(std::string(63, 'x')), "", good + "AAAA",
    };
    for (const auto& signature : signatures) {
        EXPECT_EQ(failure(envelopeText(1, "test-key-1", payload, signature)), Error::Case::invalidEnvelope) << signature;
    }
    EXPECT_EQ(failure(envelopeText(1, "test-key-1", "", good)), Error::Case::invalidEnvelope);
    EXPECT_EQ(failure(envelopeText(1, "test-key-1", std::string(87'385, 'A'), good)), Error::Case::invalidEnvelope);
    EXPECT_EQ(failure(envelopeText(1, "test-key-1", payload + "=", good)), Error::Case::invalidEnvelope);

    // The second argument is the most bytes the result may have. Zg holds the eight bits of f and
    // four zero bits, while Zh sets one of those four and is refused. Zm9v is three bytes against
    // a limit of two, and a fifth character alone gives six bits, too few for a byte.
    EXPECT_EQ(SignedUpdateEnvelope::decodeBase64URL("Zg", 1), "f");
    EXPECT_FALSE(SignedUpdateEnvelope::decodeBase64URL("Zh", 1).has_value());
    EXPECT_FALSE(SignedUpdateEnvelope::decodeBase64URL("Zm9v", 2).has_value());
    EXPECT_FALSE(SignedUpdateEnvelope::decodeBase64URL("Zm9vY", 9).has_value());
    EXPECT_FALSE(SignedUpdateEnvelope::decodeBase64URL("Zm 9v", 9).has_value());
}

TEST_F(SignedUpdateEnvelopeTest, ALargestPayloadStillDecodes) {
    const std::string document(SignedUpdateLimits::maxPayloadBytes, 'p');
    const std::string text = base64::encodeURL(document);
    // 87,382 characters are 21,845 full groups and two more, which makes 65,536 bytes. Two bytes
    // more give 87,384 characters, refused below although the signature is correct.
    EXPECT_EQ(text.size(), 87'382u);
    EXPECT_EQ(SignedUpdateEnvelope::verify(signedWith("test-key-1", text), kDomain, keys), document);
    const std::string tooLong = base64::encodeURL(document + "xx");
    EXPECT_EQ(failure(signedWith("test-key-1", tooLong)), Error::Case::invalidEnvelope);
}

TEST_F(SignedUpdateEnvelopeTest, SignaturesAreBoundToDomainKeyAndPayloadText) {
    const std::string payload = base64::encodeURL("{}");
    const auto signEnvelope = [&](const std::string& message) {
        return envelopeText(1, "test-key-1", payload, base64::encodeURL(key.sign(message)));
    };
    const std::string otherDomain = std::string(UpdateDomains::helperManifest);
    EXPECT_EQ(failure(signEnvelope(SignedUpdateEnvelope::signedMessage(otherDomain, "test-key-1", payload))),
              Error::Case::invalidSignature);
    // Signs the decoded document in place of its encoded text. The signature is genuine, but it
    // covers other bytes than the reader rebuilds.
    EXPECT_EQ(failure(signEnvelope(SignedUpdateEnvelope::signedMessage(kDomain, "test-key-1", "{}"))),
              Error::Case::invalidSignature);
    // A message put together by hand, with a newline after the payload. Nothing but the exact
    // bytes of signedMessage will do.
    EXPECT_EQ(failure(signEnvelope(std::string(kDomain) + "\ntest-key-1\n" + payload + "\n")),
              Error::Case::invalidSignature);
    TestSigningKey stranger;
    // The identifier is found and the key has the right size, so only the signature check itself
    // can tell the two keys apart.
    const UpdateKeyTable strangerUnderOurName = stranger.table("test-key-1");
    EXPECT_EQ(failure(key.envelope("{}", kDomain), strangerUnderOurName), Error::Case::invalidSignature);
    // The two documents' labels have the lengths their readers expect.
    EXPECT_EQ(UpdateDomains::appFeed.size(), 19u);
    EXPECT_EQ(UpdateDomains::helperManifest.size(), 24u);
}

}  // namespace
}  // namespace tavro
