// The envelope half of the codec: one inbound message to what it asks for
// with its correlation metadata, and the replies that carry that metadata.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/protocol/ipc_authentication_encoding.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/message_codec.h"
#include "core/protocol/outbound_message.h"
#include "tests/protocol/reply_outcome.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Json = nlohmann::json;
using namespace protocol_test;

// One well-formed value of 32 encoded bytes serves as client nonce, server nonce and proof.
// Decoding accepts it in all three places, so these tests exercise the layout of the fields and
// not the computing of a proof.
const std::string kNonce = IPCAuthenticationEncoding::encode(std::string(32, '\x07'));

// Drops the decoded envelope and keeps only whether the line was accepted or how it was refused.
// Tests that need the envelope call the codec directly.
Outcome decoded(const std::string& line) {
    return outcomeOf([&] { MessageCodec::decodeInboundEnvelope(line); });
}

TEST(MessageCodecEnvelopeTest, SizeAndShapeBeforeAnything) {
    std::string atBound = R"({"type":"listJobs"})";
    // The message is 19 bytes, so 1,048,557 spaces bring it exactly to the bound. Trailing
    // whitespace is legal JSON, which leaves the size as the one thing that changes between the
    // next two checks.
    atBound.append(TavroIPCProtocol::maxMessageBytes - atBound.size(), ' ');
    EXPECT_EQ(decoded(atBound), accepted());
    EXPECT_EQ(decoded(atBound + " "), tooLarge(1'048'577));
    // Three kinds of input share one outcome: text that does not parse, valid JSON that is not an
    // object, and an object that repeats a key.
    for (const char* line : {"", "[]", R"("hello")", "{", R"({"type":"hello","type":"hello","clientName":"x"})"}) {
        EXPECT_EQ(decoded(line), malformed()) << line;
    }
}

TEST(MessageCodecEnvelopeTest, Hello) {
    const InboundEnvelope minimal = MessageCodec::decodeInboundEnvelope(R"({"type":"hello","clientName":"x"})");
    // The values after the request are the request id, the protocol version, then the
    // scheduled-rows and desktop-workspace flags. A hello without metadata gets no id, version 1
    // and both flags off.
    EXPECT_EQ(minimal, (InboundEnvelope{IPCRequest{IPCClientHello{"x", std::nullopt}}, std::nullopt, 1, false, false}));

    const auto flags = MessageCodec::decodeInboundEnvelope(
        R"({"type":"hello","clientName":"x","clientVersion":"2","protocolVersion":2,"requestId":"h1",)"
        R"("scheduledRows":true,"desktopWorkspace":true})");
    EXPECT_EQ(flags, (InboundEnvelope{IPCRequest{IPCClientHello{"x", "2"}}, "h1", 2, true, true}));
    // An explicit false is allowed here and means the same as leaving the flag out.
    EXPECT_FALSE(MessageCodec::decodeInboundEnvelope(R"({"type":"hello","clientName":"x","scheduledRows":false})")
                     .acceptsScheduledRows);

    // From version 2 on a request id is required, while the version 1 hello above does without
    // one.
    EXPECT_EQ(decoded(R"({"type":"hello","clientName":"x","protocolVersion":2})"), missingRequestId());
    // The id "a b" is invalid too, yet the version is what gets reported. The version check must
    // therefore come before the id check, so that a newer client learns the real reason.
    EXPECT_EQ(decoded(R"({"type":"hello","clientName":"x","protocolVersion":3,"requestId":"a b"})"),
              newerVersion(3));
}

// Lets any message through, so a refusal in the test below must come from the decoder itself and
// not from the schema.
class AcceptingSchema : public InboundSchema {
public:
    void validate(const Json&) const override {}
};

