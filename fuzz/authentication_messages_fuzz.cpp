// Authentication messages and their encoded fields from any client: the
// schema passes or refuses with its own errors; whatever passes decodes as
// its record and every encoded field as bytes of the right length; strict
// base64url decoding accepts only the one canonical text of its bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/protocol/ipc_authentication_encoding.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_authentication_messages.h"
#include "core/protocol/ipc_authentication_schema.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_error.h"
#include "core/util/json_fields.h"

using namespace tavro;
namespace E = IPCAuthenticationEncoding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The encoding on the raw bytes, under a bound chosen by the first byte.
    if (size > 0) {
        const std::int64_t bound = data[0];
        try {
            const E::Bytes decoded = E::decode(bytes.substr(1), bound);
            if (static_cast<std::int64_t>(decoded.size()) > bound) std::abort();
            if (E::encode(decoded) != bytes.substr(1)) std::abort();
        } catch (const IPCAuthenticationError& error) {
            if (error.kind() != IPCAuthenticationError::Case::invalidEncoding) std::abort();
        }
    }

    nlohmann::json message;
    try {
        message = parseJson(bytes);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    try {
        IPCAuthenticationSchema::validate(message);
    } catch (const MessageError&) {
        return 0;
    } catch (const IPCProtocolError&) {
        return 0;
    } catch (const IPCSchemaError&) {
        return 0;
    }
    if (message.at("type") == "authChallenge") {
        const auto request = message.get<IPCAuthChallengeRequest>();
        if (E::decodeExact(request.clientNonce, 32).size() != 32) std::abort();
    } else {
        const auto request = message.get<IPCAuthenticatedRequest>();
        if (request.expiresAtMilliseconds <= request.issuedAtMilliseconds) std::abort();
        if (request.expiresAtMilliseconds - request.issuedAtMilliseconds > 30'000) std::abort();
        if (E::decode(request.payload, 750'000).size() > 750'000) std::abort();
        for (const auto* field : {&request.clientNonce, &request.serverNonce, &request.requestProof}) {
            if (E::decodeExact(*field, 32).size() != 32) std::abort();
        }
    }
    return 0;
}
