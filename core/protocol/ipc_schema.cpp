/*
 * Refuses a payload that asks for the desktop workspace, using presence tests on the top-level
 * object after the size bound and the parse; a payload that passes simply returns.
 */
#include "core/protocol/ipc_schema.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/protocol/ipc_protocol.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/protocol_json.h"

namespace tavro::IPCSchema {

void validateBrowserHostPayload(std::string_view payload) {
    if (payload.size() > TavroIPCProtocol::maxMessageBytes) {
        throw IPCProtocolError::messageTooLarge(static_cast<std::int64_t>(payload.size()));
    }
    const nlohmann::json message = parseProtocolJson(payload);
    if (!message.is_object()) throw IPCProtocolError::malformedJSON();

    // A missing or non-string "type" gives an empty name, which matches no command, so the keys
    // alone then decide.
    const auto type = message.find("type");
    const std::string_view name =
        type != message.end() && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : "";
    // {"type":"reviewJobs","jobIds":[]} is refused, while the same message without "jobIds"
    // passes.
    const bool desktopOnly =
        message.contains("desktopWorkspace") ||
        std::find(desktopOnlyCommands.begin(), desktopOnlyCommands.end(), name) != desktopOnlyCommands.end() ||
        (name == "reviewJobs" && message.contains("jobIds")) || message.contains("destination") ||
        message.contains("queueId") || message.contains("categoryId");
    if (desktopOnly) throw IPCSchemaError::invalidField("desktopWorkspace");
}

}  // namespace tavro::IPCSchema