TEST(MessageCodecEnvelopeTest, ClientFieldsAreCheckedEvenPastAPermissiveSchema) {
    const AcceptingSchema accept;
    EXPECT_EQ(outcomeOf([&] { MessageCodec::decodeInboundEnvelope(R"({"type":"hello","clientName":""})", accept); }),
              clientField("clientName"));
    // The version is optional, but when present it must be a string; the number 1 is refused
    // rather than converted.
    EXPECT_EQ(outcomeOf([&] {
                  MessageCodec::decodeInboundEnvelope(R"({"type":"hello","clientName":"x","clientVersion":1})", accept);
              }),
              clientField("clientVersion"));
    // The metadata rules hold whatever the schema.
    EXPECT_EQ(outcomeOf([&] { MessageCodec::decodeInboundEnvelope(R"({"type":"listJobs","requestId":""})", accept); }),
              invalidRequestId());
}

TEST(MessageCodecEnvelopeTest, BusinessMessages) {
    const auto envelope = MessageCodec::decodeInboundEnvelope(
        R"({"type":"cancel","jobId":"J1","protocolVersion":2,"requestId":"c-1","scheduledRows":true})");
    // The scheduled-rows flag is read from a command as well, not just from a hello. It ends up in
    // the envelope beside the request, and the Cancel record holds the job id alone.
    EXPECT_EQ(envelope, (InboundEnvelope{IPCRequest{InboundMessage{InboundMessage::Cancel{"J1"}}}, "c-1", 2, true,
                                         false}));
    // Case matters: this is no authentication message, so the command
    // schema answers.
    EXPECT_EQ(decoded(R"({"type":"AuthChallenge","protocolVersion":2,"requestId":"r","clientNonce":"x"})"),
              unsupported(R"(unknownType("AuthChallenge"))"));
}

TEST(MessageCodecEnvelopeTest, AuthenticationMessages) {
    const auto challenge = MessageCodec::decodeInboundEnvelope(
        R"({"type":"authChallenge","protocolVersion":2,"requestId":"a-1","clientNonce":")" + kNonce + "\"}");
    EXPECT_EQ(challenge, (InboundEnvelope{IPCRequest{IPCAuthChallengeRequest{kNonce}}, "a-1", 2, false, false}));

    // The inner command travels in encoded form. The comparison below expects the same encoded
    // text back, so this decoding step does not unwrap it.
    const std::string payload = IPCAuthenticationEncoding::encode(std::string(R"({"type":"listJobs"})"));
    const Json request{{"type", "authRequest"},          {"protocolVersion", 2},
                       {"requestId", "a-2"},             {"authenticationMethod", "hmac-sha256-challenge-v1"},
                       {"clientNonce", kNonce},          {"serverNonce", kNonce},
                       {"issuedAtMilliseconds", 1000},   {"expiresAtMilliseconds", 31000},
                       {"payload", payload},             {"requestProof", kNonce}};
    const auto authenticated = MessageCodec::decodeInboundEnvelope(request.dump());
    // A fatal check, because std::get on the next line would throw if the request held another
    // alternative.
    ASSERT_EQ(authenticated.request.kind(), IPCRequest::Kind::authenticated);
    EXPECT_EQ(std::get<IPCAuthenticatedRequest>(authenticated.request.value),
              (IPCAuthenticatedRequest{"hmac-sha256-challenge-v1", kNonce, kNonce, 1000, 31000, payload, kNonce}));
    EXPECT_EQ(authenticated.requestId, "a-2");
    EXPECT_FALSE(authenticated.acceptsScheduledRows);

    // The command protocol's flags are not part of these messages.
    Json flagged = request;
    // The same flag is welcome on a command, but here it counts as an unexpected field. The
    // refusal names it with the message type in front, "authRequest.scheduledRows".
    flagged["scheduledRows"] = true;
    EXPECT_EQ(decoded(flagged.dump()), schema("authRequest.scheduledRows"));
}

