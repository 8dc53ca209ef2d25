/*
 * Builds a client introduction from a hello's JSON object, passing each text through one helper
 * that checks presence, type and byte length.
 */
#include "core/protocol/inbound_envelope.h"

#include <nlohmann/json.hpp>

#include "core/protocol/ipc_protocol.h"
#include "core/protocol/ipc_protocol_error.h"

namespace tavro {
namespace {

std::optional<std::string> boundedClientField(const nlohmann::json& message, const char* name, bool required) {
    const auto it = message.find(name);
    if (it == message.end()) {
        if (required) throw IPCProtocolError::invalidClientField(name);
        return std::nullopt;
    }
    // A key that holds null counts as present, so it is refused here even when the field is
    // optional.
    if (!it->is_string()) throw IPCProtocolError::invalidClientField(name);
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty() || text.size() > TavroIPCProtocol::maxClientFieldBytes) {
        throw IPCProtocolError::invalidClientField(name);
    }
    return text;
}

}  // namespace

IPCClientHello IPCClientHello::fromMessage(const nlohmann::json& message) {
    IPCClientHello hello;
    // A required field comes back with a value or throws, so the dereference never meets nullopt.
    hello.clientName = *boundedClientField(message, "clientName", true);
    hello.clientVersion = boundedClientField(message, "clientVersion", false);
    return hello;
}

}  // namespace tavro
