#pragma once
// The strict check of the two messages a client sends in the authentication
// exchange, "authChallenge" and "authRequest", in place of the command schema:
// exactly their keys, protocol version 2, a request identifier, the form and
// length of every encoded field, the two times and their window. Form only;
// whether a challenge is known, fresh and correctly proved is the
// authenticator's decision.

#include <array>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavro::IPCAuthenticationSchema {

// Keys both messages carry; the command protocol's other envelope keys
// ("extensionId", "scheduledRows", "desktopWorkspace") are not allowed.
inline constexpr std::array<std::string_view, 3> common{"type", "protocolVersion", "requestId"};

// Returns when the message may be decoded into its record; throws the first
// rule broken: MessageError for a missing, non-string or other "type",
// IPCProtocolError for the version and request identifier, IPCSchemaError
// naming the offending key (or the type, a full stop and the first key that
// is not allowed).
void validate(const nlohmann::json& message);

}  // namespace tavro::IPCAuthenticationSchema