TEST(MessageCodecEnvelopeTest, MetadataOfBrokenMessages) {
    // Each field is judged on its own. The id with a space is dropped while version 9 is kept,
    // although the decoder would refuse a version that high.
    EXPECT_EQ(MessageCodec::inboundMetadata(R"({"protocolVersion":9,"requestId":"a b"})"),
              (InboundMetadata{std::nullopt, 9}));
    // Version 0 comes back as it was sent. Bringing the number into the supported range is left to
    // the reply encoder, as the tests of correlated replies show.
    EXPECT_EQ(MessageCodec::inboundMetadata(R"({"protocolVersion":0,"requestId":"ok-1"})"),
              (InboundMetadata{"ok-1", 0}));
    // Values of the wrong JSON type are dropped, not converted, so the text "2" does not become
    // version 2.
    EXPECT_EQ(MessageCodec::inboundMetadata(R"({"protocolVersion":"2","requestId":5})"), InboundMetadata{});
    // JSON 2.0 is a floating-point number and does not count as the integer 2.
    EXPECT_EQ(MessageCodec::inboundMetadata(R"({"protocolVersion":2.0})"), InboundMetadata{});
    EXPECT_EQ(MessageCodec::inboundMetadata("not json"), InboundMetadata{});
    EXPECT_EQ(MessageCodec::inboundMetadata(R"(["requestId"])"), InboundMetadata{});
    // With a repeated key neither value wins: the message as a whole yields no metadata.
    EXPECT_EQ(MessageCodec::inboundMetadata(R"({"requestId":"a","requestId":"b"})"), InboundMetadata{});
    std::string oversized = R"({"requestId":"big","pad":")";
    // The padding alone fills the bound, so the complete text is over it. It is valid JSON with a
    // usable id, which shows that the size limit applies to this function too.
    oversized += std::string(TavroIPCProtocol::maxMessageBytes, 'p') + "\"}";
    EXPECT_EQ(MessageCodec::inboundMetadata(oversized), InboundMetadata{});

    // The decoder hands out the same metadata, also when it refuses the
    // message, so the reply is correlated without a second parse.
    InboundMetadata metadata{"stale", 5};
    // The missing jobId refuses the message, but the metadata has been written by then and has
    // replaced the stale values.
    EXPECT_EQ(outcomeOf([&] {
                  MessageCodec::decodeInboundEnvelope(R"({"type":"cancel","protocolVersion":2,"requestId":"m-1"})",
                                                      &metadata);
              }),
              schema("jobId"));
    EXPECT_EQ(metadata, (InboundMetadata{"m-1", 2}));
    // This text has no readable metadata, so the record must be cleared. If "m-1" stayed in it,
    // the error reply would be tied to the previous request.
    EXPECT_EQ(outcomeOf([&] { MessageCodec::decodeInboundEnvelope("{", &metadata); }), malformed());
    EXPECT_EQ(metadata, InboundMetadata{});
}

// The empty string is the job id, for an error that belongs to no job. The reply still carries the
// key, with an empty value.
OutboundMessage errorReply() { return OutboundMessage{OutboundMessage::Error{"", "malformed", "IPC message is not valid JSON."}}; }

TEST(MessageCodecEnvelopeTest, CorrelatedReplies) {
    const InboundMetadata broken = MessageCodec::inboundMetadata(R"({"protocolVersion":9,"requestId":"a b"})");
    const Json reply = Json::parse(
        MessageCodec::encodeCorrelatedOutbound(errorReply(), broken.requestId, broken.protocolVersion));
    // The reply states version 2 although the client asked for 9, and it has no "requestId"
    // because the broken id was dropped. The job id stays as an empty string.
    EXPECT_EQ(reply, Json::parse(R"({"type":"error","jobId":"","code":"malformed",
        "message":"IPC message is not valid JSON.","protocolVersion":2})"));

    // An empty id is treated like an absent one: the key is left out instead of being sent empty.
    EXPECT_FALSE(Json::parse(MessageCodec::encodeCorrelatedOutbound(errorReply(), "", 2)).contains("requestId"));
    EXPECT_EQ(Json::parse(MessageCodec::encodeCorrelatedOutbound(errorReply(), "r-7", 1)).at("requestId"), "r-7");
    // The version is limited at both ends: -3 becomes 1 here, just as 9 became 2 above.
    EXPECT_EQ(Json::parse(MessageCodec::encodeCorrelatedOutbound(errorReply(), "r-7", -3)).at("protocolVersion"), 1);

    // A reply over the bound is refused whole; nothing partial is handed out.
    const OutboundMessage huge{OutboundMessage::Error{"", "x", std::string(TavroIPCProtocol::maxMessageBytes, 'm')}};
    // The message text already fills the bound, so the JSON around it goes over. Only the code is
    // compared, since the exact size depends on how the reply is laid out.
    const Outcome refused = outcomeOf([&] { MessageCodec::encodeCorrelatedOutbound(huge, "r", 2); });
    EXPECT_EQ(refused.code, "messageTooLarge");
}

