/*
 * Runs the client side of the authentication exchange against a real authenticator and against
 * scripted replies, and checks both what it writes and the error it ends with. A scripted
 * connection works out each incoming line from what has been written so far; a socket connection
 * serves the same interface over a real Unix socket. Client and server share one cryptography
 * object and one manual clock, and by default hold equal secrets, so a proof mismatch has to be
 * arranged by choosing another fill. Errors are caught by type and compared by value, which
 * separates a refused payload, a malformed reply and a wrong proof.
 */
#include "core/auth/ipc_authentication_client_handshake.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/auth/ipc_authentication_bridge.h"
#include "core/auth/ipc_authenticator.h"
#include "core/protocol/bounded_line_buffer.h"
#include "core/protocol/inbound_envelope.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_capabilities.h"
#include "core/protocol/ipc_connection.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/message_codec.h"
#include "core/protocol/outbound_message.h"
#include "core/util/clock.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using BridgeCase = IPCAuthenticationBridgeError::Case;
using HandshakeCase = IPCAuthenticationClientHandshakeError::Case;

// The exchange takes its request id, "req-1", from this text, and the server must get the text
// back byte for byte after verification.
const std::string hello = R"({"type":"hello","protocolVersion":2,"requestId":"req-1","clientName":"test"})";

// Lines out are recorded; lines in are given by the test (or produced from
// what was written, for a scripted server).
class ScriptedConnection final : public IPCConnection {
public:
    // Must be set before the first read, since calling an empty std::function throws. Returning
    // nullopt plays a connection closed by the other end.
    std::function<std::optional<std::string>(const std::vector<std::string>& written)> reply;
    std::vector<std::string> written;

    std::optional<std::string> readLine() override { return reply(written); }
    void writeLine(std::string_view bytes) override { written.emplace_back(bytes); }
};

