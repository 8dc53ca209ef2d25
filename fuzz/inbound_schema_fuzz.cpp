// Any JSON object against the command schema: it passes or is refused with
// the schema's own errors, and whatever passes decodes as its business
// message (every key the decoder needs is present with its type), through
// the same codec and reader the application uses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/engine_error.h"
#include "core/protocol/ipc_inbound_schema.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_codec.h"
#include "core/protocol/message_error.h"
#include "core/util/json_fields.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    nlohmann::json message;
    try {
        message = parseJson(bytes);
    } catch (const JsonDecodeError&) {
        return 0;
    }
    if (!message.is_object()) return 0;
    try {
        IPCInboundSchema::check(message);
    } catch (const IPCProtocolError&) {
        return 0;
    } catch (const IPCSchemaError&) {
        return 0;
    } catch (const MessageError&) {
        return 0;
    } catch (const EngineError&) {
        return 0;
    } catch (const JsonDecodeError&) {
        return 0;
    }
    if (message.at("type") == "hello") return 0;
    const InboundMessage decoded = MessageCodec::decodeInbound(message.dump());
    if (rawValue(decoded.kind()) != message.at("type").get<std::string>()) std::abort();
    return 0;
}