TEST(MessageCodecEnvelopeTest, HelloReply) {
    const IPCCapabilities& capabilities = TavroIPCProtocol::capabilities();
    // The arguments after the capabilities are the request id, the version, and the scheduled-rows
    // and desktop-workspace flags the client sent.
    const Json v1 = Json::parse(MessageCodec::encodeHelloResult(capabilities, std::nullopt, 1, false, false));
    EXPECT_EQ(v1.at("type"), "helloResult");
    EXPECT_EQ(v1.at("mediaOutputVersion"), 1);
    EXPECT_EQ(v1.at("protocolVersion"), 1);
    EXPECT_EQ(v1.at("commands"), Json(capabilities.commands));
    // For a version 1 client these keys must be absent, not present with the value false.
    for (const char* feature : {"browserFileRouting", "scheduledRowsAccepted", "desktopWorkspaceAccepted",
                                "scopedLibraryReview", "fileSize", "requestId"}) {
        EXPECT_FALSE(v1.contains(feature)) << feature;
    }
    // A version-1 hello with an identifier still earns no file routing.
    EXPECT_FALSE(Json::parse(MessageCodec::encodeHelloResult(capabilities, "h", 1, false, false))
                     .contains("browserFileRouting"));

    const Json v2 = Json::parse(MessageCodec::encodeHelloResult(capabilities, "h-2", 2, true, true));
    for (const char* feature : {"browserFileRouting", "scheduledRowsAccepted", "desktopWorkspaceAccepted",
                                "scopedLibraryReview", "fileSize"}) {
        // at() throws when the key is missing, so an omitted feature fails the test just as a
        // false one does.
        EXPECT_EQ(v2.at(feature), true) << feature;
    }
    EXPECT_EQ(v2.at("requestId"), "h-2");
    EXPECT_EQ(v2.at("protocolVersion"), 2);

    // What the application's server announces without an authenticator.
    IPCCapabilities announced = capabilities;
    // An empty method list is still written, as [], and the reply then says that authentication is
    // not required.
    announced.authenticationMethods.clear();
    const Json plain = Json::parse(MessageCodec::encodeHelloResult(announced, "h", 2, false, false));
    EXPECT_EQ(plain.at("authenticationMethods"), Json::array());
    EXPECT_EQ(plain.at("authenticationRequired"), false);
    IPCCapabilities noDownloads = capabilities;
    // Version 2 and an id are not enough for file routing. The command list counts as well, and
    // with just "hello" in it the key disappears.
    noDownloads.commands = {"hello"};
    EXPECT_FALSE(Json::parse(MessageCodec::encodeHelloResult(noDownloads, "h", 2, false, false))
                     .contains("browserFileRouting"));
}

TEST(MessageCodecEnvelopeTest, ChallengeReply) {
    const IPCAuthChallengeResult result{"hmac-sha256-challenge-v1", kNonce, kNonce, 5, 30005, kNonce};
    const Json reply = Json::parse(MessageCodec::encodeAuthChallengeResult(result, "c-9", 2));
    EXPECT_EQ(reply.at("type"), "authChallengeResult");
    EXPECT_EQ(reply.at("requestId"), "c-9");
    EXPECT_EQ(reply.at("protocolVersion"), 2);
    EXPECT_EQ(reply.at("expiresAtMilliseconds"), 30005);
    Json fields = reply;
    // What remains without the three envelope keys is the record's own JSON form. Reading it back
    // must give the original, so no field may be lost or renamed on the way.
    for (const char* key : {"type", "requestId", "protocolVersion"}) fields.erase(key);
    EXPECT_EQ(fields.get<IPCAuthChallengeResult>(), result);
    // An empty id is left out here by the same rule as in the other replies.
    EXPECT_FALSE(Json::parse(MessageCodec::encodeAuthChallengeResult(result, "", 2)).contains("requestId"));
}

}  // namespace
}  // namespace tavro
