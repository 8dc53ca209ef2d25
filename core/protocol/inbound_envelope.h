#pragma once
// One decoded inbound message of the local protocol: what it asks for, with
// its correlation metadata and the client's feature flags, and the metadata
// alone, read without failing, to correlate the reply to a broken message.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/protocol/inbound_message.h"
#include "core/protocol/ipc_authentication_messages.h"

namespace tavro {

// A client introducing itself.
struct IPCClientHello {
    std::string clientName;
    std::optional<std::string> clientVersion;

    // From the keys "clientName" (required) and "clientVersion" (optional)
    // of a hello: each present value must be a string of 1 to 256 UTF-8
    // bytes. Throws IPCProtocolError invalidClientField naming the key.
    static IPCClientHello fromMessage(const nlohmann::json& message);

    bool operator==(const IPCClientHello&) const = default;
};

// What a message asks for.
struct IPCRequest {
    enum class Kind { hello, authChallenge, authenticated, message };
    // `authenticated` carries another message (a hello or a business
    // message) as its encoded payload.
    using Value = std::variant<IPCClientHello, IPCAuthChallengeRequest, IPCAuthenticatedRequest, InboundMessage>;

    Value value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool operator==(const IPCRequest&) const = default;
};

struct InboundEnvelope {
    IPCRequest request;
    std::optional<std::string> requestId;  // the validated "requestId"
    std::int64_t protocolVersion = 1;      // 1 or 2
    // "scheduledRows" was true; always false for the authentication types.
    bool acceptsScheduledRows = false;
    // "desktopWorkspace" was true; always false for the authentication types.
    bool acceptsDesktopWorkspace = false;

    bool operator==(const InboundEnvelope&) const = default;
};

// The correlation of a message that may be broken.
struct InboundMetadata {
    std::optional<std::string> requestId;  // only a valid identifier
    std::int64_t protocolVersion = 1;      // any integer the message carried, else 1

    bool operator==(const InboundMetadata&) const = default;
};

}  // namespace tavro
