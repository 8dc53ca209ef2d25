// Requests arrive from browser bridges and any local client: every input must
// decode or be refused with one of the codec's own errors, never crash, and a
// decoded request's kind must be the "type" it was sent as.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_codec.h"
#include "core/protocol/message_error.h"
#include "core/util/json_fields.h"

namespace {

// The command schema is not under test here: let everything reach the codec.
class AcceptingSchema : public tavro::InboundSchema {
public:
    void validate(const nlohmann::json&) const override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    static const AcceptingSchema schema;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const InboundMessage message = MessageCodec::decodeInbound(text, schema);
        const Json parsed = Json::parse(text);
        if (parsed.at("type").get<std::string>() != rawValue(message.kind())) std::abort();
        (void)message.mutatesJobs();
    } catch (const IPCProtocolError&) {
    } catch (const IPCSchemaError&) {
    } catch (const MessageError&) {
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
