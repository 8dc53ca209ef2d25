// The two authentication messages on the real decoding path: what each
// valid and refused message gets back.

#include "core/protocol/ipc_authentication_schema.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/protocol/ipc_authentication_encoding.h"
#include "core/protocol/message_codec.h"
#include "tests/protocol/reply_outcome.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Json = nlohmann::json;
using namespace protocol_test;
namespace E = IPCAuthenticationEncoding;

// 32 bytes encode to 43 characters, the size the schema demands of nonces and proofs. The content
// is arbitrary.
const std::string kNonce = E::encode(std::string(32, 'n'));
const std::string kProof = E::encode(std::string(32, 'p'));

// A valid challenge. Tests derive their cases from it by changing a key or two, so a refusal can
// be traced to that change.
Json challenge() {
    return Json{{"type", "authChallenge"}, {"protocolVersion", 2}, {"requestId", "a-1"}, {"clientNonce", kNonce}};
}

// A valid request whose expiry lies exactly 30,000 ms after its issue time, the longest window
// allowed. Both nonces are the same and the proof is not computed from anything, which is enough
// because these tests look at form only. The payload is itself an encoded JSON message.
Json request() {
    return Json{{"type", "authRequest"},
                {"protocolVersion", 2},
                {"requestId", "a-2"},
                {"authenticationMethod", "hmac-sha256-challenge-v1"},
                {"clientNonce", kNonce},
                {"serverNonce", kNonce},
                {"issuedAtMilliseconds", 1'700'000'000'000},
                {"expiresAtMilliseconds", 1'700'000'030'000},
                {"payload", E::encode(std::string(R"({"type":"listJobs","protocolVersion":2,"requestId":"a-2"})"))},
                {"requestProof", kProof}};
}

// Takes the message by value, so the caller's object stays unchanged and calls can be nested. A
// key that is absent is added, which is how the unknown-key cases are made.
Json with(Json message, const char* key, Json value) {
    message[key] = std::move(value);
    return message;
}

Json without(Json message, const char* key) {
    message.erase(key);
    return message;
}

struct Case {
    Json message;
    Outcome expected;
};

// Runs each message twice: as serialized text through the envelope decoder, then as a JSON value
// directly through the schema, expecting the same outcome. A case expecting the generic "Invalid
// IPC message." with code malformed is checked through the decoder only.
void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump().substr(0, 200));
        EXPECT_EQ(outcomeOf([&] { MessageCodec::decodeInboundEnvelope(c.message.dump()); }), c.expected);
        // The schema alone says the same.
        if (c.expected.code != "malformed" || c.expected.message != "Invalid IPC message.") {
            EXPECT_EQ(outcomeOf([&] { IPCAuthenticationSchema::validate(c.message); }), c.expected);
        }
    }
}

// The version must be the integer 2: 2.0, true, 1 and an absent version are invalid, while 3 gets
// its own outcome for newer versions. A requestId that is absent or not a string counts as
// missing, but an empty one or one of 129 characters counts as invalid. The nonces of 31 and 33
// bytes lie on either side of the required 32.
TEST(IPCAuthenticationSchemaTest, Challenge) {
    std::string padded = kNonce + "=";
    std::string standard = kNonce;
    // Replacing one character keeps the length at 43, so only the alphabet is wrong.
    standard[0] = '+';
    expectAll({
        {challenge(), accepted()},
        {without(challenge(), "protocolVersion"), invalidVersion()},
        {with(challenge(), "protocolVersion", 1), invalidVersion()},
        {with(challenge(), "protocolVersion", 2.0), invalidVersion()},
        {with(challenge(), "protocolVersion", true), invalidVersion()},
        {with(challenge(), "protocolVersion", 3), newerVersion(3)},
        {without(challenge(), "requestId"), missingRequestId()},
        {with(challenge(), "requestId", 5), missingRequestId()},
        {with(challenge(), "requestId", nullptr), missingRequestId()},
        {with(challenge(), "requestId", std::string(129, 'r')), invalidRequestId()},
        {with(challenge(), "requestId", ""), invalidRequestId()},
        // The allow-list comes before the fields, so a broken nonce is not
        // what is reported.
        {with(with(challenge(), "extensionId", "e"), "clientNonce", "!"), schema("authChallenge.extensionId")},
        {with(challenge(), "desktopWorkspace", false), schema("authChallenge.desktopWorkspace")},
        {with(challenge(), "clientNonce", padded), schema("clientNonce")},
        {with(challenge(), "clientNonce", standard), schema("clientNonce")},
        {with(challenge(), "clientNonce", E::encode(std::string(31, 'n'))), schema("clientNonce")},
        {with(challenge(), "clientNonce", E::encode(std::string(33, 'n'))), schema("clientNonce")},
        {with(challenge(), "clientNonce", 5), schema("clientNonce")},
        {without(challenge(), "clientNonce"), schema("clientNonce")},
    });
}

