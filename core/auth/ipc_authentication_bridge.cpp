/*
 * Wraps an ordinary request in a challenge and response exchange, working on message texts and
 * leaving the transport to the caller. begin vets the payload and binds it to a client session;
 * challengeMessage then gives the text to send, and authenticatedMessage takes the reply to it and
 * gives the final request. The exchange keeps the request ID, version, payload and session through
 * all steps, so both outgoing messages carry the same ID and the reply must match it. Failures
 * surface as bridge errors, except that the client's own IPCAuthenticationError passes through
 * unchanged.
 */
#include "core/auth/ipc_authentication_bridge.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/protocol/inbound_envelope.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_authentication_protocol.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/message_codec.h"
#include "core/protocol/protocol_json.h"

namespace tavro {

namespace {

using BridgeCase = IPCAuthenticationBridgeError::Case;

[[noreturn]] void fail(BridgeCase kind) { throw IPCAuthenticationBridgeError(kind); }

// The complete key set of a reply. decodeChallengeResult also uses the array's size as the
// required member count, so a new protocol field must be added here or replies carrying it are
// refused.
constexpr std::array<std::string_view, 9> challengeResultKeys{
    "type",        "protocolVersion",      "requestId",            "authenticationMethod", "clientNonce",
    "serverNonce", "issuedAtMilliseconds", "expiresAtMilliseconds", "applicationProof"};

std::string writeCompact(const nlohmann::json& object) {
    std::string text;
    try {
        // dump throws on a string that isn't valid UTF-8, which is turned into invalidChallenge so
        // that no JSON library exception leaves the bridge.
        text = object.dump();
    } catch (const nlohmann::json::exception&) {
        fail(BridgeCase::invalidChallenge);
    }
    // Measured on the finished text, because escaping makes strings grow: a quote inside a value
    // takes two bytes. A text of exactly maxMessageBytes still passes.
    if (text.size() > TavroIPCProtocol::maxMessageBytes) fail(BridgeCase::messageTooLarge);
    return text;
}

}  // namespace

std::string IPCAuthenticationBridgeError::code() const {
    switch (kind_) {
    case Case::invalidPayload: return "invalidPayload";
    case Case::unsupportedProtocol: return "unsupportedProtocol";
    case Case::nestedAuthentication: return "nestedAuthentication";
    case Case::invalidChallenge: return "invalidChallenge";
    case Case::messageTooLarge: return "messageTooLarge";
    }
    return "invalidChallenge";
}

std::string IPCAuthenticationBridgeError::userMessage() const { return what(); }

const char* IPCAuthenticationBridgeError::what() const noexcept {
    switch (kind_) {
    case Case::invalidPayload: return "The message to authenticate is not a valid Tavro request.";
    case Case::unsupportedProtocol: return "Only protocol version 2 requests with a requestId can be authenticated.";
    case Case::nestedAuthentication: return "An authentication message cannot itself be authenticated.";
    case Case::invalidChallenge: return "The Tavro app answered the authentication challenge in an unexpected form.";
    case Case::messageTooLarge: return "The message is too large to authenticate.";
    }
    return "The Tavro app answered the authentication challenge in an unexpected form.";
}

// Tells whether the value can be read as int64 without loss. The library reports unsigned values
// as integers too, so the first test accepts only signed ones, such as -1. The second accepts
// 9223372036854775807 and refuses 9223372036854775808, which would turn negative when converted. A
// float such as 2.0 fails both tests.
bool IPCAuthenticationWire::isExactInteger(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return true;
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

IPCAuthenticationExchange::IPCAuthenticationExchange(std::string requestId, std::int64_t protocolVersion,
                                                     std::string payload, IPCAuthenticationClient client,
                                                     IPCAuthenticationClientSession session)
    : requestId_(std::move(requestId)),
      protocolVersion_(protocolVersion),
      payload_(std::move(payload)),
      client_(std::move(client)),
      session_(std::move(session)) {}

// Checks run from cheap to costly, and the session is begun only when all have passed, so a
// refused payload starts no exchange. The size limit comes first to keep oversized text away from
// the decoder.
IPCAuthenticationExchange IPCAuthenticationBridge::begin(std::string_view payload,
                                                         const IPCAuthenticationClient& client) {
    if (payload.size() > IPCAuthenticationProtocol::maxAuthenticatedPayloadBytes) fail(BridgeCase::messageTooLarge);
    InboundEnvelope envelope;
    try {
        envelope = MessageCodec::decodeInboundEnvelope(payload);
    } catch (...) {
        fail(BridgeCase::invalidPayload);
    }
    // The requestId is needed to tie the reply to this exchange, so a current-version request
    // without one is refused just like one of another version.
    if (envelope.protocolVersion != TavroIPCProtocol::currentVersion || !envelope.requestId) {
        fail(BridgeCase::unsupportedProtocol);
    }
    const auto kind = envelope.request.kind();
    // Either kind is already a step of this handshake, and wrapping it would put one exchange
    // inside another.
    if (kind == IPCRequest::Kind::authChallenge || kind == IPCRequest::Kind::authenticated) {
        fail(BridgeCase::nestedAuthentication);
    }
    IPCAuthenticationClientSession session = client.begin();
    // The payload is copied out of the view, so the caller's buffer may go away while the reply is
    // awaited.
    return IPCAuthenticationExchange(*envelope.requestId, TavroIPCProtocol::currentVersion, std::string(payload),
                                     client, std::move(session));
}

// Built only from stored state, so calling it again gives the same text with the same nonce.
std::string IPCAuthenticationExchange::challengeMessage() const {
    nlohmann::json message = nlohmann::json::object();
    message["type"] = "authChallenge";
    message["protocolVersion"] = protocolVersion_;
    message["requestId"] = requestId_;
    message["clientNonce"] = session_.request.clientNonce;
    return writeCompact(message);
}

// Accepts a reply only if it has the exact shape expected and names this exchange's request and
// version. The checks here cover form; the nonces, times and proof are passed on for the client to
// judge.
IPCAuthChallengeResult IPCAuthenticationExchange::decodeChallengeResult(std::string_view reply) const {
    if (reply.size() > TavroIPCProtocol::maxMessageBytes) fail(BridgeCase::messageTooLarge);
    nlohmann::json object;
    try {
        object = parseProtocolJson(reply);
    } catch (...) {
        fail(BridgeCase::invalidChallenge);
    }
    // The count and the loop below together demand exactly the listed keys. A tenth member fails
    // on the count, and nine members with one misspelt fail in the loop. This also makes the later
    // at calls certain to find their keys.
    if (!object.is_object() || object.size() != challengeResultKeys.size()) fail(BridgeCase::invalidChallenge);
    for (const auto key : challengeResultKeys) {
        if (!object.contains(key)) fail(BridgeCase::invalidChallenge);
    }
    // The type test must come first, since get_ref throws on a value that isn't a string.
    const auto isString = [&](std::string_view key, std::string_view expected) {
        const auto& value = object.at(key);
        return value.is_string() && value.get_ref<const std::string&>() == expected;
    };
    const auto& version = object.at("protocolVersion");
    // The order within the condition matters: the version is converted only after isExactInteger
    // has accepted it, so a huge or fractional number can't be cut down to a matching one.
    if (!isString("type", "authChallengeResult") || !isString("requestId", requestId_) ||
        !IPCAuthenticationWire::isExactInteger(version) || version.get<std::int64_t>() != protocolVersion_ ||
        !isString("authenticationMethod", IPCAuthenticationProtocol::method) || !object.at("clientNonce").is_string() ||
        !object.at("serverNonce").is_string() ||
        !IPCAuthenticationWire::isExactInteger(object.at("issuedAtMilliseconds")) ||
        !IPCAuthenticationWire::isExactInteger(object.at("expiresAtMilliseconds")) ||
        !object.at("applicationProof").is_string()) {
        fail(BridgeCase::invalidChallenge);
    }
    // The types were all settled above, so these conversions neither throw nor lose digits.
    IPCAuthChallengeResult result;
    result.authenticationMethod = object.at("authenticationMethod").get<std::string>();
    result.clientNonce = object.at("clientNonce").get<std::string>();
    result.serverNonce = object.at("serverNonce").get<std::string>();
    result.issuedAtMilliseconds = object.at("issuedAtMilliseconds").get<std::int64_t>();
    result.expiresAtMilliseconds = object.at("expiresAtMilliseconds").get<std::int64_t>();
    result.applicationProof = object.at("applicationProof").get<std::string>();
    return result;
}

std::string IPCAuthenticationExchange::authenticatedMessage(std::string_view reply) const {
    const IPCAuthChallengeResult challenge = decodeChallengeResult(reply);
    IPCAuthenticatedRequest request;
    try {
        // Passes the payload text as begin received it, not a re-encoded form of the decoded
        // envelope, so spacing and key order stay as the caller wrote them.
        request = client_.authenticate(payload_, requestId_, session_, challenge,
                                       static_cast<std::int64_t>(IPCAuthenticationProtocol::maxAuthenticatedPayloadBytes));
    } catch (const IPCAuthenticationError&) {
        // Rethrown by itself so the client's specific error reaches the caller; the catch-all
        // below would otherwise flatten it to invalidChallenge.
        throw;
    } catch (...) {
        fail(BridgeCase::invalidChallenge);
    }
    nlohmann::json message = request;
    if (!message.is_object()) fail(BridgeCase::invalidChallenge);
    // Set after the conversion, so these three envelope fields replace any of the same name that
    // the request wrote. The finished text then meets the size limit in writeCompact, separately
    // from the payload limit in begin.
    message["type"] = "authRequest";
    message["protocolVersion"] = protocolVersion_;
    message["requestId"] = requestId_;
    return writeCompact(message);
}

}  // namespace tavro
