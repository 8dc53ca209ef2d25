/*
 * Runs one authentication exchange over an open connection and sorts the server's single reply
 * into error or challenge. `perform` drives the order: build the exchange, write the challenge
 * message, read a line, test it for an error reply, then write the signed message. The error test
 * hands back an empty string for a line that is not an error reply, and that same line then goes
 * to the exchange to be read as a challenge. Failures at any step leave as exceptions.
 */
#include "core/auth/ipc_authentication_client_handshake.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/auth/ipc_authentication_bridge.h"
#include "core/protocol/ipc_connection.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/protocol_json.h"

namespace tavro {

namespace {

using HandshakeCase = IPCAuthenticationClientHandshakeError::Case;
namespace Handshake = IPCAuthenticationClientHandshake;

[[noreturn]] void fail(HandshakeCase kind) { throw IPCAuthenticationClientHandshakeError(kind); }

constexpr std::array<std::string_view, 6> errorReplyKeys{"type", "protocolVersion", "requestId",
                                                         "jobId", "code",            "message"};

// Plain range comparisons keep the test independent of the locale and refuse bytes outside ASCII.
// Refusing an empty code also matters to `correlatedServerError`, whose empty result means "not an
// error reply".
bool validCode(const std::string& code) {
    if (code.empty() || code.size() > Handshake::maxErrorCodeBytes) return false;
    for (const char c : code) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == ':' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// The limit is measured without the line end, so a message of exactly the maximum size passes and
// one more byte is written for the newline.
void writeMessage(const std::string& message, IPCConnection& connection) {
    if (message.size() > TavroIPCProtocol::maxMessageBytes) fail(HandshakeCase::messageTooLarge);
    connection.writeLine(message + "\n");
}

}  // namespace

// Goes through a factory because the public constructor takes the case alone and leaves the
// server's code empty.
IPCAuthenticationClientHandshakeError IPCAuthenticationClientHandshakeError::serverRejected(std::string code) {
    IPCAuthenticationClientHandshakeError error(Case::serverRejected);
    error.serverCode_ = std::move(code);
    return error;
}

std::string IPCAuthenticationClientHandshakeError::code() const {
    switch (kind_) {
    case Case::serverRejected: return "serverRejected";
    case Case::connectionClosed: return "connectionClosed";
    case Case::invalidServerReply: return "invalidServerReply";
    case Case::messageTooLarge: return "messageTooLarge";
    }
    // Reached just for a value outside the enumeration; the switch has no default, so a compiler
    // can warn about a case added later.
    return "invalidServerReply";
}

std::string IPCAuthenticationClientHandshakeError::userMessage() const { return what(); }

// Returns string literals, so the pointer outlives the error object and nothing is allocated under
// `noexcept`.
const char* IPCAuthenticationClientHandshakeError::what() const noexcept {
    switch (kind_) {
    case Case::serverRejected: return "The Tavro app refused the authentication.";
    case Case::connectionClosed: return "The Tavro app closed the connection during authentication.";
    case Case::invalidServerReply: return "The Tavro app answered the authentication in an unexpected form.";
    case Case::messageTooLarge: return "An authentication message exceeds the 1 MiB limit.";
    }
    return "The Tavro app answered the authentication in an unexpected form.";
}

std::string Handshake::correlatedServerError(std::string_view reply, std::string_view requestId,
                                             std::int64_t protocolVersion) {
    // Checked before parsing, so an oversized line costs no parser work.
    if (reply.size() > TavroIPCProtocol::maxMessageBytes) fail(HandshakeCase::messageTooLarge);
    nlohmann::json object;
    try {
        object = parseProtocolJson(reply);
    } catch (...) {
        // Unparsable text is not judged here: the empty result passes the line on to
        // `authenticatedMessage`, which decides about it.
        return {};
    }
    if (!object.is_object()) return {};
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string() || type->get_ref<const std::string&>() != "error") return {};

    // From here the reply claims to be an error, so a deviation throws instead of returning empty;
    // otherwise a malformed error would be read as a challenge. Six entries with all six distinct
    // names present leave no room for an extra key.
    if (object.size() != errorReplyKeys.size()) fail(HandshakeCase::invalidServerReply);
    for (const auto key : errorReplyKeys) {
        if (!object.contains(key)) fail(HandshakeCase::invalidServerReply);
    }
    const auto& id = object.at("requestId");
    const auto& version = object.at("protocolVersion");
    const auto& jobId = object.at("jobId");
    const auto& code = object.at("code");
    const auto& message = object.at("message");
    // The order inside each pair matters: `get_ref` and `get` throw the JSON library's own type
    // error on a wrong type, so each type test has to short-circuit first.
    if (!id.is_string() || id.get_ref<const std::string&>() != requestId ||
        !IPCAuthenticationWire::isExactInteger(version) || version.get<std::int64_t>() != protocolVersion ||
        !jobId.is_string() || jobId.get_ref<const std::string&>().size() > maxErrorJobIdBytes || !code.is_string() ||
        !validCode(code.get_ref<const std::string&>()) || !message.is_string() ||
        message.get_ref<const std::string&>().size() > maxErrorMessageBytes) {
        fail(HandshakeCase::invalidServerReply);
    }
    return code.get<std::string>();
}

IPCAuthenticationHandshakeResult Handshake::perform(std::string_view payload, const IPCAuthenticationClient& client,
                                                    IPCConnection& connection) {
    // Starting the exchange before any write means a refused payload leaves the connection
    // untouched.
    const IPCAuthenticationExchange exchange = IPCAuthenticationBridge::begin(payload, client);
    writeMessage(exchange.challengeMessage(), connection);
    const std::optional<std::string> reply = connection.readLine();
    // No value means the input ended, while an empty string is a line without content; the two are
    // reported as different cases.
    if (!reply) fail(HandshakeCase::connectionClosed);
    if (reply->empty()) fail(HandshakeCase::invalidServerReply);
    std::string serverCode = correlatedServerError(*reply, exchange.requestId(), exchange.protocolVersion());
    if (!serverCode.empty()) throw IPCAuthenticationClientHandshakeError::serverRejected(std::move(serverCode));
    // The argument is evaluated first, so if the challenge fails its checks the business message
    // is not written.
    writeMessage(exchange.authenticatedMessage(*reply), connection);
    return {exchange.requestId(), exchange.protocolVersion()};
}

}  // namespace tavro
