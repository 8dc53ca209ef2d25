#pragma once
// The command schema that every inbound message passes before the business
// decoder reads it: allowed keys per command, required keys with their types
// and bounds. The decoder takes it as a step of its own so the rules can be
// replaced in tests and kept in one place.

#include <nlohmann/json_fwd.hpp>

namespace tavro {

class InboundSchema {
public:
    virtual ~InboundSchema() = default;

    // Returns when the object may be decoded. Throws MessageError for a
    // missing or unknown "type", IPCSchemaError naming the refused key (or
    // IPCProtocolError for the protocol metadata) otherwise.
    virtual void validate(const nlohmann::json& message) const = 0;
};

}  // namespace tavro