TEST(IPCAuthenticationSchemaTest, AuthenticatedRequest) {
    // Has to equal the issue time in request(), because the expiry cases are offsets from it. An
    // expiry of issued + 30,000 passes and issued + 30,001 fails; an expiry equal to the issue
    // time fails too. These failures name the expiry field, not the issue time. The payload limit
    // counts decoded bytes, so 750,000 pass although their text is 1,000,000 characters long.
    const std::int64_t issued = 1'700'000'000'000;
    expectAll({
        {request(), accepted()},
        {with(request(), "protocolVersion", 1), invalidVersion()},
        {with(request(), "unknown", 1), schema("authRequest.unknown")},
        {with(request(), "authenticationMethod", "HMAC-SHA256-CHALLENGE-V1"), schema("authenticationMethod")},
        {without(request(), "authenticationMethod"), schema("authenticationMethod")},
        {with(request(), "serverNonce", kNonce.substr(1)), schema("serverNonce")},
        {with(request(), "issuedAtMilliseconds", -1), schema("issuedAtMilliseconds")},
        {with(request(), "issuedAtMilliseconds", 1.5), schema("issuedAtMilliseconds")},
        {with(request(), "issuedAtMilliseconds", true), schema("issuedAtMilliseconds")},
        {with(request(), "issuedAtMilliseconds", "1700000000000"), schema("issuedAtMilliseconds")},
        {with(request(), "expiresAtMilliseconds", 9007199254740992LL), schema("expiresAtMilliseconds")},
        // The window: after the issue time, at most 30 s later.
        {with(request(), "expiresAtMilliseconds", issued), schema("expiresAtMilliseconds")},
        {with(request(), "expiresAtMilliseconds", issued - 1), schema("expiresAtMilliseconds")},
        {with(request(), "expiresAtMilliseconds", issued + 30'000), accepted()},
        {with(request(), "expiresAtMilliseconds", issued + 30'001), schema("expiresAtMilliseconds")},
        {with(request(), "payload", E::encode(std::string(750'000, 'p'))), accepted()},
        {with(request(), "payload", E::encode(std::string(750'001, 'p'))), schema("payload")},
        {with(request(), "payload", ""), schema("payload")},
        {with(request(), "payload", "e30="), schema("payload")},
        {with(request(), "requestProof", kProof + "A"), schema("requestProof")},
    });
}

TEST(IPCAuthenticationSchemaTest, OnlyTheTwoTypes) {
    // Calls the schema directly, since the decoder picks a schema by type and would not bring such
    // messages here. An unknown string is named in the outcome, while an absent type and a numeric
    // type both read as missing.
    EXPECT_EQ(outcomeOf([] { IPCAuthenticationSchema::validate(with(challenge(), "type", "hello")); }),
              unsupported(R"(unknownType("hello"))"));
    EXPECT_EQ(outcomeOf([] { IPCAuthenticationSchema::validate(Json::object()); }),
              unsupported(R"(missingField("type"))"));
    EXPECT_EQ(outcomeOf([] { IPCAuthenticationSchema::validate(with(request(), "type", 5)); }),
              unsupported(R"(missingField("type"))"));
    // The decoder sends such a message to the command schema instead.
    EXPECT_EQ(outcomeOf([] { MessageCodec::decodeInboundEnvelope(with(request(), "type", 5).dump()); }),
              schema("type"));
}

TEST(IPCAuthenticationMessagesTest, Records) {
    const IPCAuthenticatedRequest decoded = request().get<IPCAuthenticatedRequest>();
    EXPECT_EQ(decoded.issuedAtMilliseconds, 1'700'000'000'000);
    EXPECT_EQ(decoded.requestProof, kProof);
    // The records check types only; unknown keys are the schema's business.
    EXPECT_NO_THROW(with(request(), "extra", 1).get<IPCAuthenticatedRequest>());
    // A number sent as text is not converted, and an absent or null string is not replaced by an
    // empty one; each fails the conversion.
    EXPECT_THROW(with(request(), "issuedAtMilliseconds", "1").get<IPCAuthenticatedRequest>(), JsonDecodeError);
    EXPECT_THROW(without(request(), "payload").get<IPCAuthenticatedRequest>(), JsonDecodeError);
    EXPECT_THROW(with(challenge(), "clientNonce", nullptr).get<IPCAuthChallengeRequest>(), JsonDecodeError);
    const Json written = decoded;
    // Writing a record and reading it back must lose nothing.
    EXPECT_EQ(written.get<IPCAuthenticatedRequest>(), decoded);
    // Seven of the ten keys in request() belong to the record, so the written JSON is not a
    // complete message by itself.
    EXPECT_EQ(written.size(), 7u);
}

}  // namespace
}  // namespace tavro