// A connection over one end of a real Unix socket, lines cut by the
// protocol's bounded reader.
class SocketConnection final : public IPCConnection {
public:
    explicit SocketConnection(int fd) : fd_(fd), buffer_(TavroIPCProtocol::maxMessageBytes) {}
    ~SocketConnection() override { ::close(fd_); }
    std::optional<std::string> readLine() override {
        // One read may bring part of a line or several lines at once. Extra lines wait in the
        // queue, so a later call can return one without touching the socket.
        while (lines_.empty()) {
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof(chunk));
            // End of stream and a read error are treated alike, as a closed connection. Complete
            // lines received earlier have been handed out by then, because the socket is read only
            // while the queue is empty.
            if (n <= 0) {
                buffer_.finish();
                return std::nullopt;
            }
            for (auto& line : buffer_.push(std::string_view(chunk, static_cast<std::size_t>(n)))) {
                lines_.push_back(std::move(line));
            }
        }
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }
    void writeLine(std::string_view bytes) override {
        while (!bytes.empty()) {
            // send may take fewer bytes than offered, so the view is advanced until nothing is
            // left. MSG_NOSIGNAL turns a write to a closed peer into an error return; without it
            // SIGPIPE would end the test process.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("write failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    // Owned from construction and closed by the destructor, so each end of a socket pair must go
    // to just one connection.
    int fd_;
    BoundedLineBuffer buffer_;
    std::deque<std::string> lines_;
};

class IPCAuthenticationClientHandshakeTest : public ::testing::Test {
protected:
    // A fixed start time that no test in this fixture moves, so a challenge cannot expire between
    // its issue and the answer.
    IPCAuthenticationClientHandshakeTest() { clock->set(std::chrono::system_clock::time_point(1'700'000'000'000ms)); }

    // The default fill matches the secret in authenticator(); passing another, such as 9, gives a
    // client whose proofs disagree with the server's.
    IPCAuthenticationClient client(std::uint8_t fill = 3) {
        return IPCAuthenticationClient(SecretBytes(std::vector<std::uint8_t>(32, fill)), crypto, clock);
    }
    std::unique_ptr<IPCAuthenticator> authenticator() {
        return std::make_unique<IPCAuthenticator>(SecretBytes(std::vector<std::uint8_t>(32, 3)), crypto, clock,
                                                  30'000ms, 5'000ms, 256);
    }
    // The server's challenge reply to the first written line, as the server
    // encodes it, then changed by `edit`.
    std::string challengeReply(IPCAuthenticator& server, const std::string& challengeLine,
                               const std::function<void(Json&)>& edit = nullptr) {
        // The written line still carries its newline, which is cut off here because the decoder is
        // given the bare message, as a line reader would deliver it.
        const InboundEnvelope envelope =
            MessageCodec::decodeInboundEnvelope(std::string_view(challengeLine).substr(0, challengeLine.size() - 1));
        // This is a real issue, so the challenge stays pending in `server` and a test can later
        // verify the client's answer against the same object.
        const auto result = server.issueChallenge(*envelope.requestId,
                                                  std::get<IPCAuthChallengeRequest>(envelope.request.value));
        std::string reply = MessageCodec::encodeAuthChallengeResult(result, *envelope.requestId, 2);
        if (!edit) return reply;
        // Without an edit the encoder's bytes are returned untouched. An edited reply is parsed
        // and written again, which keeps number types apart: 2 comes out as 2 and 2.0 as 2.0.
        Json object = Json::parse(reply);
        edit(object);
        return object.dump();
    }

    std::shared_ptr<const IPCCryptography> crypto = std::make_shared<SystemIPCCryptography>();
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>();
};

// Returns a copy of the expected error, or nullopt when the call succeeds, so comparing the result
// with an error fails in that case too. The specific handler has to come before std::exception,
// which would otherwise catch errors derived from it. An exception of another type is recorded as
// a test failure with its text.
template <typename Error, typename Call>
std::optional<Error> errorOf(Call&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    return std::nullopt;
}

TEST_F(IPCAuthenticationClientHandshakeTest, CompletesOverARealSocketAgainstTheAuthenticator) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto server = authenticator();
    std::string served;
    // The descriptor is copied into the thread, while `served` is shared by reference and
    // therefore must not be read before the join.
    std::thread serverThread([&, fd = ends[1]] {
        SocketConnection connection(fd);
        const auto challenge = MessageCodec::decodeInboundEnvelope(*connection.readLine());
        const auto result = server->issueChallenge(*challenge.requestId,
                                                   std::get<IPCAuthChallengeRequest>(challenge.request.value));
        connection.writeLine(MessageCodec::encodeAuthChallengeResult(result, *challenge.requestId, 2) + "\n");
        const auto request = MessageCodec::decodeInboundEnvelope(*connection.readLine());
        // verify hands back the inner message text, which is then decoded like a message that
        // arrived directly, so the reply takes its request id and version from the inner message.
        served = server->verify(*request.requestId, std::get<IPCAuthenticatedRequest>(request.request.value), 750'000);
        const auto inner = MessageCodec::decodeInboundEnvelope(served);
        connection.writeLine(MessageCodec::encodeHelloResult(TavroIPCProtocol::capabilities(), inner.requestId,
                                                             inner.protocolVersion, false, false) +
                             "\n");
    });
    SocketConnection connection(ends[0]);
    // perform returns once the authenticated request is written and leaves the answer to the
    // business message unread; the caller takes it from the same connection.
    const auto result = IPCAuthenticationClientHandshake::perform(hello, client(), connection);
    EXPECT_EQ(result, (IPCAuthenticationHandshakeResult{"req-1", 2}));
    const auto businessReply = Json::parse(*connection.readLine());
    // The join makes the thread's write to `served` visible here; comparing before it would be a
    // data race.
    serverThread.join();
    EXPECT_EQ(served, hello);
    EXPECT_EQ(businessReply.at("type"), "helloResult");
    EXPECT_EQ(businessReply.at("requestId"), "req-1");
}

TEST_F(IPCAuthenticationClientHandshakeTest, WritesExactlyTheTwoMessagesOfTheExchange) {
    auto server = authenticator();
    ScriptedConnection connection;
    // The reply is built from the first written line, so at(0) throws if the client reads before
    // it has sent its challenge request.
    connection.reply = [&](const std::vector<std::string>& written) { return challengeReply(*server, written.at(0)); };
    IPCAuthenticationClientHandshake::perform(hello, client(), connection);

    ASSERT_EQ(connection.written.size(), 2u);
    // A newline at the end and none earlier means each write is exactly one message for a reader
    // that cuts at newlines.
    for (const auto& line : connection.written) {
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
    const Json challenge = Json::parse(connection.written[0]);
    EXPECT_EQ(challenge.size(), 4u);
    // The type is checked separately because the JSON library compares 2 and 2.0 as equal, so the
    // value check alone would let a floating-point version through.
    EXPECT_TRUE(challenge.at("protocolVersion").is_number_integer());
    EXPECT_EQ(challenge.at("protocolVersion"), 2);
    EXPECT_EQ(challenge.at("clientNonce").get<std::string>().size(), 43u);
    const Json request = Json::parse(connection.written[1]);
    EXPECT_EQ(request.size(), 10u);
    EXPECT_EQ(request.at("type"), "authRequest");
    EXPECT_EQ(request.at("requestId"), "req-1");
    // The recorded request is given to the server that issued the challenge, which shows that the
    // ten written fields are enough for verification and restore the original text.
    EXPECT_EQ(server->verify("req-1", request.get<IPCAuthenticatedRequest>(), 750'000), hello);
}

TEST_F(IPCAuthenticationClientHandshakeTest, TheBusinessMessageIsCheckedBeforeAnythingIsSent) {
    // begin takes no connection, so a payload refused here cannot have caused any traffic.
    const auto beginning = [&](const std::string& payload) {
        return errorOf<IPCAuthenticationBridgeError>([&] { IPCAuthenticationBridge::begin(payload, client()); });
    };
    // One byte over the limit. The text is only spaces and not valid JSON either, yet the size
    // error is expected, so length is judged before parsing.
    EXPECT_EQ(beginning(std::string(750'001, ' ')), IPCAuthenticationBridgeError(BridgeCase::messageTooLarge));
    // This message also lacks a request id, but the version is reported first. The next case has
    // the right version and the same gap, and gives invalidPayload.
    EXPECT_EQ(beginning(R"({"type":"hello","protocolVersion":1,"clientName":"x"})"),
              IPCAuthenticationBridgeError(BridgeCase::unsupportedProtocol));
    EXPECT_EQ(beginning(R"({"type":"hello","protocolVersion":2,"clientName":"x"})"),
              IPCAuthenticationBridgeError(BridgeCase::invalidPayload));
    EXPECT_EQ(beginning("not json"), IPCAuthenticationBridgeError(BridgeCase::invalidPayload));
    // The nonce comes from a real session so that the inner challenge is well formed and is
    // refused for its type, not for a bad field.
    const std::string nested = R"({"type":"authChallenge","protocolVersion":2,"requestId":"r","clientNonce":")" +
                               client().begin().request.clientNonce + "\"}";
    EXPECT_EQ(beginning(nested), IPCAuthenticationBridgeError(BridgeCase::nestedAuthentication));
    EXPECT_EQ(IPCAuthenticationBridge::begin(hello, client()).requestId(), "req-1");
}

TEST_F(IPCAuthenticationClientHandshakeTest, AChallengeReplyOutsideItsExactFormIsRefused) {
    auto server = authenticator();
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
    };
    // Each edit changes one thing in an otherwise valid reply. Version 2.0 equals 2 in value, so
    // it is caught only if the number's type is checked as well.
    const Case cases[] = {
        {"an extra key", [](Json& j) { j["extra"] = 1; }},
        {"a missing key", [](Json& j) { j.erase("applicationProof"); }},
        {"version written 2.0", [](Json& j) { j["protocolVersion"] = 2.0; }},
        {"issue time true", [](Json& j) { j["issuedAtMilliseconds"] = true; }},
        {"another request id", [](Json& j) { j["requestId"] = "req-2"; }},
        {"another type", [](Json& j) { j["type"] = "helloResult"; }},
        {"nonce not a string", [](Json& j) { j["serverNonce"] = 5; }},
    };
    for (const auto& c : cases) {
        ScriptedConnection connection;
        // Every case gets a fresh challenge for its own client nonce, so one case cannot affect
        // the next.
        connection.reply = [&](const auto& written) { return challengeReply(*server, written.at(0), c.edit); };
        EXPECT_EQ(errorOf<IPCAuthenticationBridgeError>(
                      [&] { IPCAuthenticationClientHandshake::perform(hello, client(), connection); }),
                  IPCAuthenticationBridgeError(BridgeCase::invalidChallenge))
            << c.name;
        // One written line means the client stopped after its challenge request and did not send
        // the business message in answer to a bad reply.
        EXPECT_EQ(connection.written.size(), 1u) << c.name;
    }
    // This reply has the exact form, but server and client use fills 3 and 9. It passes the form
    // checks and fails at the proof, which surfaces as an IPCAuthenticationError instead of a
    // bridge error.
    ScriptedConnection wrongProof;
    wrongProof.reply = [&](const auto& written) { return challengeReply(*server, written.at(0)); };
    EXPECT_EQ(errorOf<IPCAuthenticationError>(
                  [&] { IPCAuthenticationClientHandshake::perform(hello, client(9), wrongProof); }),
              IPCAuthenticationError(IPCAuthenticationError::Case::invalidApplicationProof));
}

TEST_F(IPCAuthenticationClientHandshakeTest, ServerErrorRepliesAreRecognisedOnlyInTheirExactForm) {
    // Starts from the server's own encoding of an error, so each refused case below differs from a
    // genuine reply just by its arguments or its edit.
    const auto errorReply = [](const std::string& code, std::string requestId, const std::function<void(Json&)>& edit) {
        Json reply = Json::parse(MessageCodec::encodeCorrelatedOutbound(
            OutboundMessage{OutboundMessage::Error{"", code, "IPC authentication is not configured on this installation."}},
            requestId, 2));
        if (edit) edit(reply);
        return reply.dump();
    };
    const auto outcome = [&](const std::string& reply) {
        ScriptedConnection connection;
        connection.reply = [&](const auto&) { return reply; };
        return errorOf<IPCAuthenticationClientHandshakeError>(
            [&] { IPCAuthenticationClientHandshake::perform(hello, client(), connection); });
    };
    EXPECT_EQ(outcome(errorReply("authUnavailable", "req-1", nullptr)),
              IPCAuthenticationClientHandshakeError::serverRejected("authUnavailable"));
    const IPCAuthenticationClientHandshakeError invalid(HandshakeCase::invalidServerReply);
    // An error reply lacking a key is not reported as a server rejection, even though its code is
    // readable.
    EXPECT_EQ(outcome(errorReply("authUnavailable", "req-1", [](Json& j) { j.erase("jobId"); })), invalid);
    EXPECT_EQ(outcome(errorReply("auth Unavailable", "req-1", nullptr)), invalid);
    EXPECT_EQ(outcome(errorReply(std::string(65, 'a'), "req-1", nullptr)), invalid);
    // The code is well formed here, so the message of 4097 characters is what makes the reply
    // invalid.
    EXPECT_EQ(outcome(errorReply("authDenied", "req-1", [](Json& j) { j["message"] = std::string(4097, 'm'); })),
              invalid);
    EXPECT_EQ(outcome(errorReply("authDenied", "req-2", nullptr)), invalid);
    EXPECT_EQ(outcome(""), invalid);
    // One byte over the protocol's limit gives the size error, although the spaces would be an
    // invalid reply in any case.
    EXPECT_EQ(outcome(std::string(TavroIPCProtocol::maxMessageBytes + 1, ' ')),
              IPCAuthenticationClientHandshakeError(HandshakeCase::messageTooLarge));

    ScriptedConnection closed;
    closed.reply = [](const auto&) { return std::nullopt; };
    EXPECT_EQ(errorOf<IPCAuthenticationClientHandshakeError>(
                  [&] { IPCAuthenticationClientHandshake::perform(hello, client(), closed); }),
              IPCAuthenticationClientHandshakeError(HandshakeCase::connectionClosed));
    // Text that is not JSON is reported as a bad challenge by the bridge, unlike the empty line
    // above, which the handshake itself refuses as an invalid server reply.
    ScriptedConnection garbage;
    garbage.reply = [](const auto&) { return std::string("not json"); };
    EXPECT_EQ(errorOf<IPCAuthenticationBridgeError>(
                  [&] { IPCAuthenticationClientHandshake::perform(hello, client(), garbage); }),
              IPCAuthenticationBridgeError(BridgeCase::invalidChallenge));
}

}  // namespace
}  // namespace tavro
