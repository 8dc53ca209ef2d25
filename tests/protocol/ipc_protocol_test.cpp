/*
 * Fixes what the app tells a client about its protocol: the reply version, the announced
 * capabilities, the accepted client fields and the wording of errors. The functions are called
 * directly with small values, without a full message passing through the decoder. Tests keep no
 * state of their own, but the default capabilities are one shared object, so a changed variant is
 * made on a copy.
 */
#include "core/protocol/ipc_protocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/protocol/inbound_envelope.h"
#include "core/protocol/inbound_message.h"
#include "tests/protocol/reply_outcome.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Json = nlohmann::json;
using namespace protocol_test;

// The reply version is the requested one held within 1 to 2: -5 is raised to 1 and 7 is lowered to
// 2, so even an unsupported request gets an answer in a known version.
TEST(TavroIPCProtocolTest, ResponseVersion) {
    for (const auto& [request, reply] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 1}, {-5, 1}, {2, 2}, {3, 2}, {7, 2}}) {
        EXPECT_EQ(TavroIPCProtocol::responseVersion(request), reply) << request;
    }
}

TEST(TavroIPCProtocolTest, Capabilities) {
    const IPCCapabilities& c = TavroIPCProtocol::capabilities();
    EXPECT_EQ(c.minimumProtocolVersion, 1);
    EXPECT_EQ(c.maximumProtocolVersion, 2);
    EXPECT_EQ(c.maxMessageBytes, 1'048'576);
    EXPECT_TRUE(c.requestCorrelation);
    // Asserted rather than expected, because the indexed reads below need these entries to exist.
    ASSERT_EQ(c.commands.size(), 31u);
    EXPECT_EQ(c.commands.front(), "hello");
    EXPECT_EQ(c.commands[1], "authChallenge");
    EXPECT_EQ(c.commands[2], "authRequest");
    EXPECT_EQ(c.commands.back(), "setSpeed");
    // Every business command the decoder knows is announced, and nothing else.
    for (std::size_t i = 0; i < InboundMessage::kindCount; ++i) {
        // The cast relies on the kinds being numbered without gaps from zero up to kindCount.
        const auto name = std::string(rawValue(static_cast<InboundMessage::Kind>(i)));
        EXPECT_NE(std::find(c.commands.begin(), c.commands.end(), name), c.commands.end()) << name;
    }
    EXPECT_EQ(c.jobKinds,
              (std::vector<std::string>{"progressive", "file", "hls", "dash", "page", "smooth", "hds"}));
    EXPECT_EQ(c.authenticationMethods, std::vector<std::string>{"hmac-sha256-challenge-v1"});
    EXPECT_FALSE(c.authenticationRequired);
    // Equal addresses show that repeated calls return the same object and do not build a new one.
    EXPECT_EQ(&TavroIPCProtocol::capabilities(), &c);

    // Held by value, so resetting the flag below leaves the shared object alone. Once reset, the
    // copy equals the default, which proves the flag was the only difference.
    IPCCapabilities required = TavroIPCProtocol::capabilities(true);
    EXPECT_TRUE(required.authenticationRequired);
    required.authenticationRequired = false;
    EXPECT_EQ(required, c);

    const Json j = c;
    // An exact count makes a field added to or lost from the JSON form fail here, even if the
    // lookups below still work.
    EXPECT_EQ(j.size(), 8u);
    EXPECT_EQ(j.at("commands").size(), 31u);
    EXPECT_EQ(j.at("requestCorrelation"), true);
}

// Reads just the client fields, so the messages carry no type. Failures come back as clientField
// outcomes, not the schema ones that decoding gives. The limit is 256, and a null version is
// refused while a missing one becomes std::nullopt.
TEST(IPCClientHelloTest, ClientFields) {
    const auto hello = [](Json fields) { return outcomeOf([&] { IPCClientHello::fromMessage(fields); }); };
    EXPECT_EQ(IPCClientHello::fromMessage(Json{{"clientName", "x"}}), (IPCClientHello{"x", std::nullopt}));
    EXPECT_EQ(IPCClientHello::fromMessage(Json{{"clientName", "x"}, {"clientVersion", "1.0"}}),
              (IPCClientHello{"x", "1.0"}));
    EXPECT_EQ(hello(Json{{"clientName", std::string(256, 'n')}}), accepted());
    EXPECT_EQ(hello(Json{{"clientName", std::string(257, 'n')}}), clientField("clientName"));
    EXPECT_EQ(hello(Json{{"clientName", ""}}), clientField("clientName"));
    EXPECT_EQ(hello(Json{{"clientName", 7}}), clientField("clientName"));
    EXPECT_EQ(hello(Json::object()), clientField("clientName"));
    EXPECT_EQ(hello(Json{{"clientName", "x"}, {"clientVersion", std::string(257, 'v')}}), clientField("clientVersion"));
    EXPECT_EQ(hello(Json{{"clientName", "x"}, {"clientVersion", nullptr}}), clientField("clientVersion"));
}

TEST(IPCProtocolErrorTest, UnsupportedVersionSentence) {
    const auto error = IPCProtocolError::unsupportedProtocolVersion(3);
    EXPECT_EQ(error.code(), "protocolVersion");
    EXPECT_EQ(error.userMessage(), "IPC protocol version 3 is newer than this app supports.");
}

// Names sent by a client are quoted and escaped before they appear in a reply. Quotes and
// backslashes gain a backslash, a newline becomes a visible escape, and control byte 1 is printed
// as its hexadecimal code in braces, so the sentence stays on one line.
TEST(MessageErrorTest, PrintedForm) {
    EXPECT_EQ(MessageError::missingField("type").code(), "unsupported");
    EXPECT_EQ(MessageError::missingField("type").userMessage(), "missingField(\"type\")");
    EXPECT_EQ(MessageError::unknownType("a\"b\\c").userMessage(), "unknownType(\"a\\\"b\\\\c\")");
    EXPECT_EQ(MessageError::unknownType("a\nb\x01").userMessage(), "unknownType(\"a\\nb\\u{1}\")");
}

}  // namespace
}  // namespace tavro
