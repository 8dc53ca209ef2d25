/*
 * Checks the form of the two authentication messages a client sends and throws at the first rule
 * broken. validate() takes type, protocol version and request identifier first, then the keys and
 * values of the named message. Encoded fields are decoded just to test them and the bytes are
 * thrown away. Neither the clock nor a secret is consulted, so passing here says nothing about
 * freshness or authenticity.
 */
#include "core/protocol/ipc_authentication_schema.h"

#include <nlohmann/json.hpp>

#include "core/protocol/ipc_authentication_encoding.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_authentication_protocol.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/message_error.h"
#include "core/protocol/schema_rules.h"

namespace tavro::IPCAuthenticationSchema {
namespace {

using Json = nlohmann::json;
using namespace SchemaRules;
namespace A = IPCAuthenticationProtocol;

constexpr std::array<std::string_view, 1> challengeKeys{"clientNonce"};
constexpr std::array<std::string_view, 7> requestKeys{
    "authenticationMethod", "clientNonce", "serverNonce", "issuedAtMilliseconds", "expiresAtMilliseconds",
    "payload",              "requestProof",
};

void requireProtocolV2(const Json& message) {
    const Json* version = member(message, "protocolVersion");
    if (version == nullptr || !isInteger(*version)) throw IPCProtocolError::invalidProtocolVersion();
    const std::int64_t n = integerValue(*version);
    // Version 1 is called invalid, while 3 is called unsupported and its number goes into the
    // error.
    if (n < 2) throw IPCProtocolError::invalidProtocolVersion();
    if (n > 2) throw IPCProtocolError::unsupportedProtocolVersion(n);
}

void requireRequestId(const Json& message) {
    const Json* requestId = member(message, "requestId");
    // Absent or not text counts as missing; text that breaks the identifier rule is reported
    // separately as invalid.
    if (requestId == nullptr || !requestId->is_string()) throw IPCProtocolError::missingRequestId();
    if (!isIdentifier(requestId->get_ref<const std::string&>(), TavroIPCProtocol::maxRequestIdBytes)) {
        throw IPCProtocolError::invalidRequestId();
    }
}

// The decoder's own error is dropped: an absent key, a value that is not a
// string and a text that does not decode all name the field.
void encoded(const Json& message, std::string_view field, std::int64_t bytes, bool exact) {
    const Json* value = member(message, field);
    // refuse must not return, as the next line dereferences value.
    if (value == nullptr || !value->is_string()) refuse(std::string(field));
    const auto& text = value->get_ref<const std::string&>();
    try {
        if (exact) {
            IPCAuthenticationEncoding::decodeExact(text, bytes);
        } else {
            IPCAuthenticationEncoding::decode(text, bytes);
        }
    } catch (const IPCAuthenticationError&) {
        refuse(std::string(field));
    }
}

// The lower bound of 0 also keeps the later subtraction of two times from overflowing.
std::int64_t int64(const Json& message, std::string_view field) {
    return integer(member(message, field), field, 0, TavroIPCProtocol::maxJSONInteger);
}

}  // namespace

void validate(const Json& message) {
    const Json* type = message.is_object() ? member(message, "type") : nullptr;
    if (type == nullptr || !type->is_string()) throw MessageError::missingField("type");
    // Runs before the type name is compared, so an unknown type with a bad version gets the
    // version error.
    requireProtocolV2(message);
    requireRequestId(message);
    const auto& name = type->get_ref<const std::string&>();
    const auto nonce = static_cast<std::int64_t>(A::nonceBytes);
    if (name == "authChallenge") {
        only(message, common, "authChallenge", challengeKeys);
        encoded(message, "clientNonce", nonce, true);
    } else if (name == "authRequest") {
        only(message, common, "authRequest", requestKeys);
        const Json* method = member(message, "authenticationMethod");
        if (method == nullptr || !method->is_string() || method->get_ref<const std::string&>() != A::method) refuse("authenticationMethod");
        encoded(message, "clientNonce", nonce, true);
        encoded(message, "serverNonce", nonce, true);
        const std::int64_t issued = int64(message, "issuedAtMilliseconds");
        const std::int64_t expires = int64(message, "expiresAtMilliseconds");
        // The order of the two times is tested before their distance. Issued at 1000, an expiry of
        // 31000 is accepted, 31001 is too long and 1000 is refused as not later.
        if (issued >= expires || expires - issued > A::challengeLifetimeMilliseconds) {
            refuse("expiresAtMilliseconds");
        }
        // An upper bound, not an exact length: 750000 bytes allow up to 1000000 characters, and
        // the decoder refuses empty text.
        encoded(message, "payload", static_cast<std::int64_t>(A::maxAuthenticatedPayloadBytes), false);
        encoded(message, "requestProof", static_cast<std::int64_t>(A::proofBytes), true);
    } else {
        throw MessageError::unknownType(name);
    }
}

}  // namespace tavro::IPCAuthenticationSchema
