// Any bytes a local client or browser sends: the envelope decoder either
// decodes them or refuses them with one of the protocol's errors; the
// metadata it reports always equals the never-failing metadata reader; a
// decoded message holds only valid metadata; the error reply that would
// answer it is always a small JSON object; and the browser-side filter never
// accepts a message that asks for the desktop workspace.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/engine_error.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_codec.h"
#include "core/protocol/message_error.h"
#include "core/protocol/outbound_message.h"
#include "core/protocol/schema_rules.h"
#include "core/util/json_fields.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const InboundMetadata plain = MessageCodec::inboundMetadata(bytes);
    InboundMetadata reported{"unset", -1};
    bool decodedOk = false;
    InboundEnvelope envelope;
    try {
        envelope = MessageCodec::decodeInboundEnvelope(bytes, &reported);
        decodedOk = true;
    } catch (const IPCProtocolError&) {
    } catch (const IPCSchemaError&) {
    } catch (const MessageError&) {
    } catch (const EngineError&) {
    } catch (const JsonDecodeError&) {
    }
    if (!(reported == plain)) std::abort();

    if (decodedOk) {
        if (envelope.protocolVersion != 1 && envelope.protocolVersion != 2) std::abort();
        if (envelope.protocolVersion == 2 && !envelope.requestId) std::abort();
        if (envelope.requestId && !SchemaRules::isIdentifier(*envelope.requestId, 128)) std::abort();
        if (envelope.requestId != plain.requestId) std::abort();
        const auto kind = envelope.request.kind();
        if ((kind == IPCRequest::Kind::authChallenge || kind == IPCRequest::Kind::authenticated) &&
            (envelope.acceptsScheduledRows || envelope.acceptsDesktopWorkspace || envelope.protocolVersion != 2)) {
            std::abort();
        }
        // A message that passed asks for the desktop workspace exactly when it
        // says so, and the browser filter then refuses it.
        if (envelope.acceptsDesktopWorkspace) {
            try {
                IPCSchema::validateBrowserHostPayload(bytes);
                std::abort();
            } catch (const IPCSchemaError&) {
            }
        }
    } else {
        try {
            IPCSchema::validateBrowserHostPayload(bytes);
        } catch (const IPCProtocolError&) {
        } catch (const IPCSchemaError&) {
        }
    }

    const OutboundMessage reply{OutboundMessage::Error{"", "malformed", "IPC message is not valid JSON."}};
    const std::string encoded = MessageCodec::encodeCorrelatedOutbound(reply, plain.requestId, plain.protocolVersion);
    const nlohmann::json back = nlohmann::json::parse(encoded);
    if (!back.is_object() || encoded.size() > 512) std::abort();
    const auto version = back.at("protocolVersion").get<std::int64_t>();
    if (version != 1 && version != 2) std::abort();
    return 0;
}
